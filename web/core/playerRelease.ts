// Players on the page hold a decoding pipeline from their first play until the web view collects
// the element, long after it left the screen. A paused player scrolled out of view, and a player
// that unmounts, is reset to its unloaded state so its pipeline goes at once; its poster stays.
import { settleMedia } from './mediaReader';

const loaded = (element: HTMLMediaElement) => element.readyState > 0 || element.networkState === element.NETWORK_LOADING;

function reset(element: HTMLMediaElement): void {
  void settleMedia(element).then(() => element.load());
}

/**
 * A ref for a player that should not preload: drops its pipeline while it is paused out of
 * view, and when it unmounts.
 */
export function releasedWhenHidden(element: HTMLMediaElement | null): (() => void) | undefined {
  if (!element) return undefined;
  const observer =
    typeof IntersectionObserver === 'function'
      ? new IntersectionObserver((entries) => {
          const seen = entries.at(-1);
          if (seen && !seen.isIntersecting && element.paused && loaded(element)) reset(element);
        })
      : null;
  observer?.observe(element);
  return () => {
    observer?.disconnect();
    if (loaded(element)) reset(element);
  };
}
