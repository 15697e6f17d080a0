// A player in the desktop window can get stuck after a pause and a play, or as it starts: it says
// it plays and holds the data ahead, but its time stands still and it never goes on (seen with
// large videos, about one pause in twenty-five). Loading its source again and going on from where
// it stood brings it back, and the element stays the same one. But a reload costs seconds of a
// picture standing still (a 4 s result stood still for 6 s): a player stuck as it starts is first
// paused and played again, which mostly moves it, and loaded again only when that did not.
import { mediaEvent } from './mediaReader';

/** Time standing still this long, with the data there, means a player that had moved is stuck. */
export const STALL_MS = 5_000;
/** A player that has not moved since it was played is nudged after this long, and loaded again after as long once more. */
export const START_STALL_MS = 1_500;
/** How often a playing element is looked at. */
export const LOOK_EVERY_MS = 500;
/** The longest a nudge waits for its pause to be taken before it plays again all the same. */
const PAUSE_LIMIT_MS = 1_000;

/** The elements being paused and played again by their watch: their pause is no person's. */
const nudging = new WeakSet<HTMLMediaElement>();

/** Whether the element's pause is the stall watch's own, played again right after. */
export function isNudging(element: HTMLMediaElement): boolean {
  return nudging.has(element);
}

/** Whether the element holds the data from where it stands to half a second on (or its end). */
function holdsDataAhead(element: HTMLMediaElement): boolean {
  const at = element.currentTime;
  const needed = Number.isFinite(element.duration) ? Math.min(at + 0.5, element.duration) : at + 0.5;
  for (let k = 0; k < element.buffered.length; k += 1) {
    if (element.buffered.start(k) <= at && element.buffered.end(k) >= needed) return true;
  }
  return false;
}

/** Loads the element's source again and plays on from where it stood. */
function restart(element: HTMLMediaElement): void {
  const at = element.currentTime;
  element.addEventListener(
    'loadedmetadata',
    () => {
      if (at > 0 && at < element.duration) element.currentTime = at;
      void element.play().catch(() => undefined);
    },
    { once: true },
  );
  element.load();
}

/** Pauses the element and, once the pause is taken, plays it again, unless `ended` says the watch ended. */
function nudge(element: HTMLMediaElement, ended: () => boolean): void {
  nudging.add(element);
  const paused = mediaEvent(element, ['pause'], PAUSE_LIMIT_MS);
  element.pause();
  void paused.then(() => {
    nudging.delete(element);
    if (!ended()) void element.play().catch(() => undefined);
  });
}

/**
 * Watches a playing element and brings it back when it is stuck; answers what ends the watch.
 * Paused, ended, seeking, without the data (still loading it) or in a hidden window it is not
 * stuck. The watch goes on through its own pause and play.
 */
export function watchForStall(element: HTMLMediaElement, now: () => number = Date.now): () => void {
  let last = element.currentTime;
  let since = now();
  // Starting: not moved since it was played. Nudged: paused and played again, still not moved.
  // Playing: moved once, or loaded again, after which only a long stall loads it again.
  let phase: 'starting' | 'nudged' | 'playing' = 'starting';
  let ended = false;
  const look = () => {
    if (nudging.has(element)) return;
    const moving = element.currentTime !== last;
    last = element.currentTime;
    if (moving) phase = 'playing';
    if (moving || element.paused || element.ended || element.seeking || document.visibilityState === 'hidden' || !holdsDataAhead(element)) {
      since = now();
      return;
    }
    if (now() - since < (phase === 'playing' ? STALL_MS : START_STALL_MS)) return;
    since = now();
    if (phase === 'starting') {
      phase = 'nudged';
      nudge(element, () => ended);
      return;
    }
    phase = 'playing';
    restart(element);
  };
  const timer = setInterval(look, LOOK_EVERY_MS);
  return () => {
    ended = true;
    clearInterval(timer);
  };
}
