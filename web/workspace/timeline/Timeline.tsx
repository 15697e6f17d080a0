import { ChevronRight, CircleAlert, CornerDownRight, Layers, LoaderCircle, RotateCcw, RotateCcwClock, Square, X } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type UIEvent } from 'react';
import { formatDuration, formatUsd } from '../../core/format';
import { ModelMark } from '../../core/marks/BrandMark';
import { viaLabel } from '../../core/marks/brands';
import { kindLabel } from '../../core/marks/KindIcon';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import { INTERRUPTED_TEXT, shownRun, type ShownRun } from '../../core/runsHere';
import { useRunsHere } from '../../core/useRunsHere';
import { drawerDialog } from '../drawer';
import { RowWindow, useWindowedRows } from '../windowedRows';
import { groupTimeline, hiddenVersions, leadNode, subRowTitle, versionNumber, type TimelineGroup } from './groupTimeline';
import './timeline.css';

export interface TimelineProps {
  nodes: readonly Node[];
  headId: string | null;
  statuses: ReadonlyMap<string, string>;
  current: Readonly<Record<string, string | null>>;
  onRevert: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onClose?: () => void;
  /** Shown as a drawer over a narrow window: a modal dialog while it is open. */
  asDialog?: boolean;
  /** For a project held in part: its entries, nodes and their cost as a whole, and a read of older entries. */
  whole?: { entries: number; nodes: number; costUsd: number; more: boolean; onNearEnd: () => void };
}

export const EMPTY_TIMELINE = 'Every input and output lands here. Revert to any point, or feed any artifact into the next request.';

/** A run the user stopped fails with this text. */
const STOPPED = 'The run was stopped.';
const isStoppedRun = (node: Node) => node.error?.startsWith(STOPPED) === true;

/**
 * "1 artifact" or "{n} artifacts", with the project's total cost when there is one. Costs are
 * dollars here whatever paid for them: runs on Talvo credits and on own keys add up together.
 */
export function timelineSummary(nodes: readonly Node[]): string {
  return summaryText(
    nodes.length,
    nodes.reduce((sum, node) => sum + (node.cost_usd ?? 0), 0),
  );
}

function summaryText(nodes: number, total: number): string {
  const count = nodes === 1 ? '1 artifact' : `${nodes} artifacts`;
  return total > 0 ? `${count} · ${formatUsd(total)}` : count;
}

/** The status line of a done generation: kind, duration, and cost or "free". */
export function doneLine(node: Node): string {
  const parts = [kindLabel(node.output_kind), formatDuration(node.duration_ms)].filter((part) => part !== '');
  if (typeof node.cost_usd === 'number' && node.cost_usd !== 0) parts.push(formatUsd(node.cost_usd));
  else if (node.provider === 'local') parts.push('free');
  return parts.join(' · ');
}

interface RowProps {
  node: Node;
  title: string;
  sub: boolean;
  version: number;
  head: boolean;
  status: string | undefined;
  onRevert: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  children?: ReactNode;
}

function SourceLine({ node }: { node: Node }) {
  if (node.kind === 'input') return <span className="tnode-source">{kindLabel(node.output_kind)} · input</span>;
  if (node.provider === 'local') {
    return (
      <span className="tnode-source">
        <ModelMark modelId={node.model_id ?? ''} provider="local" size={12} />
        On this device
      </span>
    );
  }
  const via = viaLabel(node.model_id ?? '', node.provider ?? '');
  return (
    <span className="tnode-source">
      <ModelMark modelId={node.model_id ?? ''} provider={node.provider ?? ''} size={12} />
      <span className="ellipsis">{node.model_id}</span>
      {via !== null && <span className="step-via">{via}</span>}
    </span>
  );
}

function StatusLine({ node, shown, status }: { node: Node; shown: ShownRun; status: string | undefined }) {
  if (shown === 'interrupted') {
    return (
      <span className="tnode-status" title={INTERRUPTED_TEXT}>
        <CircleAlert size={12} aria-hidden="true" /> interrupted
      </span>
    );
  }
  if (shown === 'running' || shown === 'resuming') {
    return (
      <span className="tnode-status">
        <LoaderCircle size={12} className="spin" aria-hidden="true" /> {status ?? 'running'}
      </span>
    );
  }
  if (node.status === 'failed' && isStoppedRun(node)) {
    return (
      <span className="tnode-status" title={node.error ?? ''}>
        <Square size={10} aria-hidden="true" /> stopped
      </span>
    );
  }
  if (node.status === 'failed') {
    return (
      <span className="tnode-status">
        <span className="error-text" title={node.error ?? ''}>
          <CircleAlert size={12} aria-hidden="true" /> failed
        </span>
      </span>
    );
  }
  return <span className="tnode-status">{node.status === 'done' && node.kind !== 'input' ? doneLine(node) : ''}</span>;
}

