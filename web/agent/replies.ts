// The tools that answer or pause the conversation and the one that picks between results: a reply
// (which first sees a running job through and its goal checked), a question to the person, and the
// choice of a step's current version; also how the brain's references name nodes.
import type { Node } from '../bridge/records';
import { newRecordId } from '../bridge/shaping';
import type { AgentAction } from './brainAnswer';
import { currentOutput, nextStepIndex, outdatedSteps, previousVersion, restoreMatchingVersions, stepVersions, syncOutputs, type PlanState } from './planState';
import { truncate, type AgentQuestion, type AskOption } from './records';
import { CHECK_ROUNDS, checkText } from './resultChecks';
import { ASK_FILE_KINDS, CREDITS_SUGGESTION, stepList } from './texts';
import type { AgentTurn } from './turn';
import type { ActionTool, ToolOutcome } from './turnTools';

const NOT_ENDED: ToolOutcome = { end: false };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// References.

/** The node a reference names: A{n} a turn file, S{n} a step's current version, S{n}.{v} one version, else a version's id. */
export function nodeOfRef(turn: AgentTurn, reference: string): string | null {
  const text = reference.trim();
  const state = turn.plan();
  const step = /^[sS](\d+)(?:\.(\d+))?$/.exec(text);
  if (step) {
    const target = state?.plan.steps[Number(step[1]) - 1];
    if (!state || !target) return null;
    if (step[2] === undefined) return currentOutput(state, target.id)?.id ?? null;
    return stepVersions(state, target.id)[Number(step[2]) - 1]?.id ?? null;
  }
  const file = /^[aA](\d+)$/.exec(text);
  if (file) return turn.turn.refs[Number(file[1]) - 1]?.node_id ?? null;
  return knownNode(turn, text)?.id ?? null;
}

export function knownNode(turn: AgentTurn, nodeId: string): Node | null {
  const state = turn.plan();
  if (!state) return null;
  for (const list of Object.values(state.versions)) {
    const found = list.find((node) => node.id === nodeId);
    if (found) return found;
  }
  return null;
}

// reply.

function creditsGone(turn: AgentTurn): boolean {
  return turn.spending.short || (turn.spending.credits !== null && turn.spending.credits.balance <= 0);
}

async function plainReply(turn: AgentTurn, say: string, suggestions: readonly string[]): Promise<ToolOutcome> {
  const gone = creditsGone(turn);
  const kept = gone ? suggestions.filter((text) => !CREDITS_SUGGESTION.test(text)) : [...suggestions];
  turn.announce('message', await turn.save('reply', say, null, { suggestions: kept, credits: gone }));
  return { end: true, status: 'done' };
}

async function finishJob(turn: AgentTurn, state: PlanState, say: string, suggestions: readonly string[]): Promise<ToolOutcome | null> {
  const steps = state.plan.steps;
  const last = steps[steps.length - 1];
  const final = last ? currentOutput(state, last.id) : null;
  const forced = turn.fixes.mustReply;
  if (!forced && (state.plan.goal?.length ?? 0) > 0 && final && final.id !== turn.checkedNode && turn.checkRounds < CHECK_ROUNDS) {
    turn.checkRounds++;
    turn.checkedNode = final.id;
    turn.checkPending = true;
    turn.checkNudged = false;
    turn.note(say, 'was about to finish', await checkText(turn, final, steps.length));
    return null;
  }
  if (!forced && turn.checkPending && !turn.checkNudged) {
    turn.checkNudged = true;
    turn.note(
      say,
      'replied without checking the goal',
      'Nothing was sent. Give "checks" for every goal line first, each with its evidence, together with your action.',
    );
    return null;
  }
  const unmet = turn.lastChecks.filter((check) => !check.met);
  if (!forced && unmet.length > 0 && turn.checkRounds < CHECK_ROUNDS && !turn.checkNudged) {
    turn.checkNudged = true;
    const goals = unmet.map((check) => `"${truncate(check.goal, 80)}"`).join(', ');
    turn.note(
      say,
      'was about to finish with a goal not met',
      `Nothing was sent. Not met: ${goals}. Fix it now with redo_step or revise_plan if it can be fixed; only if it cannot, reply and tell the user plainly which part is not met and why.`,
    );
    return null;
  }
  state.job!.status = 'done';
  const message = await turn.save('done', say, null, { suggestions: [...suggestions], final_node_id: final?.id ?? null, checks: turn.lastChecks });
  turn.announce('message', message);
  await turn.syncPlan();
  return { end: true, status: 'done' };
}

