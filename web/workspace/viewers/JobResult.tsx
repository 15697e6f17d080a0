import { CircleAlert, CircleCheck, CornerDownRight, Download, LoaderCircle, PencilLine } from 'lucide-react';
import { formatDuration } from '../../core/format';
import { kindLabel } from '../../core/marks/KindIcon';
import type { Node } from '../../core/records';
import type { GoalCheck } from '../agentRecords';
import { followUps } from '../plan';
import { ResultViewer } from './ResultViewer';

export interface JobResultProps {
  node: Node | null;
  hints: readonly string[];
  checks: readonly GoalCheck[];
  onSave: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onHint: (text: string) => void;
}

/** The final result of a finished job, checked against the request, with what to do next. */
export function JobResult({ node, hints, checks, onSave, onUseAsInput, onHint }: JobResultProps) {
  if (!node) {
    return (
      <div className="job-result loading">
        <LoaderCircle size={18} className="spin" aria-hidden="true" />
      </div>
    );
  }
  const made = node.duration_ms !== null && node.duration_ms !== undefined ? ` · made in ${formatDuration(node.duration_ms)}` : '';
  const requests = hints.length > 0 ? hints : followUps(node.output_kind);
  return (
    <div className="job-result">
      <ResultViewer node={node} />
      {checks.length > 0 && (
        <ul className="job-result-checks" aria-label="Checked against what you asked">
          {checks.map((check, index) => (
            <li key={index} className={check.met ? 'met' : 'missed'}>
              {check.met ? <CircleCheck size={14} aria-label="Met" /> : <CircleAlert size={14} aria-label="Not met" />}
              {check.goal}
              {check.evidence !== '' && <span className="muted"> · {check.evidence}</span>}
            </li>
          ))}
        </ul>
      )}
      <div className="job-result-bar">
        <div className="job-result-title">
          <span className="strong ellipsis">{node.title}</span>
          <span className="muted small">
            {kindLabel(node.output_kind)}
            {made}
          </span>
        </div>
        <button type="button" className="btn small ghost" title="Attach this result to your next request" onClick={() => onUseAsInput(node)}>
          <CornerDownRight size={14} aria-hidden="true" />
          Use next
        </button>
        <button type="button" className="btn small primary" onClick={() => onSave(node)}>
          <Download size={14} aria-hidden="true" />
          Save as…
        </button>
      </div>
      <div className="job-result-hints">
        <span className="hints-label">
          <PencilLine size={12} aria-hidden="true" />
          Make changes
        </span>
        {requests.map((text) => (
          <button key={text} type="button" className="suggestion plain" onClick={() => onHint(text)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}
