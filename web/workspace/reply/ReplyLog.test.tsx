import { cleanup, render, screen } from '@testing-library/react';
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

let prime: (projectId: string, history: readonly Message[]) => void = () => undefined;
function Chat({ messages }: { messages: readonly Message[] }) {
  const log = useReplyLog(messages);
  prime = log.prime;
  return <ReplyLog entries={log.entries} />;
}

const logged = () => [...screen.getByRole('log', { name: 'Agent replies' }).querySelectorAll('p')].map((p) => p.textContent);

test('only replies that arrive after the history are logged, each once, as soon as they have text', () => {
  const history = [message('u1', 'user', 'Make a poster'), message('a1', 'assistant', 'Here is the old plan.')];
  const view = render(<Chat messages={[]} />);
  // Before its history is primed a project logs nothing.
  view.rerender(<Chat messages={history} />);
  prime('p1', history);
  view.rerender(<Chat messages={[...history]} />);
  expect(logged()).toEqual([]);

  const plan = JSON.stringify({ summary: 'A poster in two steps', steps: [] });
  const pending = message('a2', 'assistant', '');
  view.rerender(<Chat messages={[...history, message('u2', 'user', 'Again'), pending]} />);
  expect(logged()).toEqual([]);
  const next = [...history, message('u2', 'user', 'Again'), { ...pending, plan_json: plan }];
  view.rerender(<Chat messages={next} />);
  view.rerender(<Chat messages={[...next, message('a3', 'assistant', ' Done. ')]} />);
  // A repeated render or a reload of the same list adds nothing.
  view.rerender(<Chat messages={[...next, message('a3', 'assistant', 'Done, edited')]} />);
  expect(logged()).toEqual(['A poster in two steps', 'Done.']);

  // Another project's history is primed on its own.
  const other = [message('b1', 'assistant', 'Old reply elsewhere', { project_id: 'p2' })];
  prime('p2', other);
  view.rerender(<Chat messages={other} />);
  expect(logged()).toEqual(['A poster in two steps', 'Done.']);
});
