// The runs this page carries out now, and how a node's run reads because of them. The store keeps
// a node "running" until its run finishes it, also when the page or the program that ran it went
// away: such a node is only running while this page runs it (or resumes it, for a credits run
// whose resume record lets the page finish it); otherwise its run was interrupted.
import { readParams, type Node } from './records';

/** A run started in this page, or a cut-off run this page is resuming (up to closing it in its plan). */
export type RunKind = 'run' | 'resume';

export interface RunsHere {
  runs: ReadonlySet<string>;
  resumes: ReadonlySet<string>;
}

const holds: Record<RunKind, Map<string, number>> = { run: new Map(), resume: new Map() };
let snapshot: RunsHere = { runs: new Set(), resumes: new Set() };
const listeners = new Set<() => void>();

function changed(): void {
  snapshot = { runs: new Set(holds.run.keys()), resumes: new Set(holds.resume.keys()) };
  for (const listener of listeners) listener();
}

/**
 * Counts a node's run as going on in this page until the answered release is called; holds of
 * one node add up, so a resume and the closing that follows it may overlap.
 */
export function holdRun(nodeId: string, kind: RunKind = 'run'): () => void {
  const counts = holds[kind];
  const count = (counts.get(nodeId) ?? 0) + 1;
  counts.set(nodeId, count);
  if (count === 1) changed();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (counts.get(nodeId) ?? 1) - 1;
    if (left > 0) counts.set(nodeId, left);
    else {
      counts.delete(nodeId);
      changed();
    }
  };
}

/** The runs of this page now; the same object until one starts or ends. */
export function runsHere(): RunsHere {
  return snapshot;
}

export function onRunsHere(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether a node keeps what lets the page finish its credits run after a reload or a restart. */
export function hasResumeRecord(node: Pick<Node, 'params_json'>): boolean {
  const resume = readParams(node).resume;
  if (typeof resume !== 'object' || resume === null) return false;
  const record = resume as Record<string, unknown>;
  return typeof record.run === 'string' && typeof record.card === 'object' && record.card !== null;
}

/**
 * How a node's run reads wherever it is shown: `running` while this page runs it; `resuming`
 * for a cut-off credits run that the page checks on by itself; `interrupted` for any other node
 * left "running" (a run on the person's own key or on the device, cut off with its page).
 */
export type ShownRun = 'running' | 'resuming' | 'interrupted' | 'done' | 'failed';

export function shownRun(node: Pick<Node, 'id' | 'status' | 'params_json'>, here: RunsHere): ShownRun {
  if (node.status !== 'running') return node.status === 'done' ? 'done' : 'failed';
  if (here.runs.has(node.id)) return 'running';
  return hasResumeRecord(node) ? 'resuming' : 'interrupted';
}

/** The text a view gives an interrupted run. */
export const INTERRUPTED_TEXT = 'This run was interrupted.';
