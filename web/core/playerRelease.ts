// Players on the page hold a decoding pipeline from their first play until the web view collects
// the element, long after it left the screen (measured in the window: about seven threads of the
// web process each). Only an element emptied of its source gives its pipeline back, and one that
// played once decodes again as soon as it gets a source back. So a paused player scrolled out of
// view is emptied and replaced by a fresh one, which decodes nothing until played, and a player
// that unmounts is emptied. A player that starts playing does the same to the paused ones still
// in view, so that the players hold one pipeline between them, however many were played.
// A paused player in view would keep its pipeline for as long as the page stays open, so a
// player paused for a few seconds is emptied too, and the fresh one goes on from where it was
// paused when it is played. And a player stands on the page only while its place is in view or
// it plays, and holds its source only once it was played: a long chat holds no media element per result it ever showed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { releaseMedia } from './mediaReader';
import { isNudging, watchForStall } from './stallWatch';

/** A player paused this long gives its pipeline back. */
export const PAUSED_RELEASE_MS = 5_000;

const loaded = (element: HTMLMediaElement) => element.readyState > 0 || element.networkState === element.NETWORK_LOADING;

/** The players on the page, each with what empties it and puts a fresh one in its place. */
const players = new Map<HTMLMediaElement, () => void>();

/** Empties every other player that is paused and holds a pipeline. */
function releaseOthers(playing: HTMLMediaElement): void {
  for (const [element, release] of players) if (element !== playing && element.paused && element.readyState > 0) release();
}

export interface ReleasablePlayer {
  /** The element's key: it changes when a fresh element takes the place of an emptied one. */
  generation: number;
  /** The player belongs on the page: its place is in view, or it plays. */
  active: boolean;
  /** How many times its place came into view: what the view shows beside it is asked for again then. */
  showing: number;
  /**
   * The player holds its source: it was played. The web view's controls of a player that has a
   * source and has loaded nothing keep its main thread busy (a third of a core for three of them),
   * so a player gets its source only when it is played.
   */
  armed: boolean;
  /** Gives the player its source and plays it: for the button that stands in for its controls until then. */
  start: () => void;
  /** For the media element. */
  ref: (element: HTMLMediaElement | null) => (() => void) | undefined;
  /** For the box the player stands in, which stays on the page: whether it is in view decides. */
  slotRef: (slot: HTMLElement | null) => (() => void) | undefined;
}

/** For a player that does not preload: its pipeline goes while it is paused out of view, and when it goes. */
export function useReleasablePlayer(): ReleasablePlayer {
  const watched = typeof IntersectionObserver === 'function';
  const [generation, setGeneration] = useState(0);
  const [inView, setInView] = useState(!watched);
  const [showing, setShowing] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [armed, setArmed] = useState(false);
  // Played before it had its source: plays once the source is on the element.
  const playOnSource = useRef(false);
  const current = useRef<HTMLMediaElement | null>(null);
  const seen = useRef(!watched);
  const released = useRef(new WeakSet<HTMLMediaElement>());
  // Where a fresh player goes on from, once it is played.
  const resumeAt = useRef(0);

  const release = useCallback((element: HTMLMediaElement) => {
    if (released.current.has(element)) return;
    released.current.add(element);
    resumeAt.current = element.ended || element.readyState === 0 ? resumeAt.current : element.currentTime;
    void releaseMedia(element).then(() => {
      setPlaying(false);
      setArmed(false);
      setGeneration((n) => n + 1);
    });
  }, []);

  const slotRef = useCallback(
    (slot: HTMLElement | null) => {
      if (!slot || !watched) return undefined;
      const observer = new IntersectionObserver((entries) => {
        const last = entries.at(-1);
        if (!last) return;
        if (last.isIntersecting && !seen.current) setShowing((n) => n + 1);
        seen.current = last.isIntersecting;
        setInView(last.isIntersecting);
        const element = current.current;
        if (!last.isIntersecting && element && element.paused && loaded(element)) release(element);
      });
      observer.observe(slot);
      return () => observer.disconnect();
    },
    [watched, release],
  );

  const ref = useCallback(
    (element: HTMLMediaElement | null) => {
      if (!element) return undefined;
      current.current = element;
      let idle: ReturnType<typeof setTimeout> | undefined;
      // While it plays, a player that gets stuck is started again where it stood.
      let stopWatch: (() => void) | undefined;
      // The watch goes on through the pause and play of its own nudge.
      const onPlay = () => {
        clearTimeout(idle);
        stopWatch ??= watchForStall(element);
        if (!element.getAttribute('src')) {
          playOnSource.current = true;
          setArmed(true);
        }
        setPlaying(true);
        releaseOthers(element);
      };
      // Paused out of view (a sound that ends after its row was scrolled away) goes at once.
      const onPause = () => {
        if (isNudging(element)) return;
        clearTimeout(idle);
        stopWatch?.();
        stopWatch = undefined;
        if (element.ended) resumeAt.current = 0;
        if (!seen.current) release(element);
        else idle = setTimeout(() => element.paused && release(element), PAUSED_RELEASE_MS);
      };
      const onMetadata = () => {
        if (resumeAt.current > 0 && resumeAt.current < element.duration) element.currentTime = resumeAt.current;
        resumeAt.current = 0;
      };
      players.set(element, () => release(element));
      element.addEventListener('play', onPlay);
      element.addEventListener('pause', onPause);
      element.addEventListener('loadedmetadata', onMetadata, { once: true });
      return () => {
        clearTimeout(idle);
        stopWatch?.();
        element.removeEventListener('loadedmetadata', onMetadata);
        if (current.current === element) current.current = null;
        players.delete(element);
        element.removeEventListener('play', onPlay);
        element.removeEventListener('pause', onPause);
        if (!released.current.has(element) && loaded(element)) void releaseMedia(element);
      };
    },
    [release],
  );
  const start = useCallback(() => {
    playOnSource.current = true;
    setArmed(true);
  }, []);
  useEffect(() => {
    const element = current.current;
    if (!playOnSource.current || !element?.getAttribute('src')) return;
    playOnSource.current = false;
    void Promise.resolve()
      .then(() => element.play())
      .catch(() => undefined);
  });
  return { generation, active: inView || playing, showing, armed, start, ref, slotRef };
}
