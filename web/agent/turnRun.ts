// The course of one turn, from a request of the user to the moment the agent waits again. The
// opening hands approved runs, jobs, picks and templates to the tools; then rounds ask the brain for
// one action each and hand it to a tool. Every ending saves one message (a tool's own ending saves
// its own) and emits exactly one final "done" event.
import { hostLost } from '../bridge/hostLink';
import type { TurnEndStatus } from '../core/records';
import type { AgentAction, BrainAnswer } from './brainAnswer';
import { NoBrainError, TurnError } from './calls';
import { currentOutput, nextStepIndex, type PlanState } from './planState';
import { goalCheck, truncate, type GoalCheck, type MessageMeta } from './records';
import { GENERIC_FAILURE, RESUME_PHRASE, greetingSuggestions } from './texts';
import { now, type AgentTurn } from './turn';
import { fullPrompt } from './turnPrompt';
import {
  CAPPED_TEXT,
  GREETING,
  JOB_CAPPED_TEXT,
  JOB_TIME_TEXT,
  MALFORMED_TEXT,
  NO_MORE_FIXES,
  REPEATED,
  STOPPED_TEXT,
  TEMPLATE_FAILED_TEXT,
  TIMED_OUT_TEXT,
  TURN_TIME_TEXT,
  brainFailureText,
  connectText,
  jobDoneText,
  noSuchToolText,
  stuckText,
  toolName,
  unfinishedStepText,
} from './turnTexts';
import { think } from './turnThinking';
import { learnFacts } from './turnFacts';
import type { ActionTool, ToolOutcome } from './turnTools';

export const ROUNDS = 8;
export const JOB_ROUNDS = 24;
/** Actions that, asked for twice in a row, are not done again. */
const NOT_REPEATED: ReadonlyArray<AgentAction['type']> = ['search', 'inspect', 'select', 'revise'];

export async function runTurn(turn: AgentTurn): Promise<TurnEndStatus> {
  await Promise.all([learnFacts(turn), turn.spending.read(false).catch(() => undefined)]);
  let opened: TurnEndStatus | 'rounds' | 'without_brain';
  try {
    opened = await open(turn);
  } catch (failure) {
    return endFor(turn, failure);
  }
  if (opened === 'without_brain') return runWithoutBrain(turn);
  if (opened !== 'rounds') return opened;
  if (turn.tier === 'none') return noBrain(turn, turn.brain.reason ?? 'offline', turn.brain.resets_at);
  return rounds(turn);
}

/** The turn's opening: an approved run, a job, a pick or a template go to the tools before any round. */
async function open(turn: AgentTurn): Promise<TurnEndStatus | 'rounds' | 'without_brain'> {
  const start = turn.turn.start;
  const noBrain = turn.tier === 'none';
  const tools = turn.tools.opening;
  if (start.kind === 'approved') {
    const state = turn.plan();
    const inPlan = state?.plan.steps.some((step) => step.id === start.approval.step_id) ?? false;
    if (inPlan && state?.job) await turn.activate();
    try {
      const outcome = await tools.execute(turn);
      if (outcome.end) return finish(turn, outcome.status);
    } catch (failure) {
      if (isStop(failure)) throw failure;
    }
    if (noBrain) return inPlan && state?.job ? 'without_brain' : finish(turn, 'done');
    return 'rounds';
  }
  if (start.kind === 'job' || asksToResume(turn)) {
    if (!(start.kind === 'job' && !start.resumed)) turn.resumed = true;
    await turn.activate();
    if (noBrain) return 'without_brain';
    const outcome = await tools.advance(turn);
    if (outcome.end) return finish(turn, outcome.status);
    return 'rounds';
  }
  if (start.kind === 'answer') {
    if (turn.plan()?.job?.status === 'waiting') await turn.activate();
    await tools.applyPick(turn);
    return 'rounds';
  }
  if (start.kind === 'template') {
    const outcome = await tools.propose(turn, start.summary, start.steps);
    if (outcome.end) return finish(turn, outcome.status);
    if (!outcome.shown) return fail(turn, turn.lastResult || TEMPLATE_FAILED_TEXT);
    return 'rounds';
  }
  return 'rounds';
}