export async function reply(turn: AgentTurn, say: string, suggestions: readonly string[]): Promise<ToolOutcome> {
  const state = turn.plan();
  if (state?.job && turn.jobTurn && state.job.status === 'running') {
    const open = nextStepIndex(state);
    if (open < 0) return (await finishJob(turn, state, say, suggestions)) ?? NOT_ENDED;
    if (!turn.fixes.mustReply && turn.runs.failures === 0 && turn.nudges === 0 && !turn.spending.short) {
      turn.nudges = 1;
      const step = state.plan.steps[open]!;
      turn.note(
        say,
        'tried to reply before the job was finished',
        `Nothing was sent. Step ${open + 1} (${step.title}) still has to run: call run_step for it now. Reply only when every step is finished or something stops you, and use ask_user when you need something from the user.`,
      );
      return NOT_ENDED;
    }
  }
  return plainReply(turn, say, suggestions);
}

// ask_user.

const textOf = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');

function readOptions(turn: AgentTurn, options: readonly unknown[]): AskOption[] {
  const read: AskOption[] = [];
  for (const option of options) {
    let label = '';
    let value = '';
    let ref = '';
    if (typeof option === 'string') label = option.trim();
    else if (option && typeof option === 'object' && !Array.isArray(option)) {
      const item = option as Record<string, unknown>;
      ref = textOf(item.node) || textOf(item.node_id) || textOf(item.ref);
      value = textOf(item.value);
      label = textOf(item.label) || textOf(item.title) || textOf(item.text);
    }
    if (!label) label = value || (ref ? `Version ${read.length + 1}` : '');
    if (!label) continue;
    const entry: AskOption = { label: truncate(label, 80), value: truncate(value || label, 80) };
    const nodeId = ref ? nodeOfRef(turn, ref) : null;
    if (nodeId) entry.node_id = nodeId;
    if (read.some((earlier) => earlier.value === entry.value)) continue;
    read.push(entry);
  }
  return read;
}

function acceptedKinds(kinds: readonly string[]): string[] {
  const accepted: string[] = [];
  for (const kind of kinds) {
    const lower = kind.trim().toLowerCase();
    const mapped = lower === '3d model' || lower === 'model' ? '3d' : lower;
    if ((ASK_FILE_KINDS as readonly string[]).includes(mapped) && !accepted.includes(mapped)) accepted.push(mapped);
  }
  return accepted;
}

export async function ask(turn: AgentTurn, say: string, action: Extract<AgentAction, { type: 'ask' }>): Promise<ToolOutcome> {
  const given = action.kind === 'file' ? 'files' : action.kind;
  const kind = ['choice', 'text', 'files'].includes(given) ? given : action.options.length > 0 ? 'choice' : action.accept.length > 0 ? 'files' : 'text';
  const question: AgentQuestion = { id: newRecordId(), kind, question: action.question, status: 'pending' };
  if (kind === 'choice') {
    const options = readOptions(turn, action.options);
    if (options.length < 2 || options.length > 6) {
      turn.note(
        say,
        'asked the user a question',
        `Nothing was asked: a choice takes 2 to 6 options and this one had ${options.length}. Ask again with the right options, or decide yourself.`,
      );
      return NOT_ENDED;
    }
    question.options = options;
  }
  if (kind === 'files') {
    const accept = acceptedKinds(action.accept);
    if (accept.length > 0) question.accept = accept;
    question.multiple = action.multiple || accept.length > 1;
  }
  const content = say && say !== action.question ? say : action.question;
  const message = await turn.save('ask', content, null, { ask: question, plan_message_id: turn.plan()?.messageId ?? null });
  turn.announce('ask', message);
  return { end: true, status: 'awaiting_input' };
}

// select_output and the pick of an answer.

