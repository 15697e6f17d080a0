// The state of a turn's latest plan: each step's versions and the one in use, which steps are out
// of date and which runs next, and the plan's money (estimates, the job's budget, Talvo credits).
// Pure: the store is read and written by the callers.
import type { Message, Node } from '../bridge/records';
import { estimateCost, requestedCount } from '../catalogue/prices';
import type { ModelCard } from '../core/modelCards';
import { readParams } from '../core/records';
import type { AgentEnv } from './env';
import { patchMeta, readMeta, type AgentPlan, type PlanJob, type PlanStep, type StepRunRequest } from './records';

export interface PlanState {
  messageId: string;
  plan: AgentPlan;
  /** Step id to the node the step uses now (rebuilt by `syncOutputs`). */
  outputs: Record<string, Node>;
  message: Message | null;
  /** Step id to the step's finished nodes, oldest first. */
  versions: Record<string, Node[]>;
  /** Step id to the node id in use; "" means none; a step without an entry uses its newest version. */
  current: Record<string, string>;
  job: PlanJob | null;
  autoRedone: string[];
}

export type InputResolution = { ok: true; ids: string[] } | { ok: false; why: string };

/** A state as it may come from older code or a partial build: missing members get their defaults. */
export type PlanStateInput = Pick<PlanState, 'messageId' | 'plan'> & Partial<PlanState>;

export function normalizePlanState(state: PlanStateInput): PlanState {
  state.outputs ??= {};
  if (!state.versions) {
    const outputs = state.outputs;
    state.versions = Object.fromEntries(Object.entries(outputs).map(([stepId, node]) => [stepId, [node]]));
  }
  state.current ??= {};
  state.job ??= null;
  state.autoRedone ??= [];
  state.message ??= null;
  return state as PlanState;
}

/** A freshly proposed plan: nothing made yet. */
export function newPlanState(messageId: string, plan: AgentPlan, job: PlanJob | null, message: Message | null = null): PlanState {
  return { messageId, plan, outputs: {}, message, versions: {}, current: {}, job, autoRedone: [] };
}

/** The state of a stored plan message, its versions taken from the project's nodes (oldest first). */
export function loadPlanState(message: Message, plan: AgentPlan, nodes: readonly Node[]): PlanState {
  const stepIds = new Set(plan.steps.map((step) => step.id));
  const versions: Record<string, Node[]> = {};
  for (const node of nodes) {
    const stepId = readParams(node).step_id;
    if (node.status !== 'done' || typeof stepId !== 'string' || !stepIds.has(stepId)) continue;
    (versions[stepId] ??= []).push(node);
  }
  const meta = readMeta(message);
  const state = normalizePlanState({
    messageId: message.id,
    plan,
    message,
    versions,
    current: { ...(meta.current ?? {}) },
    job: meta.job,
    autoRedone: [...meta.auto_redone],
  });
  syncOutputs(state);
  return state;
}

/** The text ids of a plan's steps: the steps whose nodes the store is asked for. */
export function planStepIds(plan: Pick<AgentPlan, 'steps'>): string[] {
  return plan.steps.flatMap((step) => (typeof step?.id === 'string' ? [step.id] : []));
}

/** `loadPlanState` over the nodes of the plan's own steps, read from the store. */
export async function readPlanState(env: Pick<AgentEnv, 'listStepNodes'>, projectId: string, message: Message, plan: AgentPlan): Promise<PlanState> {
  const stepIds = planStepIds(plan);
  return loadPlanState(message, plan, stepIds.length > 0 ? await env.listStepNodes(projectId, stepIds) : []);
}

export function stepVersions(state: PlanState, stepId: string): Node[] {
  return state.versions[stepId] ?? [];
}

export function currentOutput(state: PlanState, stepId: string): Node | null {
  const versions = stepVersions(state, stepId);
  const newest = versions[versions.length - 1] ?? null;
  const chosen = state.current[stepId];
  if (chosen === undefined) return newest;
  if (chosen === '') return null;
  return versions.find((node) => node.id === chosen) ?? newest;
}

/** Node id to the id of the step that made it, over every version of the plan. */
export function stepOfNode(state: PlanState): Map<string, string> {
  const made = new Map<string, string>();
  for (const [stepId, versions] of Object.entries(state.versions)) for (const node of versions) made.set(node.id, stepId);
  return made;
}

