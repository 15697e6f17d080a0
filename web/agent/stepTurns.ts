// Plan steps inside a turn: whether a step may run now, with which model and inputs, or must wait
// for the user's go-ahead; the run itself, its spending and its place among the step's versions.
import type { Node } from '../bridge/records';
import { capabilityById, otherCapability } from '../catalogue/capabilities';
import { estimateCost, isTimedPrice, perCharacterPrice } from '../catalogue/prices';
import type { ModelCard } from '../core/modelCards';
import { TurnError } from './calls';
import { autoStartable, estimate as estimateStep } from './candidates';
import type { ApprovalRequest, PlanStep } from './records';
import {
  chosenCard,
  countRun,
  currentOutput,
  newJob,
  nextStepIndex,
  outdatedSteps,
  resolveStepInputs,
  sameModelId,
  stepCost,
  syncOutputs,
  toCredits,
  type PlanState,
} from './planState';
import { truncate } from './records';
import { listen, look, lookAtBatch, measureTrim } from './resultChecks';
import { wireAssembly } from './planBuild';
import { CREDITS_REFUSAL_NOTE, DAILY_LIMIT_NOTE, isCreditsRefusal, isDailyLimitText, kindPhrase, moneyText, sceneLabel, stepList, wantsCheap } from './texts';
import { askedText } from './modelTools';
import type { AgentTurn } from './turn';
import type { ActionTool, OpeningTools, ToolOutcome } from './turnTools';

export type PrepareOutcome =
  | { kind: 'refused' }
  | { kind: 'run'; step: PlanStep; index: number; card: ModelCard; inputIds: string[]; again: boolean }
  | { kind: 'approval'; content: string; approval: ApprovalRequest };

export interface RunReport {
  ok: boolean;
  summary: string;
  result: string;
  fresh: Node[];
  base: number;
}

const GO_ON: ToolOutcome = { end: false };
const UNKNOWN_PRICE = "I can't work out what this model will cost, so I'm checking with you first. Its page shows the price.";
const TIMED_PRICE = "This model is billed by the length of its result and I can't tell how long that will be, so I'm checking with you first.";
const AUTO_RUN_OFF = 'Auto-run is off, so each run waits for your go-ahead.';

const copyStep = (step: PlanStep): PlanStep => ({ ...step, inputs: step.inputs.slice(), candidates: step.candidates.map((card) => ({ ...card })) });
const label = (redo: boolean, n: number) => `asked to ${redo ? 'redo' : 'run'} step ${n}`;

function findCard(turn: AgentTurn, state: PlanState, step: PlanStep, modelId: string): ModelCard | null {
  const pool = [...step.candidates, ...turn.seen, ...state.plan.steps.flatMap((other) => other.candidates)];
  const card = pool.find((candidate) => sameModelId(candidate.model_id, modelId));
  return card ? { ...card } : null;
}

