import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createAppEvents, type AppEvents } from '../core/events';
import { fakeApi, message, mount, project, settle, title } from './fakeWorkspace';
import type { ChatContextValue } from './chatContext';
import type { MessageListProps } from './MessageList';
import type { TimelineProps } from './timeline/Timeline';

// The lists as drawn: each render's props, kept to compare one render with the next.
const drawn = vi.hoisted(() => ({ messageList: [] as object[], chatContext: [] as object[], timeline: [] as object[], rail: 0, railBody: 0, topbarBody: 0 }));

vi.mock('./MessageList', async (original) => {
  const actual = await original<typeof import('./MessageList')>();
  const { useChatContext } = await import('./chatContext');
  return {
    ...actual,
    MessageList: (props: MessageListProps) => {
      drawn.messageList.push(props);
      drawn.chatContext.push(useChatContext());
      return <actual.MessageList {...props} />;
    },
  };
});
vi.mock('./timeline/Timeline', async (original) => {
  const actual = await original<typeof import('./timeline/Timeline')>();
  return {
    ...actual,
    Timeline: (props: TimelineProps) => {
      drawn.timeline.push(props);
      return <actual.Timeline {...props} />;
    },
  };
});
vi.mock('./rail/ProjectRail', async (original) => {
  const actual = await original<typeof import('./rail/ProjectRail')>();
  return {
    ...actual,
    ProjectRail: (props: Parameters<typeof actual.ProjectRail>[0]) => {
      drawn.rail += 1;
      return <actual.ProjectRail {...props} />;
    },
  };
});

// Drawn inside the rail and the top bar: counts the times those draw themselves.
vi.mock('./rail/AccountMenu', async (original) => {
  const actual = await original<typeof import('./rail/AccountMenu')>();
  return {
    ...actual,
    AccountMenu: (props: Parameters<typeof actual.AccountMenu>[0]) => {
      drawn.railBody += 1;
      return <actual.AccountMenu {...props} />;
    },
  };
});
vi.mock('./reply/TierMark', async (original) => {
  const actual = await original<typeof import('./reply/TierMark')>();
  return {
    ...actual,
    TierMark: (props: Parameters<typeof actual.TierMark>[0]) => {
      drawn.topbarBody += 1;
      return <actual.TierMark {...props} />;
    },
  };
});

let events: AppEvents;
beforeEach(() => {
  events = createAppEvents();
  localStorage.clear();
  drawn.messageList = [];
  drawn.chatContext = [];
  drawn.timeline = [];
  drawn.rail = 0;
  drawn.railBody = 0;
  drawn.topbarBody = 0;
});
afterEach(cleanup);

const plan = {
  summary: 'A poster',
  steps: [{ id: 's1', title: 'Draw', capability: 'text-to-image', prompt: 'cat', inputs: [], candidates: [] }],
  inputs: [],
  notes: [],
};

async function open() {
  const api = fakeApi([project('a', 'A')], {
    a: [message('a', 'user', 'a poster'), message('a', 'assistant', 'A poster', { kind: 'plan' }, plan)],
  });
  mount(api, events);
  await waitFor(() => expect(title()).toBe('A'));
  await waitFor(() => expect(document.querySelector('.plan')).not.toBeNull());
  await settle();
  return api;
}

/** The props that differ between a render of a list (by default the one before the last) and its last. */
function changed(renders: object[], since = renders.length - 2): string[] {
  const before = renders[since] as Record<string, unknown>;
  const after = renders.at(-1) as Record<string, unknown>;
  return Object.keys(after).filter((key) => !Object.is(before[key], after[key]));
}

test('typing draws the composer alone: not the workspace, the chat or the timeline', async () => {
  await open();
  const counts = () => [drawn.messageList.length, drawn.timeline.length, drawn.rail];
  const before = counts();
  const box = screen.getByRole('textbox');
  for (const text of ['m', 'ma', 'mak', 'make it blue']) fireEvent.change(box, { target: { value: text } });
  expect((box as HTMLTextAreaElement).value).toBe('make it blue');
  expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false);
  expect(counts()).toEqual(before);
});

test('a render that changes none of their data hands the chat and the timeline the same props', async () => {
  await open();
  const lists = drawn.messageList.length;
  fireEvent.click(screen.getByRole('button', { name: 'Projects and settings' }));
  expect(document.querySelector('.app')?.getAttribute('data-drawer')).toBe('rail');
  expect(drawn.messageList.length).toBeGreaterThan(lists);
  expect(changed(drawn.messageList)).toEqual([]);
  expect(drawn.chatContext.at(-1)).toBe(drawn.chatContext.at(-2));
  expect(changed(drawn.timeline)).toEqual([]);
  // The plan card's handlers are the same object while its message stays the same.
  const planMessage = (drawn.messageList.at(-1) as MessageListProps).parsed.find((entry) => entry.plan)!.message;
  const [previous, last] = drawn.chatContext.slice(-2) as ChatContextValue[];
  expect(last!.planActions(planMessage)).toBe(previous!.planActions(planMessage));
});

test('an event that changes the chat changes only what it touches', async () => {
  await open();
  const [lists, timelines] = [drawn.messageList.length - 1, drawn.timeline.length - 1];
  const chrome = [drawn.railBody, drawn.topbarBody];
  expect(Math.min(...chrome)).toBeGreaterThan(0);
  act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't', kind: 'message', message: message('a', 'assistant', 'Hello', { kind: 'reply' }) }));
  expect(document.querySelector('.messages .agent-text')?.textContent).toBe('Hello');
  expect(changed(drawn.messageList, lists)).toEqual(['parsed']);
  expect(drawn.chatContext.at(-1)).toBe(drawn.chatContext[lists]);
  expect(changed(drawn.timeline, timelines)).toEqual([]);
  // The rail and the top bar are not drawn again for the chat.
  expect([drawn.railBody, drawn.topbarBody]).toEqual(chrome);
});
