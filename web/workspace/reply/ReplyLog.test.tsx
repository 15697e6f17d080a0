import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import type { Message } from '../../core/records';
import { ReplyLog, useReplyLog } from './ReplyLog';

afterEach(cleanup);

const message = (id: string, role: string, content: string, more: Partial<Message> = {}): Message => ({
  id,
  project_id: 'p1',
  role,
  content,
  plan_json: null,
  created_at: '',
  meta_json: null,
  ...more,
});

// The records tell the watch what they show; the log draws what it gathered.
function renderLog() {
  const hook = renderHook(() => useReplyLog());
  const show = (messages: readonly Message[]) => act(() => hook.result.current.watch.shown?.(messages));
  const prime = (projectId: string, history: readonly Message[]) => act(() => hook.result.current.watch.loaded?.(projectId, history));
  const view = render(<ReplyLog entries={hook.result.current.entries} />);
  const logged = () => {
    view.rerender(<ReplyLog entries={hook.result.current.entries} />);
    return [...screen.getByRole('log', { name: 'Agent replies' }).querySelectorAll('p')].map((p) => p.textContent);
  };
  return { show, prime, logged };
}

test('only replies that arrive after the history are logged, each once, as soon as they have text', () => {
  const history = [message('u1', 'user', 'Make a poster'), message('a1', 'assistant', 'Here is the old plan.')];
  const { show, prime, logged } = renderLog();
  show([]);
  // Before its history is primed a project logs nothing.
  show(history);
  prime('p1', history);
  show([...history]);
  expect(logged()).toEqual([]);

  const plan = JSON.stringify({ summary: 'A poster in two steps', steps: [] });
  const pending = message('a2', 'assistant', '');
  show([...history, message('u2', 'user', 'Again'), pending]);
  expect(logged()).toEqual([]);
  const next = [...history, message('u2', 'user', 'Again'), { ...pending, plan_json: plan }];
  show(next);
  show([...next, message('a3', 'assistant', ' Done. ')]);
  // A repeated render or a reload of the same list adds nothing.
  show([...next, message('a3', 'assistant', 'Done, edited')]);
  expect(logged()).toEqual(['A poster in two steps', 'Done.']);

  // Another project's history is primed on its own.
  const other = [message('b1', 'assistant', 'Old reply elsewhere', { project_id: 'p2' })];
  prime('p2', other);
  show(other);
  expect(logged()).toEqual(['A poster in two steps', 'Done.']);
});