/** Decides whether a step may run now; a refusal is a note for the brain. */
export async function prepare(
  turn: AgentTurn,
  say: string,
  number: number,
  modelId: string | null,
  redo: { prompt: string | null } | null,
): Promise<PrepareOutcome> {
  const what = label(redo !== null, number);
  const refuse = (text: string): PrepareOutcome => {
    turn.note(say, what, text);
    return { kind: 'refused' };
  };
  const state = turn.plan();
  if (!state) return refuse('There is no plan yet. Propose one first.');
  const steps = state.plan.steps;
  const n = number === 0 && steps.length === 1 ? 1 : number;
  const index = n - 1;
  const step = Number.isInteger(n) ? steps[index] : undefined;
  if (!step) return refuse(`The latest plan has ${steps.length} step${steps.length === 1 ? '' : 's'}; pick one of them.`);
  if (step.capability === 'assemble-film' && wireAssembly(steps, state.plan.scenes)) await turn.syncPlan();
  const outdated = outdatedSteps(state);
  if (state.job && !redo && currentOutput(state, step.id) && !outdated.has(step.id)) {
    const next = nextStepIndex(state);
    const action = next >= 0 ? `carry on with step ${next + 1}` : 'reply to tell the user what you made';
    return refuse(`Step ${n} (${step.title}) is already finished. To make it again with changes use redo_step; otherwise ${action}.`);
  }
  if (turn.runs.failedTwice(step.id)) {
    return refuse(`Step ${n} (${step.title}) failed twice in a row. Reply to tell the user what went wrong instead of trying again.`);
  }
  const honoured = modelId && (redo !== null || !step.selected) ? modelId : null;
  const chosen = honoured ? findCard(turn, state, step, honoured) : chosenCard(step);
  const card = chosen ? { ...chosen } : null;
  if (!card) return refuse('Pick a model id from the plan or a search result.');
  const inputs = resolveStepInputs(state, step, outdated);
  if (!inputs.ok) return refuse(inputs.why);
  const again = redo !== null && (state.versions[step.id]?.length ?? 0) > 0;
  const start = turn.turn.start;
  let changed = false;
  if (again) {
    const userAsked = ((start.kind === 'user' && !turn.resumed) || start.kind === 'answer') && !turn.runs.redone.has(step.id);
    if (!userAsked && (turn.runs.redone.has(step.id) || state.autoRedone.includes(step.id))) {
      return refuse(
        `Step ${n} (${step.title}) was already redone once without the user asking. Carry on with its result, and tell the user plainly if it is still not right.`,
      );
    }
    turn.runs.redone.add(step.id);
    if (!userAsked) {
      state.autoRedone.push(step.id);
      changed = true;
    }
  }
  if (redo?.prompt && redo.prompt !== step.prompt) {
    step.prompt = redo.prompt;
    changed = true;
  }
  if (isTimedPrice(card) || perCharacterPrice(card) !== null) {
    // A metered price rests on the length: work it out again for this prompt and these inputs.
    const before = [card.est_usd ?? null, card.est_seconds ?? null];
    await estimateStep(turn, step, [card], inputs.ids);
    const after = [card.est_usd ?? null, card.est_seconds ?? null];
    const candidate = step.candidates.find((entry) => sameModelId(entry.model_id, card.model_id));
    if (candidate && (before[0] !== after[0] || before[1] !== after[1])) {
      if (after[0] === null) delete candidate.est_usd;
      else candidate.est_usd = after[0];
      if (after[1] === null) delete candidate.est_seconds;
      else candidate.est_seconds = after[1];
      changed = true;
    }
  }
  const current = chosenCard(step);
  if (redo && current && !sameModelId(current.model_id, card.model_id) && wantsCheap(askedText(turn))) {
    const now = stepCost(current, step);
    const next = stepCost(card, step);
    if (now !== null && next !== null && next > now) {
      return refuse(
        `Not run: the user asked for a cheaper model, but ${card.display_name || card.model_id} costs about ${turn.spending.money(next)}, more than ${current.display_name || current.model_id} at ${turn.spending.money(now)}. Pick a model whose price is lower (search_models with "prefer": "cheap" lists the cheapest first); call a model cheaper only with both prices in front of you.`,
      );
    }
  }
  if (redo && honoured) {
    step.selected = card.model_id;
    if (!step.candidates.some((candidate) => sameModelId(candidate.model_id, card.model_id))) step.candidates.push({ ...card });
    changed = true;
  }
  if (changed) await turn.syncPlan();

  const estimate = stepCost(card, step);
  if (card.provider === 'fal' && estimate !== null && estimate > 0 && turn.spending.credits) {
    const cost = toCredits(estimate);
    const held = turn.spending.reserved > 0 ? toCredits(turn.spending.reserved) : 0;
    const need = cost + held;
    if (need > turn.spending.credits.balance) await turn.spending.read(true);
    const { balance, daily_left: daily } = turn.spending.credits;
    if (need > balance) {
      turn.spending.short = true;
      const heldText = held > 0 ? ` (${held} of them held for runs still going)` : '';
      return refuse(
        `Not run: this step costs about ${cost} Talvo credits and ${balance} are left${heldText}, so the credits don't cover it. ${CREDITS_REFUSAL_NOTE} Offer what fits instead: a cheaper model whose run is within ${balance} credits, a shorter result, or fewer steps. Run it only after the Talvo credits line shows enough.`,
      );
    }
    if (daily !== null && daily !== undefined && need > daily) {
      return refuse(
        `Not run: this step costs about ${cost} Talvo credits and today's spending limit leaves ${daily} usable (the person has ${balance}). ${DAILY_LIMIT_NOTE} Offer a cheaper model whose run is within ${daily} credits, a shorter result, or running it once the limit frees up.`,
      );
    }
  }
  let reason: string | null = null;
  if (state.job) {
    if (estimate === null) reason = isTimedPrice(card) ? TIMED_PRICE : UNKNOWN_PRICE;
    else if (estimate > 0 && state.job.spent_usd + turn.spending.reserved + estimate > state.job.budget_usd + 1e-9) {
      reason = `This would go past the ${turn.spending.money(state.job.budget_usd)} you approved.`;
    }
  } else if (turn.turn.settings.auto_run) {
    if (autoStartable(turn, state.plan)) state.job = newJob(state.plan, turn.turn.settings.budget_usd);
    else
      reason =
        estimate === null ? UNKNOWN_PRICE : `This would go past your ${turn.spending.money(turn.turn.settings.budget_usd)} auto-run budget for this request.`;
  } else {
    reason = AUTO_RUN_OFF;
  }
  if (reason === null) return { kind: 'run', step: copyStep(step), index, card, inputIds: inputs.ids, again };
  const content = say.trim() || `Ready to ${again ? 'redo' : 'run'} step ${n}, ${step.title}, with ${card.display_name || card.model_id}.`;
  const approval: ApprovalRequest = {
    plan_message_id: state.messageId,
    step_index: index,
    step_id: step.id,
    step_title: step.title,
    capability: step.capability,
    card,
    prompt: step.prompt,
    input_node_ids: inputs.ids,
    estimate_usd: estimate,
    reason,
    status: 'pending',
  };
  return { kind: 'approval', content, approval };
}

