import { useCallback, useEffect, useRef, useState } from 'react';
import type { Message } from '../../core/records';
import { readMeta, readPlan } from '../agentRecords';

export interface LoggedReply {
  id: string;
  text: string;
}

// A screen reader reads each addition once; older lines only need to stay long enough to be read.
const KEPT = 3;

/** What a reply says aloud: its text, else its plan's summary, else its question. */
export function replyText(message: Message): string {
  if (message.content.trim() !== '') return message.content.trim();
  return readPlan(message)?.summary?.trim() || readMeta(message).ask?.question?.trim() || '';
}

/**
 * The assistant replies that arrived while a project was open, each once. The history a project
 * opens with is primed first and never read out; a reply is logged as soon as it has some text.
 */
export function useReplyLog(messages: readonly Message[]) {
  const [entries, setEntries] = useState<LoggedReply[]>([]);
  const known = useRef(new Set<string>());
  const primed = useRef(new Set<string>());

  const prime = useCallback((projectId: string, history: readonly Message[]) => {
    if (primed.current.has(projectId)) return;
    primed.current.add(projectId);
    for (const message of history) known.current.add(message.id);
  }, []);

  useEffect(() => {
    const fresh: LoggedReply[] = [];
    for (const message of messages) {
      if (message.role !== 'assistant' || known.current.has(message.id) || !primed.current.has(message.project_id)) continue;
      const text = replyText(message);
      if (text === '') continue;
      known.current.add(message.id);
      fresh.push({ id: message.id, text });
    }
    if (fresh.length > 0) setEntries((list) => [...list, ...fresh].slice(-KEPT));
  }, [messages]);

  // Older messages read as the chat scrolls up were there before the page: never read out.
  const remember = useCallback((history: readonly Message[]) => {
    for (const message of history) known.current.add(message.id);
  }, []);

  return { entries, prime, remember };
}

/** The polite log beside the live status: new replies, read once. */
export function ReplyLog({ entries }: { entries: readonly LoggedReply[] }) {
  return (
    <div className="sr-only" role="log" aria-live="polite" aria-label="Agent replies">
      {entries.map((entry) => (
        <p key={entry.id}>{entry.text}</p>
      ))}
    </div>
  );
}
