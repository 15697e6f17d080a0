// Players on the page hold a decoding pipeline from their first play until the web view collects
// the element, long after it left the screen (measured in the window: about seven threads of the
// web process each). Only an element emptied of its source gives its pipeline back, and one that
// played once decodes again as soon as it gets a source back. So a paused player scrolled out of
// view is emptied and replaced by a fresh one, which decodes nothing until played, and a player
// that unmounts is emptied. A player that starts playing does the same to the paused ones still
// in view, so that the players hold one pipeline between them, however many were played.
// A player that holds a source but loads nothing (preload none) still stays "loading" in the web
// view, which wakes its main thread several times a second for each: twenty such players kept a
// window from ever resting. So a player has its source only while it is in view, or playing.
import { useCallback, useState } from 'react';
import { releaseMedia } from './mediaReader';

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
  /** The player may hold its source: it is in view, or playing. */
  active: boolean;
  ref: (element: HTMLMediaElement | null) => (() => void) | undefined;
}

/** For a player that does not preload: its pipeline goes while it is paused out of view, and when it goes. */
export function useReleasablePlayer(): ReleasablePlayer {
  const watched = typeof IntersectionObserver === 'function';
  const [generation, setGeneration] = useState(0);
  const [inView, setInView] = useState(!watched);
  const [playing, setPlaying] = useState(false);
  const ref = useCallback((element: HTMLMediaElement | null) => {
    if (!element) return undefined;
    let released = false;
    let seen = !watched;
    const release = () => {
      if (released) return;
      released = true;
      void releaseMedia(element).then(() => {
        setPlaying(false);
        setGeneration((n) => n + 1);
      });
    };
    const onPlay = () => {
      setPlaying(true);
      releaseOthers(element);
    };
    // Paused out of view, as a sound that ends after its row was scrolled away.
    const onPause = () => {
      if (!seen) release();
    };
    players.set(element, release);
    element.addEventListener('play', onPlay);
    element.addEventListener('pause', onPause);
    const observer = watched
      ? new IntersectionObserver((entries) => {
          const last = entries.at(-1);
          if (!last) return;
          seen = last.isIntersecting;
          setInView(seen);
          if (!seen && element.paused && loaded(element)) release();
        })
      : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      players.delete(element);
      element.removeEventListener('play', onPlay);
      element.removeEventListener('pause', onPause);
      if (!released && loaded(element)) void releaseMedia(element);
    };
  }, [watched]);
  return { generation, active: inView || playing, ref };
}
