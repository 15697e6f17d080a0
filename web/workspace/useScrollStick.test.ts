import { act, renderHook } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { useScrollStick } from './useScrollStick';

/** A scrolling list with the sizes jsdom does not lay out: 5,000 px of content in a 500 px view. */
function listOfSize(view = 500): HTMLDivElement & { grow: (by: number) => void } {
  const list = Object.assign(document.createElement('div'), { grow: (by: number) => void (height += by) });
  let height = 5000;
  let top = 0;
  Object.defineProperty(list, 'scrollHeight', { get: () => height });
  Object.defineProperty(list, 'clientHeight', { get: () => view });
  Object.defineProperty(list, 'scrollTop', {
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, height - view));
    },
  });
  return list;
}

/** The hook on a list taken to its end, as a project opens. */
function stuckAtEnd() {
  const list = listOfSize();
  const hook = renderHook(({ key }) => useScrollStick([key]), { initialProps: { key: 0 } });
  hook.result.current.listRef.current = list;
  act(() => hook.result.current.scrollToBottom());
  hook.result.current.onScroll();
  expect(list.scrollTop).toBe(4500);
  return { list, hook };
}

describe('the chat follows its end until the user scrolls up', () => {
  // A scroll's event comes with the next frame: what happens before it must not undo the scroll.
  test.each([
    ['a picture that loads', (stick: ReturnType<typeof stuckAtEnd>) => stick.hook.result.current.onMediaLoad()],
    [
      'new content',
      ({ hook }: ReturnType<typeof stuckAtEnd>) => {
        hook.result.current.beforeUpdate();
        hook.rerender({ key: 1 });
      },
    ],
  ])('scrolled up, %s leaves the list where the user put it, whether or not the scroll was reported yet', (_, arrive) => {
    for (const reported of [true, false]) {
      const stick = stuckAtEnd();
      stick.list.scrollTop = 1200;
      if (reported) stick.hook.result.current.onScroll();
      act(() => arrive(stick));
      expect(stick.list.scrollTop, reported ? 'reported' : 'not reported yet').toBe(1200);
      stick.hook.unmount();
    }
  });

  test('at its end, pictures that load and new content keep it there', () => {
    const { list, hook } = stuckAtEnd();
    // The end moves away as a picture grows the list below the view; the view itself stays.
    list.grow(600);
    hook.result.current.onMediaLoad();
    expect(list.scrollTop).toBe(5100);
    hook.result.current.beforeUpdate();
    list.grow(300);
    hook.rerender({ key: 1 });
    expect(list.scrollTop).toBe(5400);
  });
});
