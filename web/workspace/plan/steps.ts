// The state of each plan step, joined from the plan message and the project's nodes.
import type { ModelCard } from '../../core/modelCards';
import { readParams, type Node } from '../../core/records';
import { shownRun, type RunsHere } from '../../core/runsHere';
import type { AgentPlan, PlanJob, PlanStep } from '../agentRecords';
import { isLocalCard, selectedCard, stepPrice } from './prices';

export type StepStatus = 'running' | 'done' | 'stale' | 'failed' | 'waiting';

export interface StepState {
  step: PlanStep;
  index: number;
  versions: Node[];
  current: Node | null;
  currentIndex: number;
  runningNode: Node | null;
  failedNode: Node | null;
  interrupted: boolean;
  /**
   * A run cut off by a reload or a restart that the page resumes by itself (a credits run), until
   * the page has closed it in its plan.
   */
  resuming: boolean;
  /** Its run is carried out by another tab of the program, which alone hears how it goes. */
  runElsewhere: boolean;
  stale: boolean;
  status: StepStatus;
}

export interface StepInput {
  reference: string;
  label: string;
  node: Node | null;
  waitingOn: number | null;
}

export interface LiveOptions {
  activeStepId: string | null;
  /** The runs this page carries out: a node left "running" without one of them was cut off. */
  here: RunsHere;
}

export type JobView = 'none' | 'running' | 'checking' | 'stopped' | 'waiting' | 'paused' | 'done';

export interface RemainingEstimate {
  total: number | null;
  unlisted: PlanStep[];
  local: number;
  remaining: number;
}

/** The 0-based step index of an "S{n}" reference (digits before the first "." count). */
export function stepRefIndex(reference: string): number | null {
  const match = /^S(\d+)(?:\.|$)/u.exec(reference);
  if (!match) return null;
  const n = Number(match[1]);
  return Number.isSafeInteger(n) && n >= 1 ? n - 1 : null;
}

/** The project's nodes by the plan step that made them, in list order. */
export interface StepIndex {
  nodesByStep: ReadonlyMap<string, readonly Node[]>;
  /** node id -> id of the step that made it. */
  stepOfNode: ReadonlyMap<string, string>;
}

// Nodes are replaced, never changed in place: a node's params are read once, whichever lists
// it is in (a page read in makes a new list of mostly the same nodes).
const stepIds = new WeakMap<Node, string | null>();

function stepIdOf(node: Node): string | null {
  const known = stepIds.get(node);
  if (known !== undefined) return known;
  const id = readParams(node).step_id;
  const stepId = typeof id === 'string' && id !== '' ? id : null;
  stepIds.set(node, stepId);
  return stepId;
}

// Node lists are replaced, never changed in place, so one index per list serves every plan card
// that renders it: each node's params are read once per list, not once per card.
const indexes = new WeakMap<readonly Node[], StepIndex>();

/** The step index of a node list, built on first use and kept as long as the list lives. */
export function stepIndex(nodes: readonly Node[]): StepIndex {
  const known = indexes.get(nodes);
  if (known) return known;
  const nodesByStep = new Map<string, Node[]>();
  const stepOfNode = new Map<string, string>();
  for (const node of nodes) {
    const stepId = stepIdOf(node);
    if (stepId === null) continue;
    const list = nodesByStep.get(stepId);
    if (list) list.push(node);
    else nodesByStep.set(stepId, [node]);
    stepOfNode.set(node.id, stepId);
  }
  const index: StepIndex = { nodesByStep, stepOfNode };
  indexes.set(nodes, index);
  return index;
}

/** The meta's chosen versions: an empty or null entry means no version. */
export type ChosenVersions = { current?: Readonly<Record<string, string | null>> | null };

