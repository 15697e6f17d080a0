// The length of a stored sound, for players that load nothing until they are played (each one
// loaded is a media pipeline of its own): read once per file through the shared media reader,
// whose element is let go right after, and kept as a number.
import { createContext, useContext, useEffect, useState } from 'react';
import { mediaEvent, openReading } from './mediaReader';
import { cannotDecode } from './undecodedMedia';
import { pagePlayableUrls, type PlayableUrls } from './playableUrl';

const LOAD_LIMIT_MS = 20_000;
/** Lengths kept; the oldest goes first. */
const KEPT = 1000;

/** Reads the length in seconds of the sound at an address; null when it cannot be read. */
export type LengthReader = (source: string) => Promise<number | null>;

/** The length as the sound's metadata gives it, read through the views' blob URLs. */
function readLengths(urls: PlayableUrls): LengthReader {
  return async (source) => {
    if (cannotDecode(source, undefined)) return null;
    // The file is read only once the reading's turn came, not while it waits.
    const take = async () => ({ address: await urls.acquire(source), done: () => urls.release(source), name: source });
    const { element, close } = await openReading('audio', take, 'metadata');
    try {
      if ((await mediaEvent(element, ['loadedmetadata'], LOAD_LIMIT_MS)) !== 'loadedmetadata') return null;
      return Number.isFinite(element.duration) && element.duration > 0 ? element.duration : null;
    } finally {
      close();
    }
  };
}

export interface SoundLengths {
  /** The length of the sound at `source`; null when it cannot be read now, and then read anew when next asked for. */
  length(source: string): Promise<number | null>;
}

/** The lengths kept for the views, each read by `read` (from the page's files unless given) and kept once read. */
export function createSoundLengths(read: LengthReader = readLengths(pagePlayableUrls)): SoundLengths {
  const lengths = new Map<string, Promise<number | null>>();
  return {
    length(source) {
      const known = lengths.get(source);
      if (known) return known;
      const reading = read(source).catch(() => null);
      lengths.set(source, reading);
      // A length that could not be read is not kept: the file may be readable the next time it is shown.
      void reading.then((length) => length === null && lengths.get(source) === reading && lengths.delete(source));
      if (lengths.size > KEPT) lengths.delete(lengths.keys().next().value!);
      return reading;
    },
  };
}

/** The lengths the views below show; the page's own unless a provider gives others. */
export const SoundLengthsContext = createContext<SoundLengths>(createSoundLengths());

/**
 * The length of `source` in seconds once it is read; null before, and while it cannot be read. A
 * length that could not be read is asked for again when the view is shown anew: mounted again, or
 * when `showing` (a count of the times it came into view) changes.
 */
export function useSoundLength(source: string | null, showing = 0): number | null {
  const lengths = useContext(SoundLengthsContext);
  const [shown, setShown] = useState<{ source: string; length: number | null } | null>(null);
  const read = shown !== null && shown.source === source && shown.length !== null;
  useEffect(() => {
    if (!source || read) return;
    let live = true;
    void lengths.length(source).then((length) => live && setShown({ source, length }));
    return () => {
      live = false;
    };
  }, [source, lengths, showing, read]);
  return shown && shown.source === source ? shown.length : null;
}

/** A length as a player shows it: "0:07", "12:40", "1:02:03". */
export function clockText(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const [hours, minutes, rest] = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}
