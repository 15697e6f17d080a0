import { act, renderHook, waitFor } from '@testing-library/react';
import type { UIEvent } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { ProjectWindowReads } from '../api/projectWindow';
import type { Message, Node } from '../core/records';
import { project } from './fakeWorkspace';
import { currentVersions, parseMessages } from './messageView';
import { ENTRY_PAGE, MESSAGE_PAGE, TOP_READ } from './projectWindow';
import { groupTimeline } from './timeline/groupTimeline';
import { useProjectRecords } from './useProjectRecords';
import { useWindowView } from './useWindowView';

// A project in memory read the way the store reads it: pages of messages from the end, pages of
// whole timeline entries newest first, and the outline of the whole.
let clock = 0;
const time = () => new Date(Date.UTC(2026, 0, 1, 0, 0, clock++)).toISOString();

function stepNode(id: string, stepId: string | null): Node {
  return {
    id,
    project_id: 'a',
    parent_id: null,
    kind: stepId === null ? 'input' : 'generation',
    title: id,
    provider: null,
    model_id: null,
    model_version: null,
    params_json: JSON.stringify(stepId === null ? {} : { step_id: stepId }),
    input_node_ids: [],
    output_path: `/p/${id}.png`,
    output_url: null,
    output_hash: null,
    output_kind: 'image',
    cost_usd: 0.5,
    duration_ms: null,
    status: 'done',
    error: null,
    created_at: time(),
  };
}

function planMessage(id: string, stepIds: string[], meta: object = {}): Message {
  const plan = {
    summary: 's',
    planner: 'p',
    notes: [],
    inputs: [],
    steps: stepIds.map((step) => ({ id: step, title: step, capability: 'text-to-image', inputs: [], candidates: [] })),
  };
  return { id, project_id: 'a', role: 'assistant', content: '', plan_json: JSON.stringify(plan), created_at: time(), meta_json: JSON.stringify(meta) };
}

function textMessage(id: string, role = 'user', meta: object | null = null): Message {
  return { id, project_id: 'a', role, content: id, plan_json: null, created_at: time(), meta_json: meta ? JSON.stringify(meta) : null };
}

function storeReads(nodes: Node[], messages: Message[]) {
  const hasMember = (message: Message, member: string) => {
    try {
      return Object.hasOwn(JSON.parse(message.meta_json ?? 'null') ?? {}, member);
    } catch {
      return false;
    }
  };
  const reads: ProjectWindowReads = {
    messagePage: async (_id, beforeId, count, reach) => {
      const end = beforeId === null ? messages.length : messages.findIndex((message) => message.id === beforeId);
      if (end < 0) return [];
      let start = Math.max(0, end - count);
      for (const member of reach) {
        const at = messages.slice(0, end).findLastIndex((message) => hasMember(message, member));
        if (at >= 0) start = Math.min(start, at);
      }
      return messages.slice(start, end);
    },
    timelinePage: async (_id, skip, count) => {
      const keys = new Set(
        groupTimeline(nodes)
          .slice(skip, skip + count)
          .map((group) => group.key),
      );
      return nodes.filter((node) => keys.has(groupTimeline([node])[0]!.key));
    },
    stepNodes: async (_id, stepIds) => nodes.filter((node) => stepIds.includes(JSON.parse(node.params_json).step_id)),
    nodesById: async (_id, ids) => nodes.filter((node) => ids.includes(node.id)),
    outputNodes: async (_id, skip, count) =>
      nodes
        .filter((node) => node.status === 'done' && node.output_path)
        .reverse()
        .slice(skip, skip + count),
    outline: async () => ({
      messages: messages.length,
      timelineEntries: groupTimeline(nodes).length,
      nodes: nodes.length,
      costUsd: nodes.reduce((sum, node) => sum + (node.cost_usd ?? 0), 0),
      versions: currentVersions(parseMessages(messages)) as Record<string, string>,
    }),
  };
  return { reads: { ...reads, messagePage: vi.fn(reads.messagePage), timelinePage: vi.fn(reads.timelinePage) } };
}

/** A project of `turns` turns: request, plan of two steps each run three times, done message choosing a version. */
function bigProject(turns: number, extraNodes: Node[] = []) {
  const nodes: Node[] = [...extraNodes];
  const messages: Message[] = [];
  for (let turn = 0; turn < turns; turn++) {
    messages.push(textMessage(`req${turn}`));
    const steps = [`s${turn}a`, `s${turn}b`];
    for (const step of steps) for (let run = 1; run <= 3; run++) nodes.push(stepNode(`${step}.${run}`, step));
    messages.push(
      planMessage(`plan${turn}`, steps, {
        current: { [steps[0]!]: `${steps[0]}.1` },
        job: { status: 'done', estimate_usd: null, budget_usd: 1, spent_usd: 0 },
      }),
    );
    messages.push(textMessage(`done${turn}`, 'assistant', { kind: 'done', final_node_id: `${steps[1]}.3` }));
  }
  return { nodes, messages };
}