export function stepStates(plan: AgentPlan, meta: ChosenVersions, nodes: readonly Node[], options: LiveOptions): StepState[] {
  const { nodesByStep, stepOfNode } = stepIndex(nodes);
  const chosen = meta.current ?? {};
  const states: StepState[] = [];
  const stateByStepId = new Map<string, StepState>();

  plan.steps.forEach((step, index) => {
    const attempts = nodesByStep.get(step.id) ?? [];
    const versions = attempts.filter((node) => node.status === 'done');
    const newest = versions[versions.length - 1] ?? null;
    let current: Node | null = newest;
    if (Object.hasOwn(chosen, step.id)) {
      const entry = chosen[step.id];
      current = entry ? (versions.find((node) => node.id === entry) ?? newest) : null;
    }
    const latest = attempts[attempts.length - 1] ?? null;
    const runningNode = [...attempts].reverse().find((node) => node.status === 'running') ?? null;
    const shown = runningNode ? shownRun(runningNode, options.here) : null;
    const running = step.id === options.activeStepId || shown === 'running';
    const cutOff = !running && runningNode !== null && runningNode === latest;
    const checking = cutOff && shown === 'resuming';
    const interrupted = cutOff && shown === 'interrupted';
    // A resumed run is done before its plan is closed: until then the page is still on it.
    const resuming = checking || attempts.some((node) => options.here.resumes.has(node.id));
    const runElsewhere = runningNode !== null && !options.here.runs.has(runningNode.id) && options.here.elsewhere.has(runningNode.id);
    const failedNode = latest?.status === 'failed' && (current === null || attempts.indexOf(latest) > attempts.indexOf(current)) ? latest : null;

    let stale = false;
    if (current) {
      stale = current.input_node_ids.some((inputId) => {
        const maker = stepOfNode.get(inputId);
        if (maker === undefined || maker === step.id) return false;
        const earlier = stateByStepId.get(maker);
        return earlier !== undefined && earlier.current?.id !== inputId;
      });
      stale ||= (step.inputs ?? []).some((reference) => {
        const k = stepRefIndex(reference);
        if (k === null || k >= index) return false;
        const earlier = states[k]!;
        return earlier.stale || earlier.current === null;
      });
    }

    let status: StepStatus;
    if (running || checking) status = 'running';
    else if (current) status = stale ? 'stale' : 'done';
    else if (failedNode || interrupted) status = 'failed';
    else status = 'waiting';

    const state: StepState = {
      step,
      index,
      versions,
      current,
      currentIndex: current ? versions.indexOf(current) : -1,
      runningNode,
      failedNode,
      interrupted,
      resuming,
      runElsewhere,
      stale,
      status,
    };
    states.push(state);
    stateByStepId.set(step.id, state);
  });
  return states;
}

export function stepInputs(plan: AgentPlan, step: PlanStep, states: readonly StepState[], nodesById: ReadonlyMap<string, Node>): StepInput[] {
  return (step.inputs ?? []).map((reference) => {
    const k = stepRefIndex(reference);
    if (k !== null) {
      const state = states[k];
      const node = state?.current ?? null;
      return {
        reference,
        label: state ? `Step ${k + 1} · ${state.step.title}` : reference,
        node,
        waitingOn: node ? null : k + 1,
      };
    }
    const entry = plan.inputs[Number(reference.slice(1)) - 1];
    return {
      reference,
      label: entry?.title ?? reference,
      node: entry ? (nodesById.get(entry.node_id) ?? null) : null,
      waitingOn: null,
    };
  });
}

/**
 * Whether the live turn carries this plan's job: it works on this plan, or runs one of its steps.
 * A turn on something else leaves a job cut off with an earlier page stopped.
 */
export function turnOnJob(live: { thisPlan: boolean } | null, states: readonly StepState[]): boolean {
  return live !== null && (live.thisPlan || states.some((state) => state.status === 'running' && !state.resuming));
}

/**
 * How the job reads: a job whose record says running without a live turn stopped, unless a run
 * of it is being resumed (`resuming`): until that is known, the page is checking on it.
 */
export function jobView(job: Pick<PlanJob, 'status'> | null | undefined, turnLive: boolean, liveOnThisPlan: boolean, resuming = false): JobView {
  if (!job) return 'none';
  if (job.status === 'running') return turnLive ? 'running' : resuming ? 'checking' : 'stopped';
  if (job.status !== 'done' && liveOnThisPlan) return 'running';
  return job.status as JobView;
}

export function remainingEstimate(states: readonly StepState[]): RemainingEstimate {
  const estimate: RemainingEstimate = { total: null, unlisted: [], local: 0, remaining: 0 };
  for (const state of states) {
    if (state.status === 'done' || state.status === 'running') continue;
    estimate.remaining += 1;
    const card: ModelCard | null = selectedCard(state.step);
    if (isLocalCard(card)) estimate.local += 1;
    const price = stepPrice(state.step, card);
    if (price === null) estimate.unlisted.push(state.step);
    else estimate.total = (estimate.total ?? 0) + price;
  }
  return estimate;
}

export function focusStepIndex(states: readonly StepState[]): number {
  const running = states.findIndex((state) => state.status === 'running');
  if (running >= 0) return running;
  const open = states.findIndex((state) => state.status !== 'done');
  return open >= 0 ? open : states.length - 1;
}
