// The runs this page carries out now, those other live pages of the program carry out, and how a
// node's run reads because of them. The store keeps a node "running" until its run finishes it,
// also when the page or the program that ran it went away: such a node is only running while a
// live page runs it (or resumes it, for a credits run whose resume record lets the page finish
// it); otherwise its run was interrupted. A program served to a browser may have several tabs:
// each tells the others, through the program, what it carries out (bridge/pageRuns.ts).
import { pageRuns, type PageRuns } from '../bridge/pageRuns';
import { readParams, type Node } from './records';

/**
 * A run started in this page, a cut-off run this page is resuming (up to closing it in its plan),
 * or a live agent turn of this page in a project (held under `turnKey`).
 */
export type RunKind = 'run' | 'resume' | 'turn';

export interface RunsHere {
  runs: ReadonlySet<string>;
  resumes: ReadonlySet<string>;
  /** Runs, resumes and turns another live page of the program carries out now. */
  elsewhere: ReadonlySet<string>;
}

/** What a live agent turn in the project is held under. */
export const turnKey = (projectId: string): string => `turn:${projectId}`;

const holds: Record<RunKind, Map<string, number>> = { run: new Map(), resume: new Map(), turn: new Map() };
const NONE: ReadonlySet<string> = new Set();
let snapshot: RunsHere = { runs: NONE, resumes: NONE, elsewhere: NONE };
const listeners = new Set<() => void>();
/** Each reads the store again, and answers once it has (when it answers anything). */
type Reread = () => unknown;
const elsewhereListeners = new Set<Reread>();
/** What this page let go since the program last said what the live pages carry out. */
const letGo = new Set<string>();
/** What the other pages carried out when the program last said. */
let heardElsewhere: ReadonlySet<string> = NONE;
/**
 * Runs that another page stopped carrying out, still read as running until this page has read the
 * store again: the record it holds may still say running, which would read as cut off and offer
 * to run again what may have just finished.
 */
const ending = new Set<string>();
/** The share of the live pages' runs this page hears from, and how to stop hearing it. */
let sharing: { from: PageRuns; stop: () => void } | null = null;

function own(): Set<string> {
  return new Set([...holds.run.keys(), ...holds.resume.keys(), ...holds.turn.keys()]);
}

/** `heard`: the program spoke, which may be another page's news of runs that stay the same. */
function changed(heard = false): void {
  const mine = own();
  const live = pageRuns().current();
  const now = new Set([...live].filter((id) => !mine.has(id) && !letGo.has(id)));
  const ended = [...heardElsewhere].filter((id) => !now.has(id) && !mine.has(id) && !letGo.has(id));
  heardElsewhere = now;
  for (const id of ended) ending.add(id);
  const elsewhere = new Set([...now, ...[...ending].filter((id) => !mine.has(id))]);
  const before = snapshot.elsewhere;
  const moved = elsewhere.size !== before.size || [...elsewhere].some((id) => !before.has(id));
  snapshot = { runs: new Set(holds.run.keys()), resumes: new Set(holds.resume.keys()), elsewhere: moved ? elsewhere : before };
  for (const listener of [...listeners]) listener();
  if (!moved && ended.length === 0 && !(heard && elsewhere.size > 0)) return;
  const rereads = [...elsewhereListeners].map((listener) => listener());
  if (ended.length === 0) return;
  void Promise.allSettled(rereads).then(() => {
    for (const id of ended) ending.delete(id);
    changedAfterReread();
  });
}

/** What the store said once read again: the runs that ended elsewhere read as it says. */
function changedAfterReread(): void {
  const mine = own();
  const elsewhere = new Set([...heardElsewhere, ...[...ending].filter((id) => !mine.has(id))]);
  const before = snapshot.elsewhere;
  if (elsewhere.size === before.size && [...elsewhere].every((id) => before.has(id))) return;
  snapshot = { ...snapshot, elsewhere };
  for (const listener of [...listeners]) listener();
}

/** Starts telling the other live pages what this page carries out, and hearing what they do. */
export function shareRunsHere(): void {
  const shared = pageRuns();
  if (sharing?.from === shared) return;
  sharing?.stop();
  const stop = shared.onChange(() => {
    // What the program says now follows this page's last word, or soon will.
    letGo.clear();
    changed(true);
  });
  sharing = { from: shared, stop };
  shared.declare([...own()]);
  changed();
}

function held(): void {
  pageRuns().declare([...own()]);
  changed();
}

/**
 * Counts a node's run (or a project's turn) as going on in this page until the answered release
 * is called; holds of one id add up, so a resume and the closing that follows it may overlap.
 */
export function holdRun(nodeId: string, kind: RunKind = 'run'): () => void {
  const counts = holds[kind];
  const count = (counts.get(nodeId) ?? 0) + 1;
  counts.set(nodeId, count);
  if (count === 1) held();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (counts.get(nodeId) ?? 1) - 1;
    if (left > 0) counts.set(nodeId, left);
    else {
      counts.delete(nodeId);
      if (!own().has(nodeId)) letGo.add(nodeId);
      held();
    }
  };
}

/**
 * Tells the other live pages that a run this page holds has been stored (its node, its outputs):
 * they were told of the run as it was taken up, which may be before its node was there to read.
 */
export function runStored(nodeId: string): void {
  const mine = own();
  if (mine.has(nodeId)) pageRuns().declare([...mine], true);
}

/** The runs of this page and of the other live pages now; the same object until one starts or ends. */
export function runsHere(): RunsHere {
  return snapshot;
}

export function onRunsHere(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Calls the listener whenever another live page starts, stores or ends a run, a resume or a turn.
 * A listener that reads the store again answers a promise of it: a run that ended elsewhere reads
 * as running until every such promise has settled.
 */
export function onRunsElsewhere(listener: Reread): () => void {
  elsewhereListeners.add(listener);
  return () => elsewhereListeners.delete(listener);
}

/** Settles once what the other live pages carry out is known (at once where there are none to ask). */
export function runsElsewhereKnown(): Promise<void> {
  return pageRuns().known();
}

/** Whether another live page of the program carries out this node's run (or resumes it) now. */
export function runElsewhere(nodeId: string): boolean {
  return snapshot.elsewhere.has(nodeId);
}

/** Whether a node keeps what lets the page finish its credits run after a reload or a restart. */
export function hasResumeRecord(node: Pick<Node, 'params_json'>): boolean {
  const resume = readParams(node).resume;
  if (typeof resume !== 'object' || resume === null) return false;
  const record = resume as Record<string, unknown>;
  return typeof record.run === 'string' && typeof record.card === 'object' && record.card !== null;
}

/**
 * How a node's run reads wherever it is shown: `running` while this page or another live page of
 * the program runs it; `resuming` for a cut-off credits run that the page checks on by itself;
 * `interrupted` for any other node left "running" (a run on the person's own key or on the
 * device, cut off with its page).
 */
export type ShownRun = 'running' | 'resuming' | 'interrupted' | 'done' | 'failed';

export function shownRun(node: Pick<Node, 'id' | 'status' | 'params_json'>, here: RunsHere): ShownRun {
  if (node.status !== 'running') return node.status === 'done' ? 'done' : 'failed';
  if (here.runs.has(node.id) || here.elsewhere.has(node.id)) return 'running';
  return hasResumeRecord(node) ? 'resuming' : 'interrupted';
}

/** The text a view gives an interrupted run. */
export const INTERRUPTED_TEXT = 'This run was interrupted.';
