// Players on the page hold a decoding pipeline from their first play until the web view collects
// the element, long after it left the screen (measured in the window: about seven threads of the
// web process each). Only an element emptied of its source gives its pipeline back, and one that
// played once decodes again as soon as it gets a source back. So a paused player scrolled out of
// view is emptied and replaced by a fresh one, which decodes nothing until played, and a player
// that unmounts is emptied. A player that starts playing does the same to the paused ones still
// in view, so that the players hold one pipeline between them, however many were played.
import { useCallback, useState } from 'react';
import { releaseMedia } from './mediaReader';

const loaded = (element: HTMLMediaElement) => element.readyState > 0 || element.networkState === element.NETWORK_LOADING;

/** The players on the page, each with what empties it and puts a fresh one in its place. */
const players = new Map<HTMLMediaElement, () => void>();

/** Empties every other player that is paused and holds a pipeline. */
function releaseOthers(playing: HTMLMediaElement): void {
  for (const [element, release] of players) if (element !== playing && element.paused && loaded(element)) release();
}

export interface ReleasablePlayer {
  /** The element's key: it changes when a fresh element takes the place of an emptied one. */
  generation: number;
  ref: (element: HTMLMediaElement | null) => (() => void) | undefined;
}

/** For a player that does not preload: its pipeline goes while it is paused out of view, and when it goes. */
export function useReleasablePlayer(): ReleasablePlayer {
  const [generation, setGeneration] = useState(0);
  const ref = useCallback((element: HTMLMediaElement | null) => {
    if (!element) return undefined;
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      void releaseMedia(element).then(() => setGeneration((n) => n + 1));
    };
    const onPlay = () => releaseOthers(element);
    players.set(element, release);
    element.addEventListener('play', onPlay);
    const observer =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((entries) => {
            const seen = entries.at(-1);
            if (seen && !seen.isIntersecting && element.paused && loaded(element)) release();
          })
        : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      players.delete(element);
      element.removeEventListener('play', onPlay);
      if (!released && loaded(element)) void releaseMedia(element);
    };
  }, []);
  return { generation, ref };
}