function NodeRow({ node, title, sub, version, head, status, onRevert, onUseAsInput, children }: RowProps) {
  const shown = shownRun(node, useRunsHere());
  const classes = ['tnode', head && 'head', shown === 'resuming' ? 'running' : shown, sub && 'sub'].filter(Boolean).join(' ');
  return (
    <div className={classes}>
      <NodeThumb node={node} size={sub ? 32 : 44} />
      <div className="tnode-text">
        <div className="tnode-title">
          <span className="ellipsis">{title}</span>
          {version > 0 && <span className="pill quiet version-pill">v{version}</span>}
          {head && <span className="pill accent">head</span>}
        </div>
        {!sub && <SourceLine node={node} />}
        <StatusLine node={node} shown={shown} status={status} />
        {children}
      </div>
      {node.status === 'done' && (
        <div className="tnode-actions">
          {!head && (
            <button
              type="button"
              className="btn icon ghost small"
              title="Revert to this artifact"
              aria-label={`Revert to ${node.title}`}
              onClick={() => onRevert(node)}
            >
              <RotateCcw size={13} aria-hidden="true" />
            </button>
          )}
          <button
            type="button"
            className="btn icon ghost small"
            title="Use as input for the next request"
            aria-label={`Use ${node.title} as input`}
            onClick={() => onUseAsInput(node)}
          >
            <CornerDownRight size={13} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}

/** A first guess at an entry's height before it is drawn; drawing measures it. */
function estimateHeight(group: TimelineGroup, expanded: boolean): number {
  if (group.nodes.length === 1) return 58;
  return expanded ? 78 + (group.nodes.length - 1) * 46 : 78;
}

interface EntryProps {
  group: TimelineGroup;
  expanded: boolean;
  onFlip: (key: string) => void;
  headId: string | null;
  statuses: ReadonlyMap<string, string>;
  current: Readonly<Record<string, string | null>>;
  onRevert: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
}

/**
 * Same props, the group being the same nodes under the same key: an older page read in makes
 * new groups, and a scroll draws the list again, but neither draws an entry already drawn again.
 */
function sameEntry(before: EntryProps, after: EntryProps): boolean {
  return (Object.keys(after) as (keyof EntryProps)[]).every((key) =>
    key === 'group'
      ? before.group.key === after.group.key &&
        before.group.nodes.length === after.group.nodes.length &&
        before.group.nodes.every((node, at) => node === after.group.nodes[at])
      : Object.is(before[key], after[key]),
  );
}

/** One entry: a node alone, or the runs of one step folded under the version shown. */
const TimelineEntry = memo(function TimelineEntry({ group, expanded, onFlip, headId, statuses, current, onRevert, onUseAsInput }: EntryProps) {
  const row = (node: Node, title: string, sub: boolean, version: number, children?: ReactNode) => (
    <NodeRow
      node={node}
      title={title}
      sub={sub}
      version={version}
      head={node.id === headId}
      status={statuses.get(node.id)}
      onRevert={onRevert}
      onUseAsInput={onUseAsInput}
    >
      {children}
    </NodeRow>
  );
  if (group.nodes.length === 1) {
    const node = group.nodes[0]!;
    return row(node, node.title, false, 0);
  }
  const lead = leadNode(group, current);
  const toggle = (
    <button type="button" className="tgroup-toggle" aria-expanded={expanded} onClick={() => onFlip(group.key)}>
      <Layers size={12} aria-hidden="true" />
      {group.nodes.length} versions
      <ChevronRight size={12} className={expanded ? 'chev open' : 'chev'} aria-hidden="true" />
    </button>
  );
  return (
    <div className={expanded ? 'tgroup open' : 'tgroup'}>
      {row(lead, lead.title, false, versionNumber(group, lead), toggle)}
      {expanded && (
        <div className="tgroup-list">
          {hiddenVersions(group, lead).map((node) => (
            <div key={node.id}>{row(node, subRowTitle(group, node), true, 0)}</div>
          ))}
        </div>
      )}
    </div>
  );
}, sameEntry);

/** The gap the timeline leaves between entries. */
const ENTRY_GAP_PX = 2;
const ENTRY_OVERSCAN = 8;

/** Every input and result of the project, newest first, with the runs of one step folded together. */
export const Timeline = memo(function Timeline({ nodes, headId, statuses, current, onRevert, onUseAsInput, onClose, asDialog = false, whole }: TimelineProps) {
  const groups = useMemo(() => groupTimeline(nodes), [nodes]);
  const keys = useMemo(() => groups.map((group) => group.key), [groups]);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const flip = useCallback(
    (key: string) =>
      setOpen((was) => {
        const next = new Set(was);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
    [],
  );
  const rows = useWindowedRows({
    keys,
    estimate: (index) => estimateHeight(groups[index]!, open.has(groups[index]!.key)),
    gap: ENTRY_GAP_PX,
    overscan: ENTRY_OVERSCAN,
    scrollElement: (window) => window.parentElement,
  });
  // Older entries are read as the drawn rows come near the end of those held: rows of the list's
  // real viewport, not of the guess it starts from (an opening reads no page it does not show).
  const lastDrawn = rows.items[rows.items.length - 1]?.index ?? -1;
  const nearEnd = whole?.more === true && rows.sized && lastDrawn >= keys.length - 1 - ENTRY_OVERSCAN;
  const onNearEnd = whole?.onNearEnd;
  useEffect(() => {
    if (!nearEnd || !onNearEnd) return;
    // In a task of its own: the read's request is not made in the scroll's task that drew the rows.
    const read = setTimeout(onNearEnd, 0);
    return () => clearTimeout(read);
  }, [nearEnd, onNearEnd, keys.length]);
  // Scrolled to the very end (not just near it), the list follows the entries read there to the
  // oldest, until the user scrolls back up (rows measured as they are drawn move the end by themselves).
  const atEnd = useRef(false);
  const lastTop = useRef(0);
  const onScroll = (event: UIEvent<HTMLElement>) => {
    const list = event.currentTarget;
    if (list.scrollHeight - list.scrollTop - list.clientHeight <= 1) atEnd.current = true;
    else if (list.scrollTop < lastTop.current - 2) atEnd.current = false;
    lastTop.current = list.scrollTop;
  };
  // The end is followed when the rows' window changes height, which an observer hears after the
  // frame's layout: reading and moving the scroll there lays nothing out again, where doing it as
  // the entries read are committed would lay out the whole list in that task.
  const followEnd = useCallback((list: HTMLDivElement | null) => {
    const window = list?.firstElementChild;
    if (!list || !window || typeof ResizeObserver === 'undefined') return;
    const follow = new ResizeObserver(() => {
      if (atEnd.current && list.scrollHeight - list.scrollTop - list.clientHeight > 1) list.scrollTop = list.scrollHeight;
    });
    follow.observe(window);
    return () => follow.disconnect();
  }, []);
  const entryOf = (group: TimelineGroup) => (
    <TimelineEntry
      group={group}
      expanded={open.has(group.key)}
      onFlip={flip}
      headId={headId}
      statuses={statuses}
      current={current}
      onRevert={onRevert}
      onUseAsInput={onUseAsInput}
    />
  );

  return (
    <aside className="timeline" aria-label="Timeline" {...drawerDialog(asDialog)}>
      <div className="timeline-head">
        <RotateCcwClock size={15} aria-hidden="true" />
        <h2>Timeline</h2>
        <span className="muted small">{whole ? summaryText(whole.nodes, whole.costUsd) : timelineSummary(nodes)}</span>
        {onClose && (
          <button type="button" className="btn icon ghost small narrow-only" aria-label="Close the timeline" onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      {groups.length === 0 ? (
        <p className="timeline-empty">{EMPTY_TIMELINE}</p>
      ) : (
        <div className="tlist" ref={followEnd} onScroll={whole ? onScroll : undefined}>
          <RowWindow rows={rows} count={whole ? Math.max(whole.entries, keys.length) : keys.length} className="tlist-window" rowClassName="tlist-row">
            {(index) => entryOf(groups[index]!)}
          </RowWindow>
        </div>
      )}
    </aside>
  );
});
