// The plan the person sees: a proposal shaped from the brain's steps, with candidates, a chosen model
// and a price per step, saved and perhaps started as a job; a revision of it in place; and the rule
// that holds an action back when the brain has just said the previews miss what was asked.
import { capabilityById } from '../catalogue/capabilities';
import type { ModelCard } from '../core/modelCards';
import type { AgentAction, BrainAnswer } from './brainAnswer';
import { autoStartable, dearer, estimateAll, shelve } from './candidates';
import { TurnError } from './calls';
import { preferFor, searchShelf } from './modelTools';
import { maxPlanSteps, mergeRevision, shapeProposal, stepProblems, wireAssembly } from './planBuild';
import { newJob, newPlanState, nextStepIndex, stepCost, syncOutputs, toCredits } from './planState';
import { truncate, type AgentPlan, type PlanStep } from './records';
import { DAILY_LIMIT_NOTE, kindPhrase, stepList } from './texts';
import type { AgentTurn } from './turn';
import { advance } from './stepTurns';
import type { ActionTool, ToolOutcome } from './turnTools';

const PLAN_GUARD_MS = 25_000;
const PROPOSED = 'proposed a plan';
const REVISED = 'revised the plan';
const NOT_ENDED: ToolOutcome = { end: false };

export const NO_STEPS_TEXT = 'The plan had no steps. Give at least one step.';
export const SCENE_NUDGE =
  'The plan listed scenes but no step carried "scene": N, so the storyboard could not be shown. Propose it again with "scene" on every keyframe, clip and narration step.';
export const GOAL_NUDGE =
  'Nothing was shown: the plan has no "goal". Propose the same plan again with "goal": 1 to 4 short checks of what the finished result must be, in the user\'s terms and checkable from the result (its length, its frame, what it shows, its words).';
const PROBLEMS_TAIL =
  ' Nothing was shown. If it can be made, add a step before it that makes it (text-to-image for a picture, text-to-speech for a voice) and pass it with an S reference. Ask the user for a file (ask_user with kind files) only when it has to be their own.';
export const NO_PLAN_TEXT = 'There is no plan yet. Propose one first.';
const NO_REVISED_STEPS = 'The revised plan had no steps. List every step it should have: {"id": N} for one you keep, a full step for a new one.';
const REVISION_PROBLEMS_TAIL = ' The plan was not changed. Ask the user for what is missing with ask_user, or revise it another way.';

const isStop = (failure: unknown) => failure instanceof TurnError && failure.kind === 'stopped';
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const itemOf = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function stepsLabel(steps: number, scenes: number): string {
  return `${plural(steps, 'step')}${scenes > 0 ? ` · ${plural(scenes, 'scene')}` : ''}`;
}

function candidateProviders(steps: readonly PlanStep[]): string[] {
  return [...new Set(steps.flatMap((step) => step.candidates.map((card) => card.provider)))];
}

/** Searches the given steps at once under one guard; a time-out leaves every one of them without results. */
async function searchSteps(turn: AgentTurn, steps: readonly PlanStep[], brainSteps: readonly unknown[]): Promise<Array<ModelCard[]>> {
  const work = Promise.all(
    steps.map((step, index) => {
      const capability = capabilityById(step.capability) ? step.capability : 'other';
      return searchShelf(turn, capability, step.search || step.title, preferFor(turn, brainSteps[index]));
    }),
  );
  try {
    return await turn.guard(PLAN_GUARD_MS, work);
  } catch (failure) {
    if (isStop(failure)) throw failure;
    return steps.map(() => []);
  }
}

function fallbackNotes(steps: readonly PlanStep[], brainSteps: readonly unknown[]): string[] {
  const notes: string[] = [];
  steps.forEach((step, index) => {
    const asked = capabilityById(typeof itemOf(brainSteps[index]).capability === 'string' ? String(itemOf(brainSteps[index]).capability).trim() : '');
    if (!asked || asked.inputs.length === 0 || asked.id === step.capability) return;
    notes.push(
      `There was no ${asked.inputs.join(' or ')} to work from, so step ${index + 1} makes ${kindPhrase(1, step.output_kind)} from your description instead.`,
    );
  });
  return notes;
}