/** The 0-based positions of the earlier steps a step names with S references. */
function earlierStepRefs(plan: AgentPlan, index: number): number[] {
  const positions: number[] = [];
  for (const ref of plan.steps[index]?.inputs ?? []) {
    const match = /^[sS](\d+)/.exec(ref);
    const position = match ? Number(match[1]) - 1 : -1;
    if (position >= 0 && position < index) positions.push(position);
  }
  return positions;
}

export function outdatedSteps(state: PlanState): Set<string> {
  const { steps } = state.plan;
  const made = stepOfNode(state);
  const outdated = new Set<string>();
  steps.forEach((step, index) => {
    const output = currentOutput(state, step.id);
    if (!output) return;
    const staleInput = output.input_node_ids.some((nodeId) => {
      const maker = made.get(nodeId);
      return maker !== undefined && maker !== step.id && currentOutput(state, maker)?.id !== nodeId;
    });
    const staleRef = earlierStepRefs(state.plan, index).some((position) => {
      const earlier = steps[position]!;
      return outdated.has(earlier.id) || !currentOutput(state, earlier.id);
    });
    if (staleInput || staleRef) outdated.add(step.id);
  });
  return outdated;
}

/**
 * Puts later steps back on a version made from the versions now in use, where one exists: after a
 * selection this restores the matching results at no cost. Answers the ids of the steps switched.
 */
export function restoreMatchingVersions(state: PlanState): string[] {
  const { steps } = state.plan;
  const made = stepOfNode(state);
  const unresolved = new Set<string>();
  const switched: string[] = [];
  steps.forEach((step, index) => {
    const output = currentOutput(state, step.id);
    if (!output) return;
    const blocked = earlierStepRefs(state.plan, index).some((position) => {
      const earlier = steps[position]!;
      return unresolved.has(earlier.id) || !currentOutput(state, earlier.id);
    });
    if (blocked) {
      unresolved.add(step.id);
      return;
    }
    const fits = (version: Node) =>
      version.input_node_ids.every((nodeId) => {
        const maker = made.get(nodeId);
        return maker === undefined || maker === step.id || currentOutput(state, maker)?.id === nodeId;
      });
    if (fits(output)) return;
    const match = [...stepVersions(state, step.id)].reverse().find(fits);
    if (match) {
      state.current[step.id] = match.id;
      switched.push(step.id);
    } else {
      unresolved.add(step.id);
    }
  });
  return switched;
}

export function syncOutputs(state: PlanState): void {
  const outputs: Record<string, Node> = {};
  for (const step of state.plan.steps) {
    const output = currentOutput(state, step.id);
    if (output) outputs[step.id] = output;
  }
  state.outputs = outputs;
}

/** The first step with nothing current or out of date; -1 when every step is done and up to date. */
export function nextStepIndex(state: PlanState): number {
  const outdated = outdatedSteps(state);
  return state.plan.steps.findIndex((step) => !currentOutput(state, step.id) || outdated.has(step.id));
}

/** What an undo goes back to: an older version of another run, preferring one that others built on. */
export function previousVersion(state: PlanState, stepId: string): Node | null {
  const current = currentOutput(state, stepId);
  if (!current) return null;
  const versions = stepVersions(state, stepId);
  const at = versions.findIndex((node) => node.id === current.id);
  const older = versions.slice(0, Math.max(at, 0)).filter((node) => node.created_at !== current.created_at);
  if (older.length === 0) return null;
  const used = new Set<string>();
  for (const list of Object.values(state.versions)) for (const node of list) for (const id of node.input_node_ids) used.add(id);
  return [...older].reverse().find((node) => used.has(node.id)) ?? older[older.length - 1]!;
}

/** Model ids compare with ASCII letters in either case. */
export function sameModelId(a: string, b: string): boolean {
  const lower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return lower(a) === lower(b);
}

export function chosenCard(step: Pick<PlanStep, 'candidates' | 'selected'>): ModelCard | null {
  const candidates = step.candidates ?? [];
  const selected = step.selected;
  return (selected !== undefined && candidates.find((card) => sameModelId(card.model_id, selected))) || candidates[0] || null;
}

export function roundUsd(dollars: number): number {
  return Math.round(dollars * 10_000) / 10_000;
}

const roundCents = (dollars: number) => Math.round(dollars * 100) / 100;