function openRecords(nodes: Node[], messages: Message[]) {
  const { reads } = storeReads(nodes, messages);
  const api = {
    listProjects: vi.fn(async () => [project('a', 'A', 'head')]),
    listNodes: vi.fn(async () => nodes),
    listMessages: vi.fn(async () => messages),
    window: reads,
  };
  const older = vi.fn();
  const watch = { older };
  const hook = renderHook(() => {
    const records = useProjectRecords(api, watch);
    const parsed = parseMessages(records.messages);
    return { records, view: useWindowView(records, parsed) };
  });
  return { api, reads, hook, older };
}

async function opened(nodes: Node[], messages: Message[]) {
  const made = openRecords(nodes, messages);
  await act(async () => {
    await made.hook.result.current.records.reloadProjects();
  });
  act(() => made.hook.result.current.records.open('a'));
  await act(() => made.hook.result.current.records.loadProject('a'));
  return made;
}

describe('a large project opened as a window', () => {
  test('opens with the newest messages, whole timeline entries, the nodes they name, and the whole project outlined', async () => {
    const head = stepNode('head', null);
    const { nodes, messages } = bigProject(60, [head]);
    const { api, hook } = await opened(nodes, messages);
    const { records, view } = hook.result.current;
    expect(api.listNodes).not.toHaveBeenCalled();
    expect(api.listMessages).not.toHaveBeenCalled();
    expect(records.messages).toEqual(messages.slice(-MESSAGE_PAGE));
    expect(view.before).toBe(messages.length - MESSAGE_PAGE);
    // The timeline holds the newest entries whole: every run of each step.
    const groups = groupTimeline(view.timelineNodes);
    expect(groups).toHaveLength(ENTRY_PAGE);
    expect(groups.every((group) => group.nodes.length === 3)).toBe(true);
    expect(groups.map((group) => group.key)).toEqual(
      groupTimeline(nodes)
        .slice(0, ENTRY_PAGE)
        .map((group) => group.key),
    );
    // Every plan held has all its step nodes; the head node is held though its entry is old.
    const held = new Set(records.nodes.map((node) => node.id));
    for (const message of records.messages.filter((entry) => entry.plan_json)) {
      for (const step of JSON.parse(message.plan_json!).steps) for (let run = 1; run <= 3; run++) expect(held.has(`${step.id}.${run}`)).toBe(true);
    }
    expect(held.has('head')).toBe(true);
    expect(records.nodes.length).toBeLessThan(nodes.length / 2);
    // Counts and choices of the whole project.
    expect(view.timelineWhole).toMatchObject({ entries: groupTimeline(nodes).length, nodes: nodes.length, costUsd: nodes.length * 0.5, more: true });
    expect(view.versions).toEqual(currentVersions(parseMessages(messages)));
  });

  test('the first page reaches back to the newest question and job', async () => {
    const { nodes, messages } = bigProject(30);
    const ask = textMessage('ask', 'assistant', { ask: { id: 'q', kind: 'text', question: 'Which?', status: 'pending' } });
    const later = Array.from({ length: MESSAGE_PAGE + 5 }, (_, k) => textMessage(`chat${k}`));
    const all = [...messages, ask, ...later];
    const { hook } = await opened(nodes, all);
    expect(hook.result.current.records.messages[0]!.id).toBe('plan29');
    expect(hook.result.current.records.messages.map((message) => message.id)).toContain('ask');
  });

  test('older messages and entries are read in pages as they are reached, once at a time, without announcing them', async () => {
    const { nodes, messages } = bigProject(60);
    const { hook, reads, older } = await opened(nodes, messages);
    act(() => {
      hook.result.current.records.loadOlderMessages();
      hook.result.current.records.loadOlderMessages();
    });
    await waitFor(() => expect(hook.result.current.records.messages).toHaveLength(2 * MESSAGE_PAGE));
    expect(reads.messagePage).toHaveBeenCalledTimes(2);
    expect(hook.result.current.records.messages).toEqual(messages.slice(-2 * MESSAGE_PAGE));
    expect(hook.result.current.view.before).toBe(messages.length - 2 * MESSAGE_PAGE);
    expect(older).toHaveBeenCalledWith(messages.slice(-2 * MESSAGE_PAGE, -MESSAGE_PAGE));
    // The plans now held have their step nodes.
    const held = new Set(hook.result.current.records.nodes.map((node) => node.id));
    expect(held.has(`s${60 - (2 * MESSAGE_PAGE) / 3}a.2`)).toBe(true);

    while (hook.result.current.view.timelineWhole?.more) {
      const before = groupTimeline(hook.result.current.view.timelineNodes).length;
      act(() => hook.result.current.view.timelineWhole!.onNearEnd());
      await waitFor(() => expect(groupTimeline(hook.result.current.view.timelineNodes).length).toBeGreaterThan(before));
    }
    expect(groupTimeline(hook.result.current.view.timelineNodes).map((group) => group.nodes.map((node) => node.id))).toEqual(
      groupTimeline(nodes).map((group) => group.nodes.map((node) => node.id)),
    );
  });

  test.each([
    ['near the top, a page at a time', 300, MESSAGE_PAGE],
    ['at the very top (Home), a large read at once', 0, TOP_READ],
  ])('the chat scrolled %s', async (_name, top, count) => {
    const { nodes, messages } = bigProject(100);
    const { hook, reads } = await opened(nodes, messages);
    const list = { scrollTop: top, clientHeight: 800 } as HTMLElement;
    act(() => hook.result.current.view.onChatScroll({ currentTarget: list } as unknown as UIEvent<HTMLElement>));
    const held = Math.min(messages.length, MESSAGE_PAGE + count);
    await waitFor(() => expect(hook.result.current.records.messages).toHaveLength(held));
    expect(reads.messagePage).toHaveBeenLastCalledWith('a', messages.at(-MESSAGE_PAGE)!.id, count, []);
    expect(hook.result.current.records.messages).toEqual(messages.slice(-held));
    expect(hook.result.current.view.before).toBe(messages.length - held);
    // The plans read have their step nodes.
    const ids = new Set(hook.result.current.records.nodes.map((node) => node.id));
    expect(ids.has(`s${100 - held / 3}a.3`)).toBe(true);
  });

  test('a new run of an old step brings its entry to the top with its earlier runs; counts and cost follow', async () => {
    const { nodes, messages } = bigProject(60);
    const { hook } = await opened(nodes, messages);
    // A step of a plan held by the chat (after a page of older messages) but past the timeline's first page.
    act(() => hook.result.current.records.loadOlderMessages());
    await waitFor(() => expect(hook.result.current.records.messages).toHaveLength(2 * MESSAGE_PAGE));
    const step = `s${60 - MESSAGE_PAGE / 3 - 1}a`;
    expect(groupTimeline(hook.result.current.view.timelineNodes).some((group) => group.stepId === step)).toBe(false);
    const rerun = { ...stepNode(`${step}.4`, step), status: 'running', cost_usd: null };
    act(() => hook.result.current.records.upsertNodes('a', [rerun]));
    const top = groupTimeline(hook.result.current.view.timelineNodes)[0]!;
    expect(top.nodes.map((node) => node.id)).toEqual([`${step}.1`, `${step}.2`, `${step}.3`, `${step}.4`]);
    expect(hook.result.current.view.timelineWhole).toMatchObject({
      entries: groupTimeline(nodes).length,
      nodes: nodes.length + 1,
      costUsd: nodes.length * 0.5,
    });
    act(() => hook.result.current.records.upsertNodes('a', [{ ...rerun, status: 'done', cost_usd: 0.25 }]));
    expect(hook.result.current.view.timelineWhole).toMatchObject({ nodes: nodes.length + 1, costUsd: nodes.length * 0.5 + 0.25 });
    // An input dropped in is a new entry.
    act(() => hook.result.current.records.upsertNodes('a', [stepNode('dropped', null)]));
    expect(hook.result.current.view.timelineWhole?.entries).toBe(groupTimeline(nodes).length + 1);
  });

  test('a change to a message outside the window reads the chosen versions again instead of adding it to the chat', async () => {
    const { nodes, messages } = bigProject(60);
    const { hook } = await opened(nodes, messages);
    const old = messages[1]!;
    const changed = { ...old, meta_json: JSON.stringify({ current: { s0a: 's0a.3' } }) };
    messages[1] = changed;
    act(() => hook.result.current.records.upsertMessage(changed));
    await waitFor(() => expect(hook.result.current.view.versions.s0a).toBe('s0a.3'));
    expect(hook.result.current.records.messages.map((message) => message.id)).not.toContain(old.id);
    // A new message joins the end; a held one changes in place.
    const fresh = textMessage('fresh');
    act(() => hook.result.current.records.upsertMessage(fresh));
    expect(hook.result.current.records.messages.at(-1)).toEqual(fresh);
    expect(hook.result.current.view.before).toBe(messages.length - MESSAGE_PAGE);
  });
});
