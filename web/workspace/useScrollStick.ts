// The message list follows its end while the user is there, and stops once they scroll up.
import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';

/** Closer to the end than this, the list keeps following new content. */
export const STICK_DISTANCE_PX = 96;
/** After a scroll to the end, the list follows for this long whatever its distance. */
export const STICK_WINDOW_MS = 1500;
/** Pictures that finish loading this long after the window still hold the list at its end. */
export const MEDIA_GRACE_MS = 3000;

const prefersReducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

function scrollToEnd(list: HTMLElement, smooth: boolean) {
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
}

/** `changeKey` changes whenever content that grows the list changes. */
export function useScrollStick(changeKey: readonly unknown[]): ScrollStick {
  const listRef = useRef<HTMLDivElement | null>(null);
  const record = useRef({ force: true, until: 0 });
  const lastTop = useRef(0);

  // Measured while rendering, before the new content is laid out.
  const list = listRef.current;
  const sticks =
    list === null ||
    list.scrollHeight - list.scrollTop - list.clientHeight < STICK_DISTANCE_PX ||
    Date.now() < record.current.until;
  const sticksRef = useRef(sticks);
  sticksRef.current = sticks;

  const scrollToBottom = useCallback(() => {
    const element = listRef.current;
    if (!element) return;
    record.current.until = Date.now() + STICK_WINDOW_MS;
    scrollToEnd(element, document.visibilityState !== 'hidden' && !prefersReducedMotion());
  }, []);

  useLayoutEffect(() => {
    if (record.current.force || sticksRef.current) scrollToBottom();
    record.current.force = false;
  }, changeKey);

  const onScroll = useCallback(() => {
    const element = listRef.current;
    if (!element) return;
    if (element.scrollTop < lastTop.current - 2) record.current.until = 0;
    lastTop.current = element.scrollTop;
  }, []);

  const onMediaLoad = useCallback(() => {
    const element = listRef.current;
    const { until } = record.current;
    if (element && until > 0 && Date.now() < until + MEDIA_GRACE_MS) scrollToEnd(element, false);
  }, []);

  const force = useCallback(() => {
    record.current.force = true;
  }, []);

  return { listRef, force, scrollToBottom, onScroll, onMediaLoad };
}