/** Dollars one run of the step costs on this card; 0 on the device; null when the price is unknown. */
export function stepCost(card: ModelCard, step?: Pick<PlanStep, 'prompt'> | null): number | null {
  if (card.provider === 'local') return 0;
  return estimateCost(card, step ? requestedCount(step.prompt ?? '') : 1);
}

export function planEstimate(plan: Pick<AgentPlan, 'steps'>): { estimate_usd: number | null; unpriced: number } {
  let sum = 0;
  let priced = 0;
  let unpriced = 0;
  for (const step of plan.steps) {
    const card = chosenCard(step);
    const cost = card ? stepCost(card, step) : null;
    if (cost === null) unpriced++;
    else {
      sum += cost;
      priced++;
    }
  }
  return { estimate_usd: priced > 0 ? roundUsd(sum) : null, unpriced };
}

/** A running job for the plan; with a cap (the auto-run budget) the budget stays within it, never below the estimate. */
export function newJob(plan: Pick<AgentPlan, 'steps'>, cap?: number | null): PlanJob {
  const { estimate_usd } = planEstimate(plan);
  const estimate = estimate_usd ?? 0;
  let budget = roundCents(Math.max(estimate * 1.2, estimate + 0.05));
  if (cap !== undefined && cap !== null) budget = Math.max(Math.min(budget, cap), estimate);
  return { status: 'running', estimate_usd, budget_usd: budget, spent_usd: 0 };
}

/** Talvo credits for a price: a credit per cent, rounded up, but not for the last billionth of a cent; at least 1. */
export function toCredits(dollars: number): number {
  return Math.max(1, Math.ceil(dollars * 100 - 1e-9));
}

/** Counts one run's cost in its job; a run without a price or a reported cost is counted apart. */
export function countRun(job: PlanJob, cost: number | null): void {
  if (cost !== null) job.spent_usd = roundUsd(job.spent_usd + cost);
  else job.unpriced_runs = (job.unpriced_runs ?? 0) + 1;
}

/** The job's budget once the user approved one more run: what it had (or spent, when more) plus the run's estimate. */
export function budgetAfterApproval(job: PlanJob, runEstimate: number | null): number {
  return roundUsd(Math.max(job.budget_usd, job.spent_usd) + (runEstimate ?? 0));
}

/** The plan message rewritten with the plan and its job state; also kept as the state's message. */
export function planMessage(state: PlanState): Message | null {
  if (!state.message) return null;
  const withPlan = { ...state.message, plan_json: JSON.stringify(state.plan) };
  const message = patchMeta(withPlan, {
    job: state.job,
    current: Object.keys(state.current).length > 0 ? { ...state.current } : null,
    auto_redone: state.autoRedone.length > 0 ? [...state.autoRedone] : null,
  });
  state.message = message;
  return message;
}

export function makeStepRunRequest(projectId: string, step: PlanStep, card: ModelCard, inputNodeIds: string[]): StepRunRequest {
  return {
    project_id: projectId,
    step_id: step.id,
    step_title: step.title,
    capability: step.capability,
    card,
    prompt: step.prompt,
    input_node_ids: inputNodeIds,
    prepared: null,
  };
}

/** The node ids a step's references stand for now, or the first reason they cannot be used. */
export function resolveStepInputs(state: PlanState, step: Pick<PlanStep, 'inputs'>, outdated: ReadonlySet<string>): InputResolution {
  const ids: string[] = [];
  for (const ref of step.inputs) {
    const number = Number(/^\d*/.exec(ref.slice(1))![0] || 0);
    if (number === 0) return { ok: false, why: `${ref} is not a valid reference.` };
    if (ref[0]?.toUpperCase() === 'A') {
      const file = state.plan.inputs[number - 1];
      if (!file) return { ok: false, why: `${ref} is not part of this plan.` };
      ids.push(file.node_id);
      continue;
    }
    const source = state.plan.steps[number - 1];
    if (!source) return { ok: false, why: `${ref} is not part of this plan.` };
    const output = currentOutput(state, source.id);
    if (!output) return { ok: false, why: `Step ${number} (${source.title}) has not made its output yet, so run it first.` };
    if (outdated.has(source.id)) return { ok: false, why: `Step ${number} (${source.title}) is out of date, so run it again first.` };
    ids.push(output.id);
  }
  return { ok: true, ids };
}