/** Ends the turn with an approval card. */
export async function askApproval(turn: AgentTurn, outcome: Extract<PrepareOutcome, { kind: 'approval' }>): Promise<ToolOutcome> {
  if (turn.plan()?.job) turn.jobTurn = true;
  const message = await turn.save('approval', outcome.content, null, { approval: outcome.approval });
  turn.announce('approval', message);
  return { end: true, status: 'awaiting_approval' };
}

/** Marks the plan's job running before a run. */
export async function begin(turn: AgentTurn): Promise<void> {
  const state = turn.plan();
  if (!state?.job) return;
  if (state.job.status === 'running') {
    if (!turn.jobTurn) {
      turn.jobTurn = true;
      await turn.syncPlan();
    }
    return;
  }
  await turn.activate();
}

function positionText(n: number, base: number, count: number, hadVersions: boolean): string {
  if (count > 1) {
    return `They are versions S${n}.${base + 1} to S${n}.${base + count} of step ${n}; S${n}.${base + 1} is the current one, the one later steps use (select_output switches).`;
  }
  if (hadVersions) return `It is version S${n}.${base + 1} of step ${n} and now the current one (S${n}).`;
  return `It is now S${n} and appears in the plan.`;
}

/** One run of a step: reserved while in flight, then its cost spent and its nodes made the step's versions. */
export async function perform(turn: AgentTurn, step: PlanStep, index: number, card: ModelCard, inputIds: string[], again: boolean): Promise<RunReport> {
  const n = index + 1;
  const model = card.display_name || card.model_id;
  const what = `${again ? 'Redoing' : 'Running'} step ${n} · ${model}`;
  turn.toolEvent('run_step', what, step.id);
  turn.runs.started += 1;
  const reservation = stepCost(card, step) ?? 0;
  turn.spending.reserved += reservation;
  const base = turn.plan()?.versions[step.id]?.length ?? 0;
  let nodes: Node[] = [];
  let thrown: unknown = null;
  try {
    nodes = await turn.guard(
      Number.POSITIVE_INFINITY,
      turn.env.run({ projectId: turn.turn.projectId, step, card, inputNodeIds: inputIds, signal: turn.cancel.signal }),
    );
  } catch (failure) {
    thrown = failure;
  } finally {
    turn.spending.reserved = Math.max(0, turn.spending.reserved - reservation);
  }
  if (card.provider === 'fal' && turn.spending.onCredits) await turn.spending.read(true);
  if (thrown instanceof TurnError && thrown.kind === 'stopped') throw thrown;
  const fresh = nodes.filter((node) => node.status === 'done');
  let report: RunReport;
  if (thrown instanceof TurnError && thrown.kind === 'timed_out') {
    report = {
      ok: false,
      summary: 'still running',
      result: 'The run was still going when this turn ran out of time; its result will appear in the plan.',
      fresh: [],
      base,
    };
  } else if (fresh.length > 0) {
    const sum = fresh.reduce((total, node) => total + (node.cost_usd ?? 0), 0);
    // Without a reported cost, price what was made, not what the prompt asked for.
    const cost = sum > 0 ? sum : card.provider === 'local' ? 0 : estimateCost(card, fresh.length);
    if (cost !== null) turn.spending.spent += cost;
    const first = fresh[0]!;
    const seconds = first.duration_ms !== null ? ` in ${(first.duration_ms / 1000).toFixed(1)} s` : '';
    const price = card.provider === 'local' ? ' · free' : cost === null ? '' : ` · ${moneyText(cost, card.provider === 'fal' && turn.spending.onCredits)}`;
    const summary = `Made ${kindPhrase(fresh.length, first.output_kind ?? step.output_kind)}${seconds}${price}`;
    let position = positionText(n, base, fresh.length, base > 0);
    const state = turn.plan();
    if (state && state.plan.steps.some((item) => item.id === step.id)) {
      const versions = (state.versions[step.id] ??= []);
      for (const node of fresh) if (!versions.some((known) => known.id === node.id)) versions.push(node);
      state.current[step.id] = first.id;
      syncOutputs(state);
      if (state.job) countRun(state.job, cost);
      const stale = [...outdatedSteps(state)].map((id) => state.plan.steps.findIndex((item) => item.id === id) + 1).filter((k) => k > 0);
      if (stale.length > 0) {
        position += ` Out of date now, because made from an older version: ${stepList(stale)}. Run ${stale.length === 1 ? 'it' : 'them'} again in order.`;
      }
    }
    let result = `${summary}. ${position}`;
    if (step.capability === 'text-to-speech') result += await listen(turn, step, first);
    if (step.capability === 'trim-audio' || step.capability === 'trim-video') result += await measureTrim(turn, first, inputIds);
    report = { ok: true, summary, result, fresh, base };
  } else {
    const error = truncate(thrown ? (thrown instanceof Error ? thrown.message : String(thrown)) : (nodes[0]?.error ?? 'the model returned nothing'), 200);
    let result = `The run failed: ${error}`;
    if (isCreditsRefusal(error)) {
      turn.spending.short = true;
      result += ` ${CREDITS_REFUSAL_NOTE}`;
    } else if (isDailyLimitText(error)) result += ` ${DAILY_LIMIT_NOTE}`;
    report = { ok: false, summary: `Failed: ${error}`, result, fresh: [], base };
  }
  if (report.ok) turn.runs.succeeded(step.id);
  else turn.runs.failed(step.id, n, step.title, report.result);
  turn.toolDone({ tool: 'run_step', label: what, summary: report.summary, ok: report.ok, providers: [card.provider], models: [card.model_id] }, step.id);
  if (report.ok) await turn.syncPlan();
  return report;
}

