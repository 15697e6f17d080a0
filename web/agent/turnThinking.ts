// Asking the brain for one answer of a turn. A busy included agent is asked again once, one out of
// requests hands over to the person's own key, and an unusable answer is asked for again once.
import { failureText } from '../bridge/failureText';
import { readBrainAnswer, type BrainAnswer } from './brainAnswer';
import { BrainError, NoBrainError, TurnError } from './calls';
import { truncate } from './records';
import type { AgentTurn } from './turn';

export const BRAIN_WAIT_MS = 60_000;
/** The longest a busy included agent's retry-after is waited for. */
const BUSY_WAIT_MAX_S = 10;

/** One answer read into an action; an unusable first answer is asked again once, quoting why. */
export async function think(turn: AgentTurn, system: string, prompt: string, images: string[]): Promise<BrainAnswer> {
  const first = await complete(turn, system, prompt, images);
  try {
    return readBrainAnswer(first);
  } catch (failure) {
    const retry =
      `${prompt}\n\nYour last answer could not be used (${failureText(failure)}). It was:\n${truncate(first, 400)}\n` +
      'Answer again with exactly one JSON object shaped like {"say": "...", "action": {"type": "reply"}} and nothing else.';
    const second = await complete(turn, system, retry, images);
    try {
      return readBrainAnswer(second);
    } catch {
      throw new TurnError('malformed');
    }
  }
}

async function complete(turn: AgentTurn, system: string, prompt: string, images: string[]): Promise<string> {
  let retried = false;
  for (;;) {
    try {
      const work = turn.env.think(turn.tier, system, prompt, ...(images.length > 0 ? [images] : []));
      const thought = await turn.guard(BRAIN_WAIT_MS, work);
      turn.tag = thought.tag;
      return thought.text;
    } catch (failure) {
      if (failure instanceof TurnError && (failure.kind === 'stopped' || failure.kind === 'timed_out')) throw failure;
      if (turn.tier === 'included' && failure instanceof BrainError) {
        if (failure.code === 'busy' && !retried) {
          retried = true;
          const seconds = Math.min(Math.max(failure.retryAfter ?? 3, 0), BUSY_WAIT_MAX_S);
          await turn.guard(BRAIN_WAIT_MS, new Promise<void>((resolve) => setTimeout(resolve, seconds * 1000)));
          continue;
        }
        if (failure.code === 'daily_limit' || failure.code === 'unavailable') {
          if (!turn.brain.provider) throw new NoBrainError(failure.code, failure.resetsAt ?? turn.brain.resets_at);
          turn.tier = 'key';
          continue;
        }
      }
      throw new TurnError('brain', failureText(failure));
    }
  }
}
