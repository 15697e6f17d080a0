import { useState } from 'react';
import type { Message } from '../../core/records';
import { readMeta, readPlan } from '../agentRecords';
import type { MessageWatch } from '../useProjectRecords';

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
 * Picks the assistant replies that arrive while a project is open, each once, out of the messages
 * the records show. The history a project opens with is known before it is shown and never read
 * out, and so are older pages; a reply is logged as soon as it has some text.
 */
export function replyWatch(logged: (fresh: LoggedReply[]) => void): MessageWatch {
  const known = new Set<string>();
  const primed = new Set<string>();
  return {
    loaded: (projectId, history) => {
      if (primed.has(projectId)) return;
      primed.add(projectId);
      for (const message of history) known.add(message.id);
    },
    older: (history) => {
      for (const message of history) known.add(message.id);
    },
    shown: (messages) => {
      const fresh: LoggedReply[] = [];
      for (const message of messages) {
        if (message.role !== 'assistant' || known.has(message.id) || !primed.has(message.project_id)) continue;
        const text = replyText(message);
        if (text === '') continue;
        known.add(message.id);
        fresh.push({ id: message.id, text });
      }
      if (fresh.length > 0) logged(fresh);
    },
  };
}

/** The replies to read out, and the watch that gathers them for the project records. */
export function useReplyLog(): { entries: readonly LoggedReply[]; watch: MessageWatch } {
  const [entries, setEntries] = useState<LoggedReply[]>([]);
  const [watch] = useState(() => replyWatch((fresh) => setEntries((list) => [...list, ...fresh].slice(-KEPT))));
  return { entries, watch };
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
