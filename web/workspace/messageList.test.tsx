import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Message, Node } from '../core/records';
import { ChatContext, type ChatContextValue } from './chatContext';
import { message } from './fakeWorkspace';
import { MessageList, type MessageListProps } from './MessageList';
import { parseMessages } from './messageView';
import * as plan from './plan';
import type { PlanActions } from './plancard';
import { rowsToDraw, UNSIZED_VIEW_PX, viewFollowsRowsAbove, viewRect } from './windowedRows';

vi.mock('./plan', async (original) => {
  const real = await original<typeof import('./plan')>();
  // Called once each time a plan card draws: counts its renders.
  return { ...real, filmLabel: vi.fn(real.filmLabel) };
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const noop = () => undefined;
const actions = (): PlanActions => ({
  onRunPlan: noop,
  onStop: noop,
  onRun: noop,
  onPrepare: () => Promise.reject(new Error('unused')),
  onSelectVersion: noop,
  onSetModel: noop,
  onRedo: noop,
  onUseAsInput: noop,
  onSave: noop,
});

function props(messages: ReturnType<typeof message>[], more: Partial<MessageListProps> = {}): MessageListProps {
  const nodes: Node[] = [];
  return {
    parsed: parseMessages(messages),
    nodes,
    nodesById: new Map(),
    statuses: new Map(),
    activeStepId: null,
    queuedMessageIds: [],
    answerFiles: [],
    pendingQuestionId: null,
    visibleTurn: null,
    running: false,
    busy: false,
    brain: null,
    ...more,
  };
}

/** The rows' context as the workspace gives it: one actions object per message record. */
function chatContext(more: Partial<ChatContextValue> = {}): ChatContextValue {
  const made = new WeakMap<Message, PlanActions>();
  return {
    localAllowed: false,
    creditsBalance: null,
    email: null,
    preview: false,
    planActions: (planMessage) => {
      if (!made.has(planMessage)) made.set(planMessage, actions());
      return made.get(planMessage)!;
    },
    onExample: noop,
    onSend: noop,
    onConnect: noop,
    onHelpFailed: noop,
    onApprove: noop,
    onAnswer: noop,
    onChooseFiles: noop,
    onRemoveAnswerFile: noop,
    onSave: noop,
    onUseAsInput: noop,
    onHint: noop,
    ...more,
  };
}

/** The list inside a scroll container, as the workspace lays it out. */
const laidOut = (given: MessageListProps, context: ChatContextValue) => (
  <ChatContext value={context}>
    <div className="messages">
      <MessageList {...given} />
    </div>
  </ChatContext>
);
const show = (given: MessageListProps, context = chatContext()) => {
  const view = render(laidOut(given, context));
  return { rerender: (next: MessageListProps) => view.rerender(laidOut(next, context)) };
};

const places = () => [...document.querySelectorAll('.msg-row')].map((row) => Number(row.getAttribute('aria-posinset')));

describe('rows to draw', () => {
  test.each([
    ['the range and its overscan', { startIndex: 10, endIndex: 12, overscan: 2, count: 100 }, null, [8, 9, 10, 11, 12, 13, 14]],
    ['clipped at both ends', { startIndex: 0, endIndex: 2, overscan: 3, count: 4 }, null, [0, 1, 2, 3]],
    ['a focused row above, in order', { startIndex: 50, endIndex: 51, overscan: 1, count: 100 }, 3, [3, 49, 50, 51, 52]],
    ['a focused row below, in order', { startIndex: 50, endIndex: 51, overscan: 1, count: 100 }, 90, [49, 50, 51, 52, 90]],
    ['a focused row already drawn', { startIndex: 50, endIndex: 51, overscan: 1, count: 100 }, 51, [49, 50, 51, 52]],
    ['a focused row the list no longer has', { startIndex: 0, endIndex: 1, overscan: 0, count: 2 }, 7, [0, 1]],
  ])('%s', (_name, range, focused, drawn) => {
    expect(rowsToDraw(range, focused)).toEqual(drawn);
  });

  test('just after a jump, beyond the viewport only the rows drawn already, and the focused row', () => {
    const range = { startIndex: 10, endIndex: 12, overscan: 2, count: 100 };
    expect(rowsToDraw(range, null, (index) => index === 9 || index === 14)).toEqual([9, 10, 11, 12, 14]);
    expect(rowsToDraw(range, 40, () => false)).toEqual([10, 11, 12, 40]);
  });

  test('a list with no height of its own is given a screen, one with a height keeps it', () => {
    expect(viewRect({ width: 300, height: 0 })).toEqual({ width: 300, height: UNSIZED_VIEW_PX });
    expect(viewRect({ width: 300, height: 420 })).toEqual({ width: 300, height: 420 });
  });

  // The view's top at 1000; rows stand in flow, so one above it that changes height moves the rows in view.
  test.each([
    ['wholly above, measured again while the list scrolls up', 600, 400, true, 'backward', true],
    ['wholly above, measured again while it scrolls down', 600, 400, true, 'forward', true],
    ['wholly above, measured for the first time', 600, 400, false, 'backward', true],
    ['reaching into the view, measured again: its top stands', 900, 400, true, 'backward', false],
    ['reaching into the view, a guess until now', 900, 400, false, 'backward', true],
    ['in view', 1000, 400, false, null, false],
  ] as const)('the view follows a row that changes height: %s', (_name, start, size, measured, direction, follows) => {
    const list = { scrollOffset: 1000, scrollDirection: direction, itemSizeCache: new Map(measured ? [['row', size]] : []) };
    const item = { key: 'row', index: 3, start, size, end: start + size, lane: 0 };
    expect(viewFollowsRowsAbove(item, 25, list as unknown as Parameters<typeof viewFollowsRowsAbove>[2])).toBe(follows);
  });
});

describe('windowed chat', () => {
  test('a long chat draws a bounded run of rows from its top, in order, each telling its place in the whole', () => {
    const messages = Array.from({ length: 600 }, (_, i) => message('p', i % 2 ? 'assistant' : 'user', `line ${i}`, i % 2 ? { kind: 'reply' } : undefined));
    show(props(messages));
    const drawn = places();
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(60);
    expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => i + 1));
    expect(document.querySelector('.msg-row')?.getAttribute('aria-setsize')).toBe('600');
    expect(screen.getByRole('list').children.length).toBe(drawn.length);
  });

  test('a head held apart is drawn at the top, then a stand-in for the messages not read, hidden from assistive technology', () => {
    const line = (i: number) => message('p', i % 2 ? 'assistant' : 'user', `line ${i}`, i % 2 ? { kind: 'reply' } : undefined);
    const head = Array.from({ length: 4 }, (_, i) => line(i));
    const newest = Array.from({ length: 6 }, (_, i) => line(994 + i));
    const onNearGap = vi.fn();
    show(props(newest, { head, before: 994, onNearGap }));
    // Unsized, the list draws from its top: the head in its places, the stand-in as tall as its
    // messages, and (rows of the margin) the newest part after all messages before it.
    expect(places()).toEqual([1, 2, 3, 4, 995, 996, 997, 998, 999, 1000]);
    expect([...document.querySelectorAll('.msg-row .bubble')].map((bubble) => bubble.textContent)).toEqual([
      'line 0',
      'line 2',
      'line 994',
      'line 996',
      'line 998',
    ]);
    const standIn = document.querySelector('.row-stand-in');
    expect(standIn?.getAttribute('aria-hidden')).toBe('true');
    expect(standIn?.getAttribute('role')).toBeNull();
    expect(standIn?.querySelector<HTMLElement>('.msg-unread')?.style.height).toBe(`${990 * 200}px`);
    expect(document.querySelector('.msg-row')?.getAttribute('aria-setsize')).toBe('1000');
    // A list without a size of its own asks for nothing.
    expect(onNearGap).not.toHaveBeenCalled();
  });

  test('a repeated answer is no row; the rows left are counted without it', () => {
    const ask = message('p', 'assistant', 'Which size?', {
      kind: 'ask',
      ask: { id: 'q', kind: 'choice', question: 'Which size?', status: 'answered', answer: 'square', options: [{ label: 'Square', value: 'square' }] },
    });
    show(props([message('p', 'user', 'a poster'), ask, message('p', 'user', 'Square'), message('p', 'assistant', 'Done.', { kind: 'reply' })]));
    expect(places()).toEqual([1, 2, 3]);
    expect(document.querySelector('.msg-row')?.getAttribute('aria-setsize')).toBe('3');
    expect([...document.querySelectorAll('.bubble')].map((bubble) => bubble.textContent)).toEqual(['a poster']);
  });

  test('the row holding the focus stays drawn while the list scrolls far from it, and goes once the focus leaves', () => {
    const messages = Array.from({ length: 400 }, (_, i) => message('p', 'assistant', `answer ${i}`, { kind: i === 0 ? 'error' : 'reply' }));
    show(props(messages), chatContext({ onSend: vi.fn() }));
    const list = document.querySelector<HTMLElement>('.messages')!;
    let top = 0;
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => (top = value) });
    const help = screen.getByRole('button', { name: /help/i });
    act(() => help.focus());
    top = 40_000;
    fireEvent.scroll(list);
    expect(places()[0]).toBe(1);
    expect(places().length).toBeGreaterThan(2);
    expect(places()[1]).toBeGreaterThan(100);
    expect(document.activeElement).toBe(help);

    act(() => help.blur());
    fireEvent.scroll(list);
    expect(places()[0]).toBeGreaterThan(100);
  });
});