function costNote(turn: AgentTurn, steps: readonly PlanStep[], total: number, first: number, usable: number): string {
  const balance = turn.spending.credits?.balance ?? 0;
  const lines = steps.flatMap((step, index) => {
    const fal = step.candidates.filter((card) => card.provider === 'fal').slice(0, 3);
    if (fal.length === 0) return [];
    const priced = fal.map((card) => {
      const cost = stepCost(card, step);
      return `${card.display_name} (model_id ${card.model_id}) ${cost === null ? 'unpriced' : `${toCredits(cost)} credits`}`;
    });
    return [`${index + 1}. ${step.title}: ${priced.join(', ')}`];
  });
  const head = `Not shown yet: with the models found, this plan costs about ${total} Talvo credits`;
  const middle =
    total > balance
      ? `, and only ${balance} credits are left, so it would stop at step ${first}. Propose the plan again so it fits (fewer or shorter scenes, or a cheaper model on a step with "model_id"), or keep it and say plainly in "say" what it costs and how far the credits go, naming models by their names, never their ids.`
      : `. The person has ${balance} credits, but today's spending limit leaves ${usable} usable, so today it would stop at step ${first}. ${DAILY_LIMIT_NOTE} Propose the plan again so it fits today (fewer or shorter scenes, or a cheaper model on a step with "model_id"), or keep it and say plainly in "say" what it costs and that the rest can run once the limit frees up, naming models by their names, never their ids.`;
  return `${head}${middle} What each step costs with the models found:\n${lines.join('\n')}`;
}

async function providerProblems(turn: AgentTurn): Promise<string[]> {
  try {
    return await turn.env.providerProblems();
  } catch {
    return [];
  }
}

export async function propose(
  turn: AgentTurn,
  say: string,
  summary: string,
  brainSteps: readonly unknown[],
  brainScenes: unknown,
  goal: readonly string[],
  templateSteps = false,
): Promise<ToolOutcome & { shown?: boolean }> {
  const fromTemplate = turn.turn.start.kind === 'template';
  const { steps, scenes, listed } = shapeProposal(brainSteps, brainScenes, turn.turn.refs);
  if (steps.length === 0) {
    turn.note(say, PROPOSED, NO_STEPS_TEXT);
    return NOT_ENDED;
  }
  if (listed && !scenes && turn.nudges === 0) {
    turn.nudges = 1;
    turn.note(say, PROPOSED, SCENE_NUDGE);
    return NOT_ENDED;
  }
  const problems = stepProblems(steps, turn.turn.refs);
  if (problems.length > 0) {
    turn.note(say, PROPOSED, `${problems.join(' ')}${PROBLEMS_TAIL}`);
    return NOT_ENDED;
  }
  if (goal.length === 0 && !turn.goalAsked && !fromTemplate) {
    turn.goalAsked = true;
    turn.note(say, PROPOSED, GOAL_NUDGE);
    return NOT_ENDED;
  }
  const notes = fallbackNotes(steps, brainSteps);
  const label = stepsLabel(steps.length, scenes?.length ?? 0);
  turn.toolEvent('propose_plan', `Choosing models for ${label}`);
  const found = await searchSteps(turn, steps, brainSteps);
  steps.forEach((step, index) => shelve(turn, step, found[index]!, brainSteps[index], templateSteps));
  await estimateAll(turn, steps, turn.turn.refs);

  let uncovered = false;
  const usable = turn.spending.spendable();
  if (turn.spending.credits && usable) {
    const { total, first } = turn.spending.stepsCredits(steps, () => true);
    if (total > usable.credits) {
      if (!turn.spending.costNoted) {
        turn.spending.costNoted = true;
        turn.note(say, PROPOSED, costNote(turn, steps, total, first, usable.credits));
        return NOT_ENDED;
      }
      uncovered = total > turn.spending.credits.balance;
    }
  }
  notes.unshift(...(await providerProblems(turn)));

  const plan: AgentPlan = {
    summary: summary || say || steps.map((step) => step.title).join(', then '),
    steps,
    planner: 'agent',
    notes,
    inputs: turn.turn.refs.map((ref) => ({ ...ref })),
  };
  if (scenes) plan.scenes = scenes;
  if (goal.length > 0) plan.goal = [...goal];
  turn.toolDone({ tool: 'propose_plan', label: `Planned ${label}`, summary: plan.summary, ok: true, providers: candidateProviders(steps), models: [] });

  const previous = turn.plan();
  if (turn.jobTurn && previous?.job?.status === 'running') {
    previous.job.status = 'paused';
    await turn.syncPlan();
  }
  const settings = turn.turn.settings;
  const job = settings.auto_run && autoStartable(turn, plan) ? newJob(plan, settings.budget_usd) : null;
  const message = await turn.save('plan', say || plan.summary, plan, { job, credits: uncovered });
  turn.announce('plan', message);
  turn.turn.plan = newPlanState(message.id, plan, job, message);
  if (!job) return { end: true, status: 'done', shown: true };
  turn.jobTurn = true;
  turn.announce('job', message);
  const titles = steps.map((step, index) => `${index + 1}. ${step.title}`).join('; ');
  turn.info(`The plan (${titles}) is on screen. Auto-run is on and the plan fits its budget, so it now runs as a job.`);
  return { ...(await advance(turn)), shown: true };
}

