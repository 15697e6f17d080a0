// The message list follows its end while the user is there, and stops once they scroll up.
import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { standsWhereItMovedItself } from './listMoves';

/** Closer to the end than this, the list keeps following new content. */
export const STICK_DISTANCE_PX = 96;
/** After a scroll to the end, the list follows for this long whatever its distance. */
export const STICK_WINDOW_MS = 1500;
/** Pictures that finish loading this long after the window still hold the list at its end. */
export const MEDIA_GRACE_MS = 3000;

const prefersReducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** A smooth scroll starts at most this many screens above the end: gliding past a long history draws all of it. */
export const SMOOTH_SCREENS = 2;

const distanceToEnd = (list: HTMLElement) => list.scrollHeight - list.scrollTop - list.clientHeight;

function scrollToEnd(list: HTMLElement, smooth: boolean) {
  if (smooth && distanceToEnd(list) > SMOOTH_SCREENS * list.clientHeight) {
    list.scrollTop = list.scrollHeight - (SMOOTH_SCREENS + 1) * list.clientHeight;
  }
  if (typeof list.scrollTo === 'function') list.scrollTo({ top: list.scrollHeight, behavior: smooth ? 'smooth' : 'auto' });
  else list.scrollTop = list.scrollHeight;
}

export interface ScrollStick {
  listRef: RefObject<HTMLDivElement | null>;
  /** Makes the next content change scroll to the end whatever the distance. */
  force: () => void;
  scrollToBottom: () => void;
  onScroll: () => void;
  /** For load and loadedmetadata, caught on the way down to the element. */
  onMediaLoad: () => void;
  /** For BeforeUpdate beside the list: measures, before new content is laid out, whether the list sticks. */
  beforeUpdate: () => void;
}

/** `changeKey` changes whenever content that grows the list changes. */
export function useScrollStick(changeKey: readonly unknown[]): ScrollStick {
  const listRef = useRef<HTMLDivElement | null>(null);
  // pinned: the list was taken to its end and the user has not scrolled up since; it keeps
  // following its end as rows are measured and cards grow after they are drawn.
  const record = useRef({ force: true, until: 0, smooth: false, pinned: false });
  const last = useRef({ top: 0, distance: 0 });

  // Measured before each update reaches the page, so before the new content is laid out.
  const sticksRef = useRef(true);

  // The user scrolled up when the list moved up and its end moved away, and the list did not
  // move itself there: a windowed list corrects its place for a row above the view measured
  // smaller as it measures it, and an update of the page read before the shrunk content is laid
  // out sees a scroll up, which would leave a message just sent (and its reply) out of view.
  // Read at each scroll event, and again before the list would follow its end: a scroll's event
  // comes with the next frame, and a picture that loads or content that arrives before it must
  // not pull back a list the user has just moved up.
  const noteScroll = useCallback(() => {
    const element = listRef.current;
    if (!element) return;
    const top = element.scrollTop;
    const distance = distanceToEnd(element);
    if (top < last.current.top - 2 && distance > last.current.distance + 2 && !standsWhereItMovedItself(element)) {
      record.current.until = 0;
      record.current.pinned = false;
    }
    last.current = { top, distance };
  }, []);

  const beforeUpdate = useCallback(() => {
    const list = listRef.current;
    noteScroll();
    sticksRef.current = list === null || record.current.pinned || distanceToEnd(list) < STICK_DISTANCE_PX || Date.now() < record.current.until;
  }, [noteScroll]);

  const scrollToBottom = useCallback(() => {
    const element = listRef.current;
    if (!element) return;
    record.current.until = Date.now() + STICK_WINDOW_MS;
    record.current.pinned = true;
    record.current.smooth = document.visibilityState !== 'hidden' && !prefersReducedMotion();
    scrollToEnd(element, record.current.smooth);
  }, []);

  useLayoutEffect(() => {
    if (record.current.force || sticksRef.current) scrollToBottom();
    record.current.force = false;
    // The caller names what changes the list's end; scrollToBottom is stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, changeKey);

  // Rows of a windowed list take their height when they are drawn, and a card grows after it is
  // drawn (a plan's models, pictures that load): while pinned, the list keeps following its end.
  useEffect(() => {
    const element = listRef.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const follow = new ResizeObserver(() => {
      noteScroll();
      const { until, pinned, smooth } = record.current;
      if ((pinned || Date.now() < until) && distanceToEnd(element) > 1) scrollToEnd(element, smooth);
    });
    const watch = () => {
      for (const child of element.children) follow.observe(child);
    };
    watch();
    const children = new MutationObserver(watch);
    children.observe(element, { childList: true });
    // The list's own box shrinks when the composer below it grows (the line of chips that comes
    // with a new head, more text): a list that stood at its end, or near it, keeps its end in view
    // rather than leaving its last card behind the composer.
    const box = new ResizeObserver(() => {
      const near = last.current.distance < STICK_DISTANCE_PX;
      const { until, pinned } = record.current;
      if ((pinned || near || Date.now() < until) && distanceToEnd(element) > 1) scrollToEnd(element, false);
      noteScroll();
    });
    box.observe(element);
    return () => {
      follow.disconnect();
      box.disconnect();
      children.disconnect();
    };
  }, [noteScroll]);

  const onMediaLoad = useCallback(() => {
    const element = listRef.current;
    noteScroll();
    const { until } = record.current;
    if (element && until > 0 && Date.now() < until + MEDIA_GRACE_MS) scrollToEnd(element, false);
  }, [noteScroll]);

  const force = useCallback(() => {
    record.current.force = true;
  }, []);

  return { listRef, force, scrollToBottom, onScroll: noteScroll, onMediaLoad, beforeUpdate };
}
