// A plain timeline until the full one (versions, templates) is part of the page.
import { X } from 'lucide-react';
import { NodeThumb } from '../../shell/marks/NodeThumb';
import type { Node } from '../../shell/records';

export interface TimelineProps {
  nodes: readonly Node[];
  headId: string | null;
  statuses: ReadonlyMap<string, string>;
  current: Readonly<Record<string, string | null>>;
  onRevert: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onClose: () => void;
}

export function Timeline({ nodes, headId, onRevert, onClose }: TimelineProps) {
  return (
    <aside className="timeline">
      <div className="timeline-head">
        <h2>Timeline</h2>
        <button type="button" className="btn icon ghost small narrow-only" aria-label="Close timeline" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <ol className="timeline-list">
        {[...nodes].reverse().map((node) => (
          <li key={node.id} className={node.id === headId ? 'timeline-node head' : 'timeline-node'}>
            <button type="button" className="timeline-node-btn" onClick={() => onRevert(node)}>
              <NodeThumb node={node} size={36} />
              <span className="ellipsis">{node.title}</span>
            </button>
          </li>
        ))}
      </ol>
    </aside>
  );
}