/** Copies of the steps with copies of their candidates, so a refused revision leaves the plan as it was. */
function copySteps(steps: readonly PlanStep[]): PlanStep[] {
  return steps.map((step) => ({ ...step, inputs: [...step.inputs], candidates: step.candidates.map((card) => ({ ...card })) }));
}

export async function revise(turn: AgentTurn, say: string, summary: string, brainSteps: readonly unknown[], goal: readonly string[]): Promise<ToolOutcome> {
  const state = turn.plan();
  if (!state) {
    turn.note(say, REVISED, NO_PLAN_TEXT);
    return NOT_ENDED;
  }
  const plan = state.plan;
  const saved = copySteps(plan.steps);
  const revision = mergeRevision(plan, brainSteps, turn.turn.refs, maxPlanSteps(plan.scenes));
  wireAssembly(revision.steps, revision.scenes ?? plan.scenes);
  if (revision.steps.length === 0) {
    turn.note(say, REVISED, NO_REVISED_STEPS);
    return NOT_ENDED;
  }
  const problems = stepProblems(revision.steps, revision.inputs);
  if (problems.length > 0) {
    turn.note(say, REVISED, `${problems.join(' ')}${REVISION_PROBLEMS_TAIL}`);
    return NOT_ENDED;
  }
  turn.toolEvent('revise_plan', 'Updating the plan');
  const fresh = revision.fresh.map((index) => revision.steps[index]!);
  const found = await searchSteps(
    turn,
    fresh,
    revision.fresh.map((index) => brainSteps[index]),
  );
  revision.steps.forEach((step, index) => {
    const at = revision.fresh.indexOf(index);
    shelve(turn, step, at >= 0 ? found[at]! : null, brainSteps[index]);
  });
  await estimateAll(turn, revision.steps, revision.inputs);
  const refusal = dearer(turn, saved, revision.steps);
  if (refusal) {
    plan.steps = saved;
    turn.note(say, REVISED, refusal);
    return NOT_ENDED;
  }
  plan.steps = revision.steps;
  plan.inputs = revision.inputs;
  if (revision.scenes) plan.scenes = revision.scenes;
  else delete plan.scenes;
  if (summary) plan.summary = summary;
  if (goal.length > 0) plan.goal = [...goal];
  for (const id of revision.removed) delete state.current[id];
  for (const id of revision.changed) if ((state.versions[id]?.length ?? 0) > 0) state.current[id] = '';
  syncOutputs(state);
  turn.turn.plan = state;
  await turn.syncPlan();
  turn.toolDone({
    tool: 'revise_plan',
    label: `Updated the plan · ${plural(plan.steps.length, 'step')}`,
    summary: plan.summary,
    ok: true,
    providers: candidateProviders(plan.steps),
    models: [],
  });
  if (say && !state.job) {
    turn.announce('message', await turn.save('reply', say, null));
    return { end: true, status: 'done' };
  }
  const next = nextStepIndex(state);
  const titles = plan.steps.map((step, index) => `${index + 1}. ${step.title}`).join('; ');
  const tail =
    next < 0
      ? 'Every step has a result.'
      : state.job
        ? `Step ${next + 1} is the next one to run.`
        : 'It is on screen for the user to run: reply to say what changed.';
  turn.note(say, REVISED, `The plan now has ${plural(plan.steps.length, 'step')}: ${titles}. ${tail}`);
  return NOT_ENDED;
}

