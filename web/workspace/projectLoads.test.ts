import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import type { Message, Node } from '../core/records';
import { deferred, message, project } from './fakeWorkspace';
import { ProjectLoads, upsertById, type ListsChange } from './projectLoads';
import { useProjectRecords } from './useProjectRecords';

const node = (id: string, projectId = 'a') => ({ id, project_id: projectId, title: id }) as unknown as Node;
const addMessage =
  (added: Message): ListsChange =>
  (lists) => ({ ...lists, messages: upsertById(lists.messages, added) });

describe('which load of a project is shown', () => {
  const loaded = (messages: Message[]) => ({ nodes: [], messages });

  test.each([
    ['the newest load of the open project', ['a'], 0, 'a', true],
    ['an older load of the project', ['a', 'a'], 0, 'a', false],
    ['the newest load of a project left behind', ['a'], 0, 'b', false],
    ['the newest load once another project was loaded too', ['a', 'b'], 0, 'a', true],
  ])('%s: shown %s', (_name, starts, which, openNow, shown) => {
    const loads = new ProjectLoads();
    const tickets = starts.map((id) => loads.start(id));
    const result = loads.finish(starts[which]!, tickets[which]!, loaded([]), openNow);
    expect(result !== null).toBe(shown);
  });

  test('changes made from the opening until the newest load lands are replayed on its answer, once', () => {
    const loads = new ProjectLoads();
    const shown = message('a', 'assistant', 'while the lists were shown');
    const opened = message('a', 'assistant', 'after the opening, before the load started');
    const late = message('a', 'assistant', 'while the load was out');
    loads.record('a', addMessage(shown));
    loads.open('a');
    loads.record('a', addMessage(opened));
    const first = loads.start('a');
    loads.record('a', addMessage(late));
    const ticket = loads.start('a');
    loads.record('b', addMessage(message('b', 'assistant', 'elsewhere')));
    const stored = message('a', 'user', 'stored');
    expect(loads.finish('a', first, loaded([stored]), 'a')).toBeNull();
    expect(loads.finish('a', ticket, loaded([stored, late]), 'a')?.messages).toEqual([stored, late, opened]);
    // A later load starts from what the store answers.
    const next = loads.start('a');
    expect(loads.finish('a', next, loaded([stored]), 'a')?.messages).toEqual([stored]);
  });

  test('a failed or stale load keeps nothing waiting', () => {
    const loads = new ProjectLoads();
    const failed = loads.start('a');
    loads.fail('a', failed);
    loads.record('a', addMessage(message('a', 'user', 'x')));
    const left = loads.start('a');
    loads.record('a', addMessage(message('a', 'user', 'y')));
    expect(loads.finish('a', left, loaded([]), 'b')).toBeNull();
    const again = loads.start('a');
    expect(loads.finish('a', again, loaded([]), 'a')?.messages).toEqual([]);
  });
});

describe('the open project records', () => {
  function records(nodes: Record<string, Node[]> = {}, messages: Record<string, Message[]> = {}) {
    const api = {
      listProjects: vi.fn(async () => [project('a', 'A'), project('b', 'B')]),
      listNodes: vi.fn(async (id: string) => nodes[id] ?? []),
      listMessages: vi.fn(async (id: string) => messages[id] ?? []),
    };
    const onLoaded = vi.fn();
    const watch = { loaded: onLoaded };
    const hook = renderHook(() => useProjectRecords(api, watch));
    return { api, onLoaded, hook };
  }

  test('a message that arrives while the project opens is kept when its older read lands', async () => {
    const { api, onLoaded, hook } = records();
    const slow = deferred<Message[]>();
    const history = message('a', 'user', 'history');
    api.listMessages.mockReturnValueOnce(slow.promise);
    act(() => hook.result.current.open('a'));
    let load!: Promise<void>;
    act(() => {
      load = hook.result.current.loadProject('a');
    });
    const fresh = message('a', 'assistant', 'fresh');
    act(() => hook.result.current.upsertMessage(fresh));
    // Not painted into lists that are not the project's yet.
    expect(hook.result.current.messages).toEqual([]);
    await act(async () => {
      slow.resolve([history]);
      await load;
    });
    expect(hook.result.current.messages).toEqual([history, fresh]);
    expect(onLoaded).toHaveBeenCalledWith('a', [history]);
  });

  test('nodes and messages of a project not open are left out; those of the open one change in place', async () => {
    const made = node('n1');
    const { api, hook } = records({ a: [made] }, { a: [message('a', 'user', 'hi')] });
    act(() => hook.result.current.open('a'));
    await act(() => hook.result.current.loadProject('a'));
    act(() => {
      hook.result.current.upsertNodes('b', [node('n9', 'b')]);
      hook.result.current.upsertMessage(message('b', 'assistant', 'elsewhere'));
      hook.result.current.upsertNodes('a', [{ ...made, title: 'renamed' }, node('n2')]);
    });
    expect(hook.result.current.nodes.map((entry) => [entry.id, entry.title])).toEqual([
      ['n1', 'renamed'],
      ['n2', 'n2'],
    ]);
    expect(hook.result.current.messages.map((entry) => entry.content)).toEqual(['hi']);
    expect(api.listNodes).toHaveBeenCalledTimes(1);
  });

  test('a read of a project left behind is dropped; reloadOpen reads the one open now', async () => {
    const { api, hook } = records({}, { a: [message('a', 'user', 'in A')], b: [message('b', 'user', 'in B')] });
    const slowA = deferred<Message[]>();
    api.listMessages.mockReturnValueOnce(slowA.promise);
    act(() => hook.result.current.open('a'));
    let loadA!: Promise<void>;
    act(() => {
      loadA = hook.result.current.loadProject('a');
    });
    act(() => hook.result.current.open('b'));
    act(() => void hook.result.current.reloadOpen());
    await waitFor(() => expect(hook.result.current.messages.map((entry) => entry.content)).toEqual(['in B']));
    await act(async () => {
      slowA.resolve([message('a', 'user', 'late A')]);
      await loadA;
    });
    expect(hook.result.current.messages.map((entry) => entry.content)).toEqual(['in B']);
  });
});