/** Whether the user message asks to go on with a stopped or paused job. */
function asksToResume(turn: AgentTurn): boolean {
  const start = turn.turn.start;
  if (start.kind !== 'user' || turn.turn.attached > 0) return false;
  const state = turn.plan();
  if (!state?.job || (state.job.status !== 'stopped' && state.job.status !== 'paused')) return false;
  return nextStepIndex(state) >= 0 && RESUME_PHRASE.test(start.text.trim());
}

async function rounds(turn: AgentTurn): Promise<TurnEndStatus> {
  for (let round = 0; round < (turn.jobTurn ? JOB_ROUNDS : ROUNDS); round++) {
    if (turn.cancel.isCancelled()) return stopped(turn);
    if (now() >= turn.deadline()) return fail(turn, turn.jobTurn ? JOB_TIME_TEXT : TURN_TIME_TEXT);
    turn.drainInbox();
    turn.emit({ ...turn.event('thinking'), label: 'Thinking' });
    const [system, prompt] = fullPrompt(turn);
    const images = turn.images;
    const shown = turn.shown;
    turn.images = [];
    turn.imagesNote = '';
    turn.fileNote = '';
    turn.shown = null;
    let answer: BrainAnswer;
    try {
      answer = await think(turn, system, prompt, images);
    } catch (failure) {
      return thinkingFailed(turn, failure);
    }
    let { say, action } = answer;
    if (turn.smallTalk && action.type !== 'reply' && action.type !== 'unknown') {
      if (!say && action.type === 'ask') say = action.question;
      if (!say) say = GREETING;
      action = { type: 'reply', suggestions: greetingSuggestions(turn.turn.providers.map((name) => name.toLowerCase())) };
    }
    if (answer.gap && !turn.gap) turn.gap = answer.gap;
    if (answer.checks) {
      turn.lastChecks = resolveChecks(turn.plan(), answer.checks);
      turn.checkPending = false;
    }
    if (shown) {
      if (answer.fits !== false) turn.unfit = null;
      else if (turn.tools.opening.misfit(turn, answer, shown)) continue;
    }
    if (turn.fixes.circling(say, action, turn.checkRounds > 0)) {
      if (!turn.fixes.stopNoted) {
        turn.fixes.stopNoted = true;
        turn.note(say, 'tried yet another fix', NO_MORE_FIXES);
        continue;
      }
      say = stuckText(turn.lastChecks);
      action = { type: 'reply', suggestions: [] };
    }
    const written = JSON.stringify(action);
    if (written === turn.lastAction && NOT_REPEATED.includes(action.type)) {
      turn.note(say, 'asked for the same thing again', REPEATED);
      continue;
    }
    turn.lastAction = written;
    let outcome: ToolOutcome;
    try {
      outcome = await act(turn, say, action);
    } catch (failure) {
      return endFor(turn, failure);
    }
    if (outcome.end) {
      if (outcome.status === 'done' && turn.drainInbox()) continue;
      return finish(turn, outcome.status);
    }
  }
  turn.announce('message', await turn.save('reply', turn.jobTurn ? JOB_CAPPED_TEXT : CAPPED_TEXT, null));
  return finish(turn, 'capped');
}

/** Hands the action to its tool; one the turn has no tool for is noted for the brain. */
function act(turn: AgentTurn, say: string, action: AgentAction): Promise<ToolOutcome> {
  if (action.type !== 'unknown') {
    const tool = turn.tools.actions[action.type] as ActionTool | undefined;
    if (tool) return tool(turn, say, action);
  }
  const name = toolName(action);
  turn.note(say, `"${name}"`, noSuchToolText(name));
  return Promise.resolve({ end: false });
}