describe('memoised lists', () => {
  const stepNode = (id: string, stepId: string) =>
    ({
      id,
      project_id: 'p',
      title: id,
      kind: 'generation',
      status: 'done',
      output_path: null,
      output_kind: 'text',
      error: null,
      params_json: JSON.stringify({ step_id: stepId }),
      input_node_ids: [],
    }) as unknown as Node;
  const planMessage = () =>
    message(
      'p',
      'assistant',
      'Make a cat poster',
      { kind: 'plan' },
      {
        summary: 'Make a cat poster',
        steps: [{ id: 's1', title: 'Draw', capability: 'text-to-image', prompt: 'cat', inputs: [], candidates: [] }],
        inputs: [],
        notes: [],
      },
    );

  test('a plan card draws again only when its own data changes, not for the list around it', () => {
    const given = props([message('p', 'user', 'a poster'), planMessage()]);
    const { rerender } = show(given);
    const draws = () => vi.mocked(plan.filmLabel).mock.calls.length;
    expect(draws()).toBe(1);
    const again = (more: Partial<MessageListProps>) => rerender({ ...given, ...more });
    // The same props, and a change that only another row shows.
    again({});
    again({ queuedMessageIds: [given.parsed[0]!.message.id] });
    expect(screen.getByText('Added to the job')).toBeTruthy();
    expect(draws()).toBe(1);
    // The project's nodes grow by one of no step of its own: still the same card.
    expect(document.querySelector('.step')?.classList.contains('waiting')).toBe(true);
    const other = stepNode('n1', 'elsewhere');
    again({ queuedMessageIds: [given.parsed[0]!.message.id], nodes: [other], nodesById: new Map([[other.id, other]]) });
    expect(draws()).toBe(1);
    // Its own data: a run of its step.
    const run = stepNode('n2', 's1');
    const nodes = [other, run];
    again({ queuedMessageIds: [given.parsed[0]!.message.id], nodes, nodesById: new Map(nodes.map((node) => [node.id, node])) });
    expect(draws()).toBe(2);
    expect(document.querySelector('.step')?.classList.contains('done')).toBe(true);
  });

  test('older messages read in front draw no row already drawn, only those whose place changes what they show', () => {
    // Newest at the end: a plan with a reply after it, then the last message, a failed answer.
    const newer = [message('p', 'user', 'a poster'), planMessage(), message('p', 'assistant', 'Here it is.', { kind: 'reply' })];
    const given = props(newer);
    const { rerender } = show(given);
    const draws = () => vi.mocked(plan.filmLabel).mock.calls.length;
    const texts = () => [...document.querySelectorAll('.msg-row')].map((row) => row.textContent);
    const before = texts();
    expect(draws()).toBe(1);
    const older = [message('p', 'user', 'an older request'), planMessage(), message('p', 'assistant', 'Older answer.', { kind: 'reply' })];
    const all = [...older, ...newer];
    rerender({ ...given, parsed: parseMessages(all), before: 0, nodes: [], nodesById: new Map() });
    // The older plan draws once; the newer one, drawn before and still the latest, does not.
    expect(draws()).toBe(2);
    expect(texts().slice(-before.length)).toEqual(before);
    // A message after the last makes the reply no longer last: it draws again, the plan still not.
    rerender({ ...given, parsed: parseMessages([...all, message('p', 'user', 'thanks')]), nodes: [], nodesById: new Map() });
    expect(draws()).toBe(2);
    expect(document.querySelector('.msg-row:last-child .bubble')?.textContent).toBe('thanks');
  });
});

describe('a last message that nothing answers', () => {
  const note = 'Not answered: the page was loaded again before Talvo replied.';
  const turn = { projectId: 'p', turnId: 't', label: 'Thinking', planId: null, steps: [], stopping: false } as unknown as MessageListProps['visibleTurn'];

  test('reads as cut off, with a way to send it again, only while no turn of its project is live', () => {
    const onSend = vi.fn();
    const answered = [message('p', 'user', 'a fox'), message('p', 'assistant', 'Here it is.', { kind: 'reply' })];
    const cut = [...answered, message('p', 'user', 'and a wolf')];
    const { rerender } = show(props(cut), chatContext({ onSend }));
    expect(screen.getByText(note)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send again' }));
    expect(onSend).toHaveBeenCalledWith('and a wolf');
    // A turn answering it (here or in another tab), a message added to the running job, or one
    // answered: nothing to say.
    for (const more of [{ visibleTurn: turn }, { turnInOtherTab: true }, { queuedMessageIds: [cut[2]!.id] }]) {
      rerender(props(cut, more));
      expect(screen.queryByText(note)).toBeNull();
    }
    rerender(props(answered));
    expect(screen.queryByText(note)).toBeNull();
  });
});