/** One run and its note for the brain. */
export async function execute(
  turn: AgentTurn,
  say: string,
  step: PlanStep,
  index: number,
  card: ModelCard,
  inputIds: string[],
  again: boolean,
): Promise<RunReport> {
  const report = await perform(turn, step, index, card, inputIds, again);
  if (report.ok) {
    const seen = await look(turn, index, report.fresh, report.base);
    if (seen) report.result += ` ${seen}`;
  }
  const model = card.display_name || card.model_id;
  turn.note(say, `${again ? 'redid' : 'ran'} step ${index + 1} (${step.title}) with ${model}`, report.result);
  return report;
}

/** The brain's run_step and redo_step. */
export async function runStep(
  turn: AgentTurn,
  say: string,
  number: number,
  modelId: string | null,
  redo: { prompt: string | null } | null,
): Promise<ToolOutcome> {
  const outcome = await prepare(turn, say, number, modelId, redo);
  if (outcome.kind === 'refused') return GO_ON;
  if (outcome.kind === 'approval') return askApproval(turn, outcome);
  if (turn.plan()?.job && !redo && outcome.step.scene !== undefined) return batch(turn, say, outcome);
  await begin(turn);
  await execute(turn, say, outcome.step, outcome.index, outcome.card, outcome.inputIds, outcome.again);
  return GO_ON;
}

