import { act, renderHook } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { moveListItself } from './listMoves';
import { useScrollStick } from './useScrollStick';

/** A scrolling list with the sizes jsdom does not lay out: 5,000 px of content in a 500 px view. */
function listOfSize(view = 500): HTMLDivElement & { grow: (by: number) => void } {
  const list = Object.assign(document.createElement('div'), { grow: (by: number) => void (height += by) });
  let height = 5000;
  let top = 0;
  Object.defineProperty(list, 'scrollHeight', { get: () => height });
  Object.defineProperty(list, 'clientHeight', { get: () => view });
  // The browser keeps the scroll within the content, which may have shrunk since it was set.
  Object.defineProperty(list, 'scrollTop', {
    get: () => (top = Math.max(0, Math.min(top, height - view))),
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

describe('the list moving itself is no scroll of the user', () => {
  // A message is sent far up the chat: the list glides to its end, and a windowed list corrects
  // its place for a row above the view measured smaller on the way, moving the view up by as much
  // before the shrunk content is laid out. Read in between, that looks like a scroll up; the
  // user's own scroll up as far does stop the list following.
  test.each([
    ['the list corrects its place', true],
    ['the user scrolls up as far', false],
  ])('%s during the glide to the end: the message that arrives after is followed: %s', (_, followed) => {
    const list = listOfSize();
    list.scrollTop = 600;
    const hook = renderHook(({ key }) => useScrollStick([key]), { initialProps: { key: 0 } });
    hook.result.current.listRef.current = list;
    hook.result.current.onScroll();
    // The glide has come half way when the correction stops it; later scrolls arrive at once.
    let glide = true;
    list.scrollTo = ((options: ScrollToOptions) => {
      list.scrollTop = glide ? (list.scrollTop + (options.top ?? 0)) / 2 : (options.top ?? 0);
    }) as typeof list.scrollTo;
    act(() => {
      hook.result.current.force();
      hook.result.current.beforeUpdate();
      hook.rerender({ key: 1 });
    });
    hook.result.current.onScroll();
    glide = false;
    const up = list.scrollTop - 300;
    if (followed) moveListItself(list, up);
    else list.scrollTop = up;
    act(() => {
      hook.result.current.beforeUpdate();
      list.grow(-300);
      hook.rerender({ key: 2 });
    });
    hook.result.current.onScroll();
    act(() => {
      hook.result.current.beforeUpdate();
      list.grow(150);
      hook.rerender({ key: 3 });
    });
    const end = list.scrollHeight - list.clientHeight;
    if (followed) expect(list.scrollTop).toBe(end);
    else expect(list.scrollTop).toBe(up);
  });
});
