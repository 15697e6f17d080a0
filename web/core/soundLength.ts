// The length of a stored sound, for players that load nothing until they are played (each one
// loaded is a media pipeline of its own): read once per file through the shared media reader,
// whose element is let go right after, and kept as a number.
import { createContext, useContext, useEffect, useState } from 'react';
import { mediaEvent, openReading } from './mediaReader';
import { pagePlayableUrls, type PlayableUrls } from './playableUrl';

const LOAD_LIMIT_MS = 20_000;
/** Lengths kept; the oldest goes first. */
const KEPT = 1000;

/** Reads the length in seconds of the sound at an address; null when it cannot be read. */
export type LengthReader = (source: string) => Promise<number | null>;

/** The length as the sound's metadata gives it, read through the views' blob URLs. */
function readLengths(urls: PlayableUrls): LengthReader {
  return async (source) => {
    // The file is read only once the reading's turn came, not while it waits.
    const take = async () => ({ address: await urls.acquire(source), done: () => urls.release(source) });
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
  /** The length of the sound at `source`, read once; null when it cannot be read. */
  length(source: string): Promise<number | null>;
}

/** The lengths kept for the views, each read once by `read` (from the page's files unless given). */
export function createSoundLengths(read: LengthReader = readLengths(pagePlayableUrls)): SoundLengths {
  const lengths = new Map<string, Promise<number | null>>();
  return {
    length(source) {
      const known = lengths.get(source);
      if (known) return known;
      const reading = read(source).catch(() => null);
      lengths.set(source, reading);
      if (lengths.size > KEPT) lengths.delete(lengths.keys().next().value!);
      return reading;
    },
  };
}

/** The lengths the views below show; the page's own unless a provider gives others. */
export const SoundLengthsContext = createContext<SoundLengths>(createSoundLengths());

/** The length of `source` in seconds once it is read; null before, and for a sound that cannot be read. */
export function useSoundLength(source: string | null): number | null {
  const lengths = useContext(SoundLengthsContext);
  const [shown, setShown] = useState<{ source: string; length: number | null } | null>(null);
  useEffect(() => {
    if (!source) return;
    let live = true;
    void lengths.length(source).then((length) => live && setShown({ source, length }));
    return () => {
      live = false;
    };
  }, [source, lengths]);
  return shown && shown.source === source ? shown.length : null;
}

/** A length as a player shows it: "0:07", "12:40", "1:02:03". */
export function clockText(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const [hours, minutes, rest] = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}