/** The next scene step a batch may start: the first unfinished step of a scene that is not busy, untried, its inputs ready. */
export function nextSceneStep(state: PlanState, busy: ReadonlySet<number>, tried: ReadonlySet<string>): number {
  const outdated = outdatedSteps(state);
  const walked = new Set<number>();
  const steps = state.plan.steps;
  for (let index = 0; index < steps.length; index++) {
    const step = steps[index]!;
    if (step.scene === undefined) continue;
    if (currentOutput(state, step.id) && !outdated.has(step.id)) continue;
    if (walked.has(step.scene)) continue;
    walked.add(step.scene);
    if (busy.has(step.scene) || tried.has(step.id)) continue;
    if (resolveStepInputs(state, step, outdated).ok) return index;
  }
  return -1;
}

type RunPlan = Extract<PrepareOutcome, { kind: 'run' }>;
type Settled = { run: RunPlan; report?: RunReport; failure?: unknown };
const MAX_IN_FLIGHT = 3;

/** Runs the scene steps that are ready side by side: at most three at once, one per scene. */
export async function batch(turn: AgentTurn, say: string, first: RunPlan): Promise<ToolOutcome> {
  if (!turn.plan()) return GO_ON;
  await begin(turn);
  const busy = new Set<number>();
  const tried = new Set<string>([first.step.id]);
  const flights = new Map<RunPlan, Promise<Settled>>();
  const done: Settled[] = [];
  let approval: Extract<PrepareOutcome, { kind: 'approval' }> | null = null;
  let thrown: unknown = null;
  const start = (run: RunPlan) => {
    if (run.step.scene !== undefined) busy.add(run.step.scene);
    const flight = perform(turn, run.step, run.index, run.card, run.inputIds, run.again).then(
      (report): Settled => ({ run, report }),
      (failure: unknown): Settled => ({ run, failure }),
    );
    flights.set(run, flight);
  };
  start(first);
  for (;;) {
    while (flights.size < MAX_IN_FLIGHT && !approval && thrown === null && !turn.cancel.isCancelled()) {
      const state = turn.plan();
      const index = state ? nextSceneStep(state, busy, tried) : -1;
      if (!state || index < 0) break;
      tried.add(state.plan.steps[index]!.id);
      const outcome = await prepare(turn, '', index + 1, null, null);
      if (outcome.kind === 'approval') approval = outcome;
      else if (outcome.kind === 'run') start(outcome);
    }
    if (flights.size === 0) break;
    const settled = await Promise.race(flights.values());
    flights.delete(settled.run);
    if (settled.run.step.scene !== undefined) busy.delete(settled.run.step.scene);
    if (settled.report) done.push(settled);
    else if (thrown === null) thrown = settled.failure;
  }
  if (thrown !== null) throw thrown;
  const state = turn.plan();
  done.sort((a, b) => a.run.index - b.run.index);
  const lines = done.map(({ run, report }) => {
    const scene = state && run.step.scene !== undefined ? sceneLabel(state.plan, run.step) : '';
    return `- step ${run.index + 1} (${run.step.title}${scene ? `, ${scene}` : ''}): ${report!.result}`;
  });
  const what =
    done.length > 0 ? `ran the scene steps that were ready as a batch (${stepList(done.map(({ run }) => run.index + 1))})` : 'tried to run the scene steps';
  let note = lines.length > 0 ? lines.join('\n') : 'No scene step could start: each one was turned down above, or waits for a step that has no result yet.';
  if (approval) {
    const { step_index: index, step_title: title } = approval.approval;
    turn.note(say, what, `${note}\nStep ${index + 1} (${title}) needs the user's approval, so the batch stopped there.`);
    return askApproval(turn, approval);
  }
  const failed = done.filter(({ report }) => !report!.ok).length;
  if (failed > 0)
    note += `\n${failed === 1 ? 'One step' : `${failed} steps`} failed: decide whether to run ${failed === 1 ? 'it' : 'them'} again or tell the user.`;
  const shown = done
    .flatMap(({ run, report }) => report!.fresh.map((node) => ({ node, index: run.index })))
    .filter(({ node }) => node.output_kind === 'video' || node.output_kind === 'image')
    .sort((a, b) => Number(b.node.output_kind === 'video') - Number(a.node.output_kind === 'video'))
    .slice(0, 6);
  await lookAtBatch(turn, shown);
  turn.note(say, what, note);
  return GO_ON;
}

