import { act, renderHook } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import type { Node } from '../core/records';
import type { AgentQuestion } from './agentRecords';
import { deferred } from './fakeWorkspace';
import { useAttachments, type AttachmentDeps } from './useAttachments';

const input = (projectId: string, path: string): Node =>
  ({
    id: `n-${path}`,
    project_id: projectId,
    title: path.slice(path.lastIndexOf('/') + 1),
    output_kind: /\.(png|jpg)$/u.test(path) ? 'image' : 'audio',
  }) as Node;

/** The hook on a fake facade; `open` is the project the page has open, ahead of the render. */
function attachments(paths: string[] = ['/p/cat.png']) {
  const state = { open: 'a' as string | null };
  const errors: (string | null)[] = [];
  const deps: AttachmentDeps = {
    api: {
      pickFiles: vi.fn(async () => paths),
      addInputNode: vi.fn(async (projectId: string, path: string) => input(projectId, path)),
    },
    openNow: () => state.open,
    fail: vi.fn(),
    setError: (text) => errors.push(text),
    onAdded: vi.fn(async () => undefined),
    filesQuestion: () => null,
  };
  const hook = renderHook(({ currentId }) => useAttachments(currentId, deps), { initialProps: { currentId: 'a' as string | null } });
  const titles = (nodes: readonly Node[]) => nodes.map((node) => node.title);
  return { state, deps, hook, errors, titles };
}

describe('chips belong to the project they were picked in', () => {
  test('a pick answered before the opening of its project keeps its chips', async () => {
    const { state, hook, titles } = attachments();
    hook.rerender({ currentId: null });
    state.open = 'a';
    await act(async () => hook.result.current.attachFiles());
    hook.rerender({ currentId: 'a' });
    expect(titles(hook.result.current.chips)).toEqual(['cat.png']);
  });

  test('leaving a project drops its chips; a pick for it answered after the move is not shown elsewhere', async () => {
    const { state, deps, hook, titles } = attachments(['/p/dog.png']);
    await act(async () => hook.result.current.attachFiles());
    state.open = 'b';
    hook.rerender({ currentId: 'b' });
    expect(hook.result.current.chips).toEqual([]);
    state.open = 'a';
    hook.rerender({ currentId: 'a' });
    expect(hook.result.current.chips).toEqual([]);

    const slow = deferred<Node>();
    vi.mocked(deps.api.addInputNode).mockReturnValueOnce(slow.promise);
    act(() => hook.result.current.attachFiles());
    await act(async () => undefined);
    state.open = 'b';
    hook.rerender({ currentId: 'b' });
    await act(async () => slow.resolve(input('a', '/p/dog.png')));
    expect(hook.result.current.chips).toEqual([]);
    expect(deps.onAdded).toHaveBeenLastCalledWith('a', [input('a', '/p/dog.png')]);
    // Back in A the chip picked for it is there.
    state.open = 'a';
    hook.rerender({ currentId: 'a' });
    expect(titles(hook.result.current.chips)).toEqual(['dog.png']);
  });

  test('using chips up in one project leaves those of another alone; a node used as input is added once', async () => {
    const { state, hook, titles } = attachments();
    state.open = 'b';
    hook.rerender({ currentId: 'b' });
    await act(async () => hook.result.current.attachFiles());
    act(() => hook.result.current.clearChips('a'));
    expect(titles(hook.result.current.chips)).toEqual(['cat.png']);
    act(() => hook.result.current.addAsInput(input('b', '/p/cat.png')));
    act(() => hook.result.current.addAsInput(input('b', '/p/sky.png')));
    expect(titles(hook.result.current.chips)).toEqual(['cat.png', 'sky.png']);
    expect(titles(hook.result.current.chipsNow('b'))).toEqual(['cat.png', 'sky.png']);
    act(() => hook.result.current.removeChip('n-/p/cat.png'));
    act(() => hook.result.current.clearChips('b'));
    expect(hook.result.current.chips).toEqual([]);
  });
});

describe('files for a question', () => {
  const ask = (fields: Partial<AgentQuestion>) => ({ id: 'q', kind: 'files', question: 'Which?', status: 'pending', ...fields }) as AgentQuestion;

  test.each([
    ['one file: the first usable path only', ask({ accept: ['image'], multiple: false }), ['/p/notes.txt', '/p/one.png', '/p/two.png'], ['one.png'], null],
    ['several: every usable one', ask({ accept: ['image'], multiple: true }), ['/p/one.png', '/p/two.png'], ['one.png', 'two.png'], null],
    [
      'a kind the question does not take is left out with a reason',
      ask({ accept: ['image'], multiple: true }),
      ['/p/one.png', '/p/song'],
      ['one.png'],
      'That question needs image files, so the others were left out.',
    ],
  ])('%s', async (_name, question, paths, shown, error) => {
    const { hook, errors, titles } = attachments(paths);
    await act(async () => hook.result.current.chooseAnswerFiles(question));
    expect(titles(hook.result.current.answerFiles)).toEqual(shown);
    expect(errors.at(-1) ?? null).toBe(error);
  });

  test('a failure after some files were added keeps them and is told; the importing flag clears', async () => {
    const { deps, hook, titles } = attachments(['/p/a.png', '/p/gone.png']);
    vi.mocked(deps.api.addInputNode).mockImplementation(async (projectId, path) => {
      if (path.includes('gone')) throw new Error('gone');
      return input(projectId, path);
    });
    await act(async () => hook.result.current.attachFiles());
    expect(titles(hook.result.current.chips)).toEqual(['a.png']);
    expect(deps.fail).toHaveBeenCalledWith(new Error('gone'));
    expect(hook.result.current.importing).toBe(false);
  });
});
