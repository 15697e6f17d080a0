// What the message list derives from the open project's messages.
import type { Message } from '../core/records';
import { askOptions, emptyMeta, readMeta, readPlan, type AgentPlan, type AgentQuestion, type MessageMeta } from './agentRecords';

export interface ParsedMessage {
  message: Message;
  plan: AgentPlan | null;
  meta: MessageMeta;
}

/** Meta kinds whose answers can be rated. */
export const FEEDBACK_KINDS: readonly string[] = ['reply', 'plan', 'done'];

// Messages are replaced, never changed in place: each is parsed once, and keeps the same parsed
// entry while the list around it changes (so a row drawn from it is not drawn again).
const parsedOf = new WeakMap<Message, ParsedMessage>();

export function parseMessages(messages: readonly Message[]): ParsedMessage[] {
  return messages.map((message) => {
    let entry = parsedOf.get(message);
    if (!entry) {
      entry = message.role === 'assistant' ? { message, plan: readPlan(message), meta: readMeta(message) } : { message, plan: null, meta: emptyMeta() };
      parsedOf.set(message, entry);
    }
    return entry;
  });
}

/** The newest question, when it still waits; an older pending one behind an answered one does not count. */
export function pendingQuestion(parsed: readonly ParsedMessage[]): { message: Message; ask: AgentQuestion } | null {
  for (let at = parsed.length - 1; at >= 0; at -= 1) {
    const { message, meta } = parsed[at]!;
    if (meta.ask) return meta.ask.status === 'pending' ? { message, ask: meta.ask } : null;
  }
  return null;
}

/** The plan step -> node choices of all messages, later messages winning. */
export function currentVersions(parsed: readonly ParsedMessage[]): Record<string, string | null> {
  const merged: Record<string, string | null> = {};
  for (const { meta } of parsed) Object.assign(merged, meta.current ?? {});
  return merged;
}

export function previousRequest(messages: readonly Message[], position: number): string | null {
  for (let at = position - 1; at >= 0; at -= 1) {
    if (messages[at]!.role === 'user') return messages[at]!.content;
  }
  return null;
}

/** The answer as the question shows it: the matching option's label, else the answer text. */
export function answerLabel(ask: AgentQuestion): string {
  const answer = ask.answer ?? '';
  const option = askOptions(ask).find((entry) => entry.value === answer || entry.label === answer);
  return option ? option.label : answer;
}

/** A user message that only repeats the answer of the question right before it is not shown. */
export function repeatsAnswer(parsed: readonly ParsedMessage[], position: number): boolean {
  const ask = parsed[position - 1]?.meta.ask;
  if (!ask || ask.status !== 'answered') return false;
  const content = parsed[position]!.message.content;
  return content === ask.answer || content === answerLabel(ask);
}