/** A job's next step. */
export async function advance(turn: AgentTurn): Promise<ToolOutcome> {
  const state = turn.plan();
  if (!state) return GO_ON;
  const index = nextStepIndex(state);
  if (index < 0) return GO_ON;
  return runStep(turn, '', index + 1, null, null);
}

/** The approved step when the plan no longer holds it; an unknown capability falls back to the catch-all. */
function rebuiltStep(approval: ApprovalRequest): PlanStep {
  const capability = capabilityById(approval.capability) ?? otherCapability();
  return {
    id: approval.step_id,
    title: approval.step_title,
    capability: capability.id,
    capability_label: capability.label,
    output_kind: capability.output,
    search: '',
    prompt: approval.prompt,
    inputs: [],
    candidates: [],
  };
}

/** An approved run: the card and inputs the user approved, without a second check. */
export async function executeApproved(turn: AgentTurn): Promise<ToolOutcome> {
  const start = turn.turn.start;
  if (start.kind !== 'approved') return GO_ON;
  const approval = start.approval;
  const state = turn.plan();
  const inPlan = state?.plan.steps.find((step) => step.id === approval.step_id);
  const step = inPlan ? copyStep(inPlan) : rebuiltStep(approval);
  const again = (state?.versions[step.id]?.length ?? 0) > 0;
  await execute(turn, '', step, approval.step_index, approval.card, approval.input_node_ids.slice(), again);
  return GO_ON;
}

export const runTool: ActionTool<'run'> = (turn, say, action) => runStep(turn, say, action.step, action.modelId, null);
export const redoTool: ActionTool<'redo'> = (turn, say, action) => runStep(turn, say, action.step, action.modelId, { prompt: action.prompt });

export const runJobStep: OpeningTools['runJobStep'] = async (turn, index) => {
  const before = turn.runs.failures;
  const ran = turn.runs.started;
  const outcome = await runStep(turn, '', index + 1, null, null);
  return { ...outcome, ran: turn.runs.started > ran, failed: turn.runs.failures > before };
};