/** Whether an action must wait because the brain has just said the previews miss what was asked. */
export function misfit(turn: AgentTurn, answer: BrainAnswer, shown: ReadonlyArray<{ index: number; stepId: string }>): boolean {
  const state = turn.plan();
  if (!state) return false;
  const steps = state.plan.steps;
  const live = shown.filter((entry) => steps[entry.index]?.id === entry.stepId).sort((a, b) => a.index - b.index);
  if (live.length === 0) return false;
  const saw = answer.saw ?? '';
  turn.unfit = { step: live[0]!.index + 1, saw };
  const start = turn.turn.start;
  const present = start.kind === 'answer' || (start.kind === 'user' && !turn.resumed);
  const open = live.filter((entry) => !turn.runs.redone.has(entry.stepId) && (present || !state.autoRedone.includes(entry.stepId)));
  const action: AgentAction = answer.action;
  const redoes = action.type === 'redo' ? steps[action.step - 1]?.id : undefined;
  if (live.length > 1 && action.type === 'redo' && !live.some((entry) => entry.stepId === redoes)) return false;
  const sawText = saw ? ` You saw: "${truncate(saw, 200)}".` : '';
  const numbers = live.map((entry) => entry.index + 1);
  if (open.length > 0 && action.type !== 'redo' && action.type !== 'ask') {
    const first = live[0]!;
    const what = live.length === 1 ? `step ${first.index + 1} (${steps[first.index]!.title})` : `the previewed steps (${stepList(numbers)})`;
    const which =
      live.length === 1
        ? `step ${first.index + 1}`
        : `the step that misses (one of ${stepList(open.map((entry) => entry.index + 1))}, or its scene's keyframe)`;
    turn.note(
      answer.say,
      'carried on although the previews do not show what was asked',
      `Nothing was sent.${sawText} That is not what ${what} asked for. Call redo_step for ${which} now with a better prompt, or ask_user if only the user can say what should change.`,
    );
    return true;
  }
  if (open.length === 0 && (action.type === 'reply' || action.type === 'redo')) {
    const list = stepList(numbers);
    const capital = list.charAt(0).toUpperCase() + list.slice(1);
    turn.note(
      answer.say,
      action.type === 'redo' ? 'asked to redo the step a second time' : 'described a result the previews do not show',
      `Nothing was sent.${sawText} ${capital} ${live.length > 1 ? 'were' : 'was'} already redone, so do not try again. Reply now and tell the user plainly what the result shows and that it is not what they asked for, and offer another model or a different prompt.`,
    );
    return true;
  }
  return false;
}

export const planTool: ActionTool<'plan'> = (turn, say, action) => propose(turn, say, action.summary, action.steps, action.scenes, action.goal);
export const reviseTool: ActionTool<'revise'> = (turn, say, action) => revise(turn, say, action.summary, action.steps, action.goal);

/** A template's plan; its own steps may carry the cards of their models, the brain's may not. */
export function proposeTemplate(turn: AgentTurn, summary: string, steps: unknown[]): Promise<ToolOutcome & { shown?: boolean }> {
  return propose(turn, '', summary, steps, undefined, [], true);
}