function thinkingFailed(turn: AgentTurn, failure: unknown): Promise<TurnEndStatus> {
  if (failure instanceof NoBrainError) return noBrain(turn, failure.reason, failure.resetsAt);
  if (failure instanceof TurnError) {
    if (failure.kind === 'stopped') return stopped(turn);
    if (failure.kind === 'timed_out') return fail(turn, TIMED_OUT_TEXT);
    if (failure.kind === 'brain') return fail(turn, brainFailureText(failure.detail, turn.tier, turn.brain.provider));
    if (failure.kind === 'malformed') return fail(turn, MALFORMED_TEXT);
  }
  return fail(turn, GENERIC_FAILURE);
}

/** The job run without a brain: each step that needs a run, until none does. */
async function runWithoutBrain(turn: AgentTurn): Promise<TurnEndStatus> {
  for (;;) {
    if (turn.cancel.isCancelled()) return stopped(turn);
    const state = turn.plan();
    if (!state?.job) return noBrain(turn, turn.brain.reason ?? 'offline', turn.brain.resets_at);
    if (now() >= turn.deadline()) return fail(turn, JOB_TIME_TEXT);
    const index = nextStepIndex(state);
    if (index < 0) {
      state.job.status = 'done';
      const last = state.plan.steps[state.plan.steps.length - 1];
      const result = last ? currentOutput(state, last.id) : null;
      turn.announce('message', await turn.save('done', jobDoneText(result), null, { final_node_id: result?.id ?? null }));
      await turn.syncPlan();
      return finish(turn, 'done');
    }
    let outcome: Awaited<ReturnType<AgentTurn['tools']['opening']['runJobStep']>>;
    try {
      outcome = await turn.tools.opening.runJobStep(turn, index);
    } catch (failure) {
      return endFor(turn, failure);
    }
    if (outcome.end) return finish(turn, outcome.status);
    if (outcome.failed) return fail(turn, truncate(turn.runs.lastFailure, 300));
    if (!outcome.ran) return fail(turn, unfinishedStepText(index + 1, state.plan.steps[index]!.title, truncate(turn.lastResult, 240)));
  }
}

// Endings.

/** The one "done" event; a running job of this turn is left waiting, stopped or paused. */
async function finish(turn: AgentTurn, status: TurnEndStatus): Promise<TurnEndStatus> {
  const state = turn.plan();
  if (state?.job && turn.jobTurn && state.job.status === 'running') {
    state.job.status = status === 'awaiting_input' ? 'waiting' : status === 'stopped' ? 'stopped' : 'paused';
    await turn.syncPlan();
  }
  turn.emit({ ...turn.event('done'), status });
  return status;
}

async function stopped(turn: AgentTurn): Promise<TurnEndStatus> {
  turn.announce('message', await turn.save('notice', STOPPED_TEXT, null));
  return finish(turn, 'stopped');
}

async function fail(turn: AgentTurn, text: string): Promise<TurnEndStatus> {
  // With the program gone, its page says so once; a failure it caused adds nothing to the chat.
  if (hostLost()) return finish(turn, 'failed');
  turn.announce('error', await turn.save('error', text, null));
  return finish(turn, 'failed');
}

async function noBrain(turn: AgentTurn, reason: string | null, resetsAt: string | null): Promise<TurnEndStatus> {
  if (hostLost()) return finish(turn, 'no_brain');
  const why = reason ?? 'offline';
  const meta: Partial<MessageMeta> = { reason: why, ...(why === 'daily_limit' ? { resets_at: resetsAt } : {}) };
  turn.announce('message', await turn.save('connect', connectText(why), null, meta));
  return finish(turn, 'no_brain');
}

/** Ends the turn for a failure: a stop reads as stopped, anything else as the generic failure. */
function endFor(turn: AgentTurn, failure: unknown): Promise<TurnEndStatus> {
  if (isStop(failure) || turn.cancel.isCancelled()) return stopped(turn);
  return fail(turn, GENERIC_FAILURE);
}

function isStop(failure: unknown): boolean {
  return failure instanceof TurnError && failure.kind === 'stopped';
}

function resolveChecks(state: PlanState | null, checks: NonNullable<BrainAnswer['checks']>): GoalCheck[] {
  const goal = state?.plan.goal ?? [];
  return checks.map((check) => goalCheck(goal, check.goal, check.met, check.evidence));
}