/** Makes a version current, re-points later steps and says which steps moved back and which are out of date. */
function adoptVersion(state: PlanState, stepId: string, nodeId: string): { restored: number[]; outdated: number[] } {
  state.current[stepId] = nodeId;
  const switched = restoreMatchingVersions(state);
  syncOutputs(state);
  const numbers = (ids: Iterable<string>) => {
    const set = new Set(ids);
    return state.plan.steps.flatMap((step, index) => (set.has(step.id) ? [index + 1] : []));
  };
  return { restored: numbers(switched), outdated: numbers(outdatedSteps(state)) };
}

export async function select(turn: AgentTurn, say: string, stepNumber: number, version: number | null): Promise<ToolOutcome> {
  const what = `asked to select a version of step ${stepNumber}`;
  const state = turn.plan();
  if (!state) {
    turn.note(say, what, 'There is no plan yet.');
    return NOT_ENDED;
  }
  const steps = state.plan.steps;
  const n = stepNumber === 0 && steps.length === 1 ? 1 : stepNumber;
  const step = steps[n - 1];
  if (!step) {
    turn.note(say, what, `The latest plan has ${steps.length} steps; name one of them with "step".`);
    return NOT_ENDED;
  }
  const versions = stepVersions(state, step.id);
  if (versions.length === 0) {
    turn.note(say, what, `Step ${n} (${step.title}) has not been run yet, so it has no versions.`);
    return NOT_ENDED;
  }
  let chosen: Node | null;
  if (version === -1) chosen = previousVersion(state, step.id);
  else if (version === 0) chosen = null;
  else if (version !== null && version >= 1 && version <= versions.length) chosen = versions[version - 1]!;
  else {
    const k = versions.length;
    turn.note(say, what, `Step ${n} has ${plural(k, 'version')} (S${n}.1 to S${n}.${k}). Give "version" as one of those numbers, or "previous".`);
    return NOT_ENDED;
  }
  const v = chosen ? versions.indexOf(chosen) + 1 : 0;
  const { restored, outdated } = adoptVersion(state, step.id, chosen?.id ?? '');
  const label = chosen ? `Using version ${v} of step ${n} · ${step.title}` : `Set step ${n} · ${step.title} back to not run`;
  turn.toolEvent('select_output', label, step.id);
  await turn.syncPlan();
  let text = chosen ? `Step ${n} now uses S${n}.${v}.` : `Step ${n} has no current version now: it reads as not run.`;
  if (restored.length > 0) text += ` Back on the version made from it, at no cost: ${stepList(restored)}.`;
  if (outdated.length > 0) {
    text += ` Out of date now: ${stepList(outdated)}; run ${outdated.length > 1 ? 'them' : 'it'} again with run_step if the user wants the result brought up to date.`;
  } else if (chosen) text += ' Nothing is out of date.';
  turn.toolDone({ tool: 'select_output', label, summary: outdated.length > 0 ? `${stepList(outdated)} out of date` : 'up to date', ok: true }, step.id);
  if (say && outdated.length === 0 && !turn.inJob()) {
    turn.announce('message', await turn.save('reply', say, null));
    return { end: true, status: 'done' };
  }
  turn.note(say, chosen ? `selected version ${v} of step ${n} (${step.title})` : `selected no version of step ${n} (${step.title})`, text);
  return NOT_ENDED;
}

export async function applyPick(turn: AgentTurn): Promise<void> {
  const start = turn.turn.start;
  const nodeId = start.kind === 'answer' ? start.picked?.node_id : undefined;
  const state = turn.plan();
  if (!nodeId || !state) return;
  const index = state.plan.steps.findIndex((step) => stepVersions(state, step.id).some((node) => node.id === nodeId));
  if (index < 0) return;
  const step = state.plan.steps[index]!;
  if (currentOutput(state, step.id)?.id !== nodeId) {
    adoptVersion(state, step.id, nodeId);
    await turn.syncPlan();
  }
  const v = stepVersions(state, step.id).findIndex((node) => node.id === nodeId) + 1;
  turn.info(`The user picked S${index + 1}.${v}, so it is now the current version of step ${index + 1} (${step.title}).`);
}

/** The reply action: what a turn ends with. */
export const replyTool: ActionTool<'reply'> = (turn, say, action) => reply(turn, say, action.suggestions);
export const askTool: ActionTool<'ask'> = (turn, say, action) => ask(turn, say, action);
export const selectTool: ActionTool<'select'> = (turn, say, action) => select(turn, say, action.step, action.version);
