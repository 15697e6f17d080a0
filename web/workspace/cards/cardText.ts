// Texts of the chat cards that depend on the message's records rather than on the view.
import { kindLabel } from '../../core/marks/KindIcon';
import { askOptions, type AgentQuestion } from '../agentRecords';

export interface LimitNotice {
  title: string;
  text: string;
}

/** The local time a reset comes at, or null when it is unknown or already past. */
export function resetTimeText(resetsAt: string | null | undefined, now: number = Date.now()): string | null {
  if (!resetsAt) return null;
  const at = Date.parse(resetsAt);
  if (Number.isNaN(at) || at <= now) return null;
  return new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

/** What the connect card says when the agent cannot think, by the message's reason. */
export function limitNotice(reason: string | null | undefined, resetsAt: string | null | undefined, now: number = Date.now()): LimitNotice {
  if (reason === 'daily_limit') {
    const time = resetTimeText(resetsAt, now);
    return {
      title: "Today's included requests are used up",
      text: `You've used today's included agent requests.${time ? ` They come back at ${time}.` : ''} Connect a fal or Replicate key to keep going now.`,
    };
  }
  if (reason === 'unavailable') {
    return {
      title: 'The included agent is paused',
      text: 'The included agent is paused right now. Connect a fal or Replicate key to keep working, or try again in a little while.',
    };
  }
  return { title: 'The agent needs a key', text: 'Connect fal or Replicate so the agent can think.' };
}

/** The label of the option the answer names, or the answer text itself. */
export function answerLabel(ask: Pick<AgentQuestion, 'answer' | 'options'>): string {
  const answer = ask.answer ?? '';
  const option = askOptions(ask).find((entry) => entry.value === answer || entry.label === answer);
  return option ? option.label : answer;
}

const plural = (word: string) => (word === 'audio' ? 'audio' : word === 'video' ? 'videos' : `${word}s`);
const single = (word: string) => (word === 'audio' ? 'an audio file' : word === 'image' ? 'an image' : `a ${word}`);

/** How a files question names what it takes: "an image or a video", "images or videos", "a file". */
export function acceptPhrase(accept: readonly string[] | null | undefined, multiple: boolean): string {
  const words = (accept ?? []).map((kind) => kindLabel(kind).toLowerCase()).filter((word) => word !== 'file');
  if (words.length === 0) return multiple ? 'files' : 'a file';
  return words.map(multiple ? plural : single).join(' or ');
}
