// A player in the desktop window can get stuck after a pause and a play, or as it starts: it says
// it plays and holds the data ahead, but its time stands still and it never goes on (seen with
// large videos, about one pause in twenty-five). Loading its source again and going on from where
// it stood brings it back, and the element stays the same one.

/** Time standing still this long, with the data there, means the player is stuck. */
export const STALL_MS = 5_000;
/** How often a playing element is looked at. */
export const LOOK_EVERY_MS = 1_000;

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

/**
 * Watches a playing element and restarts it when it is stuck; answers what ends the watch. Paused,
 * ended, seeking, without the data (still loading it) or in a hidden window it is not stuck.
 */
export function watchForStall(element: HTMLMediaElement, now: () => number = Date.now): () => void {
  let last = element.currentTime;
  let since = now();
  const look = () => {
    const moving = element.currentTime !== last;
    last = element.currentTime;
    if (moving || element.paused || element.ended || element.seeking || document.visibilityState === 'hidden' || !holdsDataAhead(element)) {
      since = now();
      return;
    }
    if (now() - since < STALL_MS) return;
    since = now();
    restart(element);
  };
  const timer = setInterval(look, LOOK_EVERY_MS);
  return () => clearInterval(timer);
}
