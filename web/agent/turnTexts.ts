// What a turn says by itself rather than through the brain: its endings, the connect card, and the
// notes it writes on the pad when an answer cannot be acted on as given.
import type { Node } from '../bridge/records';
import type { BrainState, BrainTier } from './brain';
import type { AgentAction } from './brainAnswer';
import { truncate, type GoalCheck } from './records';
import { kindPhrase } from './texts';

export const STOPPED_TEXT = 'Stopped.';
export const TURN_TIME_TEXT = 'That took longer than I allow for one message, so I stopped here. Try again, or ask for less at once.';
export const JOB_TIME_TEXT = "This job ran longer than I allow in one go, so I paused it here. Resume it and I'll carry on from the next step.";
export const TIMED_OUT_TEXT = 'The AI model took too long to answer. Try again in a moment.';
export const MALFORMED_TEXT = "I couldn't put a proper answer together just now; the model replied in a shape I can't use. Try again, or rephrase the request.";
export const CAPPED_TEXT = "I've gone as far as I can in one go. Tell me how you'd like to continue and I'll pick it up from here.";
export const JOB_CAPPED_TEXT = "I've gone as far as I can in one go. Resume the job and I'll carry on, or tell me how you'd like to continue.";
export const TEMPLATE_FAILED_TEXT = 'This template could not be planned with what was given. Check its files and try again.';
export const GREETING = 'Hi! What would you like to make today?';
export const NO_MORE_FIXES =
  'Not done: you have changed or redone steps enough times in this turn without getting it right, so no more fixes run now. Reply to the user: say plainly what is still not right, with the measurement, what you tried, and the choices they have (another model, a different file, or keeping what there is). Answer with reply.';
export const REPEATED = 'That was just done and its result is above. Do not repeat it: take the next step, or reply to the user.';

const TOOL_LIST = 'reply, inspect_file, search_models, inspect_model, propose_plan, run_step, redo_step, select_output, revise_plan or ask_user';

/** The names the brain knows the tools by. */
const TOOL_NAMES: Record<AgentAction['type'], string> = {
  reply: 'reply',
  search: 'search_models',
  inspect: 'inspect_model',
  look: 'inspect_file',
  plan: 'propose_plan',
  run: 'run_step',
  redo: 'redo_step',
  select: 'select_output',
  revise: 'revise_plan',
  ask: 'ask_user',
  unknown: 'unknown',
};

export function toolName(action: AgentAction): string {
  return action.type === 'unknown' ? action.name : TOOL_NAMES[action.type];
}

export function noSuchToolText(name: string): string {
  return `There is no tool called "${name}". Use ${TOOL_LIST}.`;
}

/** The connect card: why the agent cannot think, and what brings it back. */
export function connectText(reason: string): string {
  if (reason === 'daily_limit') return "You've used today's included agent requests. Connect a fal or Replicate key to keep going now.";
  if (reason === 'unavailable')
    return 'The included agent is paused right now. Connect a fal or Replicate key to keep working, or try again in a little while.';
  return 'Connect fal or Replicate so the agent can think.';
}

/** The error when the brain did not answer; on the person's own key it names their account. */
export function brainFailureText(detail: string, tier: BrainTier, provider: BrainState['provider']): string {
  const cut = truncate(detail, 180);
  if (tier === 'key' && provider) {
    return `I couldn't reach Gemini 2.5 Flash on your ${provider === 'fal' ? 'fal' : 'Replicate'} account (${cut}). Check the key under Providers, or try again.`;
  }
  return `The AI model didn't answer (${cut}). Try again in a moment.`;
}

/** The reply of a turn that kept fixing without getting it right, with the goals still not met. */
export function stuckText(checks: readonly GoalCheck[]): string {
  let text = "I couldn't get this right after several tries, so I've stopped here instead of spending more of your time or credits.";
  const unmet = checks.filter((check) => !check.met);
  if (unmet.length > 0) {
    text += ` Still not right: ${unmet.map((check) => `${truncate(check.goal, 80)} (${truncate(check.evidence, 100)})`).join('; ')}.`;
  }
  return `${text} Tell me how you'd like to go on: another model, a different file, or keeping what there is.`;
}

/** The reply of a job that finished without a brain, naming what its last step made. */
export function jobDoneText(result: Node | null): string {
  return result ? `Done. I made ${kindPhrase(1, result.output_kind ?? 'file')}.` : 'Done.';
}

/** Step n did not finish, and why. */
export function unfinishedStepText(n: number, title: string, why: string): string {
  return `Step ${n} (${title}) didn't finish. ${why}`;
}
