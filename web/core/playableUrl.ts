// The address a view plays a stored file from, shared by every view that shows it. In the desktop
// window that is the host's media server, which the web view reads in byte ranges; elsewhere (and
// for what the server does not serve) the file is fetched once and played from a blob URL, revoked
// when the last view goes.
import { createContext, useContext, useEffect, useState } from 'react';
import { pageMediaAddresses } from '../bridge/mediaAddress';
import { holdsUndecodedMedia, UndecodedMedia } from './undecodedMedia';

interface Entry {
  views: number;
  url: string | null;
  ready: Promise<string>;
}

/** Reads the stored file at an address. */
export type BlobLoader = (source: string) => Promise<Blob>;

const fetchBlob: BlobLoader = async (source) => {
  const answer = await fetch(source);
  if (!answer.ok) throw new Error(`Could not read ${source}`);
  return answer.blob();
};

const passesThrough = (source: string) => source.startsWith('blob:') || source.startsWith('data:');

/** The address to play a stored file from as it is, without reading it first; null when there is none. */
export type DirectAddress = (source: string) => Promise<string | null>;

export interface PlayableUrls {
  /** Takes a view's hold on the address to play `source` from; a file is read for the first view only. */
  acquire(source: string): Promise<string>;
  /** Gives back a view's hold; the blob URL is revoked when no view holds it any more. */
  release(source: string): void;
}

/**
 * The views' shared addresses: `direct`'s where it has one (the media server's unless given),
 * else blob URLs of each file read with `load` (the page's fetch unless given).
 */
export function createPlayableUrls(load: BlobLoader = fetchBlob, direct: DirectAddress = (source) => pageMediaAddresses.streamed(source)): PlayableUrls {
  const entries = new Map<string, Entry>();
  return {
    acquire(source) {
      if (passesThrough(source)) return Promise.resolve(source);
      let entry = entries.get(source);
      if (!entry) {
        const created: Entry = { views: 0, url: null, ready: Promise.resolve('') };
        created.ready = direct(source).then(async (address) => {
          if (address) return address;
          const blob = await load(source);
          // Whatever it is named, a file the player cannot decode never becomes its source.
          if (await holdsUndecodedMedia(blob)) throw new UndecodedMedia();
          const url = URL.createObjectURL(blob);
          // The last view may have gone while the file was read.
          if (entries.get(source) !== created) URL.revokeObjectURL(url);
          else created.url = url;
          return url;
        });
        created.ready.catch(() => {
          if (entries.get(source) === created) entries.delete(source);
        });
        entries.set(source, created);
        entry = created;
      }
      entry.views += 1;
      return entry.ready;
    },
    release(source) {
      const entry = entries.get(source);
      if (!entry) return;
      entry.views -= 1;
      if (entry.views > 0) return;
      entries.delete(source);
      if (entry.url) URL.revokeObjectURL(entry.url);
    },
  };
}

/** The page's playable addresses, shared by every view. */
export const pagePlayableUrls = createPlayableUrls();

/** The addresses the views below play from; the page's own unless a provider gives others. */
export const PlayableUrlsContext = createContext<PlayableUrls>(pagePlayableUrls);

/** Why a file could not be taken for a player: a format it has no decoder for, or a file that could not be read. */
export type TakeFailure = 'format' | 'file';

/** The address to play `source` from while the calling view is shown; null until it is known, or when it could not be taken (`failure` says why). */
export function usePlayableUrl(source: string | null): { url: string | null; failure: TakeFailure | null } {
  const urls = useContext(PlayableUrlsContext);
  const [state, setState] = useState<{ source: string | null; url: string | null; failure: TakeFailure | null }>({
    source: null,
    url: null,
    failure: null,
  });
  useEffect(() => {
    if (!source) return;
    let live = true;
    let held = false;
    // Taken in a task of its own, not in the one that drew the view: a list scrolled draws
    // many views at once, and one scrolled past before then never reads its file.
    const take = setTimeout(() => {
      held = true;
      urls.acquire(source).then(
        (url) => live && setState({ source, url, failure: null }),
        (failure: unknown) => live && setState({ source, url: null, failure: failure instanceof UndecodedMedia ? 'format' : 'file' }),
      );
    }, 0);
    return () => {
      live = false;
      clearTimeout(take);
      if (held) urls.release(source);
    };
  }, [source, urls]);
  return state.source === source ? { url: state.url, failure: state.failure } : { url: null, failure: null };
}
