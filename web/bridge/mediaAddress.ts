// Where the desktop window's players read a stored video or sound: the host's media server on
// loopback HTTP, by the file's place among the stored artifacts. The web view plays neither from
// the app's own scheme nor, past 2 MiB, from a blob URL (its blob reader hands the MP4 reader
// wrong bytes once it jumps around a larger file). The browser transport has no such server.
import { invoke as defaultInvoke } from './invoke';
import { mimeForPath } from './paths';

/** The stored files of the desktop window's file protocol. */
const WINDOW_FILE_PREFIX = 'talvo://localhost/__talvo_file__/';
/** A stored artifact's place under the data folder: `[projects/<id>/]artifacts/<16 hex>.<ext>`. */
const STORED_PLACE = /\/((?:projects\/[A-Za-z0-9_-]{1,64}\/)?artifacts\/[0-9a-f]{16}\.[a-z0-9]{1,10})$/;

type Ask = <T>(command: string) => Promise<T>;
/** The size of the file at an address, or null when it cannot be read. */
type SizeOf = (address: string) => Promise<number | null>;

/** Files up to this size keep blob URLs, which the web view plays well; past 2 MiB it cannot. */
const BLOB_LIMIT = 2 * 1024 * 1024;

/** Waits before a probe is tried again, in ms: a connection lost to a burst of other clients is not the file's answer. */
const PROBE_RETRY_MS = [100, 400];

const pause = (ms: number) => new Promise<void>((settle) => setTimeout(settle, ms));

/**
 * The size the media server gives for `address` by a HEAD request, or null. A request that got
 * no answer at all is tried again after a moment, twice at most; an answer is final.
 */
export async function headSize(address: string, wait: (ms: number) => Promise<void> = pause): Promise<number | null> {
  for (let attempt = 0; ; attempt++) {
    const answer = await fetch(address, { method: 'HEAD' }).catch(() => null);
    if (answer) {
      const length = Number(answer.headers.get('content-length') ?? NaN);
      return answer.ok && Number.isFinite(length) ? length : null;
    }
    const delay = PROBE_RETRY_MS[attempt];
    if (delay === undefined) return null;
    await wait(delay);
  }
}

export interface MediaAddresses {
  /** The address to play `source` from over the media server; null when it is not served there. */
  streamed(source: string): Promise<string | null>;
}

/** Addresses on the media server the host names (asked once, with `ask`), for files larger than `BLOB_LIMIT`. */
export function createMediaAddresses(ask: Ask = defaultInvoke, sizeOf: SizeOf = (address) => headSize(address)): MediaAddresses {
  let base: Promise<string | null> | null = null;
  const mediaBase = () =>
    (base ??= ask<{ base: string | null }>('media_base').then(
      (answer) => answer?.base ?? null,
      () => null,
    ));
  return {
    async streamed(source) {
      if (!source.startsWith(WINDOW_FILE_PREFIX)) return null;
      let path: string;
      try {
        path = decodeURIComponent(source.slice(WINDOW_FILE_PREFIX.length).split(/[?#]/)[0]!);
      } catch {
        return null;
      }
      const place = STORED_PLACE.exec(path)?.[1];
      const type = place ? mimeForPath(place) : undefined;
      if (!place || !type || !(type.startsWith('video/') || type.startsWith('audio/'))) return null;
      const served = await mediaBase();
      if (!served) return null;
      const size = await sizeOf(served + place);
      return size !== null && size > BLOB_LIMIT ? served + place : null;
    },
  };
}

/** The page's media server addresses. */
export const pageMediaAddresses = createMediaAddresses();
