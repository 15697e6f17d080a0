// One still frame of a stored video, for thumbnails and for a player's poster: read once per file
// through the shared media reader and kept as a small JPEG, so a list of video results holds
// pictures rather than a decoding pipeline per row.
import { createContext, useContext, useEffect, useState } from 'react';
import { mediaEvent, openReading } from './mediaReader';
import { cannotDecode } from './undecodedMedia';
import { pagePlayableUrls, type PlayableUrls } from './playableUrl';

export interface VideoStill {
  url: string;
  width: number;
  height: number;
}

/**
 * Where a still is drawn from, in seconds, in order: past the first frame, which is often black,
 * then later frames for one that came out black or drew nothing.
 */
const FRAME_TIMES = [0.1, 0.5, 1];
const STILL_SIDE = 320;
const LOAD_LIMIT_MS = 20_000;
const SEEK_LIMIT_MS = 10_000;
/** Stills kept; the oldest goes first. */
const KEPT = 200;
/** A pixel no lighter than this in every channel is black: video black decodes a few steps above 0. */
const BLACK_LEVEL = 24;
/** A frame with no more than this share of lighter pixels is black: a stray lit pixel does not make a picture. */
const LIT_SHARE = 0.002;

/** What a drawn frame shows: nothing at all (the canvas left transparent), black, or a picture. */
export type FrameLook = 'empty' | 'black' | 'picture';

/** Judges the RGBA pixels of a drawn frame. */
export function frameLook(rgba: Uint8ClampedArray): FrameLook {
  let drawn = 0;
  let lit = 0;
  for (let k = 0; k < rgba.length; k += 4) {
    if (rgba[k + 3] === 0) continue;
    drawn += 1;
    if (rgba[k]! > BLACK_LEVEL || rgba[k + 1]! > BLACK_LEVEL || rgba[k + 2]! > BLACK_LEVEL) lit += 1;
  }
  if (drawn === 0) return 'empty';
  return lit > drawn * LIT_SHARE ? 'picture' : 'black';
}

/** The times a still of a video `duration` seconds long is drawn from, none past its middle. */
export function frameTimes(duration: number): number[] {
  const within = FRAME_TIMES.map((at) => (Number.isFinite(duration) && duration > 0 ? Math.min(at, duration / 2) : at));
  return [...new Set(within)];
}

/**
 * The first frame drawn at `times` that shows a picture. A video black throughout gives its black
 * frame; one that never drew anything, or could not get to a time, gives what it had by then.
 */
export async function pickFrame<F extends { data: Uint8ClampedArray }>(times: number[], draw: (at: number) => Promise<F | null>): Promise<F | null> {
  let black: F | null = null;
  for (const at of times) {
    const frame = await draw(at);
    if (!frame) break;
    const look = frameLook(frame.data);
    if (look === 'picture') return frame;
    if (look === 'black') black ??= frame;
  }
  return black;
}

/** Moves `video` to `at` seconds; false when it did not get there. */
async function seekTo(video: HTMLVideoElement, at: number): Promise<boolean> {
  if (Math.abs(video.currentTime - at) <= 0.001) return true;
  const seeked = mediaEvent(video, ['seeked'], SEEK_LIMIT_MS);
  video.currentTime = at;
  return (await seeked) === 'seeked';
}

async function drawStill(video: HTMLVideoElement): Promise<VideoStill | null> {
  if ((await mediaEvent(video, ['loadeddata'], LOAD_LIMIT_MS)) !== 'loadeddata') return null;
  const { videoWidth: width, videoHeight: height } = video;
  if (width === 0 || height === 0) return null;
  const scale = Math.min(1, STILL_SIDE / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  const frame = await pickFrame(frameTimes(video.duration), async (at) => {
    if (!(await seekTo(video, at))) return null;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    return context.getImageData(0, 0, canvas.width, canvas.height);
  });
  // A still that drew nothing is no still: it is drawn again when next asked for.
  if (!frame) return null;
  context.putImageData(frame, 0, 0);
  const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.8));
  return jpeg ? { url: URL.createObjectURL(jpeg), width, height } : null;
}

/** Makes the still of the video at an address; null when it cannot be read. */
export type StillMaker = (source: string) => Promise<VideoStill | null>;

/** A still drawn from the video itself, read through the views' playable addresses. */
function drawnStills(urls: PlayableUrls): StillMaker {
  return async (source) => {
    if (cannotDecode(source, undefined)) return null;
    // The file is read only once the reading's turn came, not while it waits. The media server
    // is another origin: its frames reach the canvas only when read with CORS.
    const take = async () => {
      const address = await urls.acquire(source);
      return { address, crossOrigin: /^https?:/.test(address), done: () => urls.release(source), name: source };
    };
    const { element, close } = await openReading('video', take, 'auto');
    try {
      return await drawStill(element);
    } finally {
      close();
    }
  };
}

export interface VideoStills {
  /** The still of the video at `source`; null when it cannot be read now, and then made anew when next asked for. */
  still(source: string): Promise<VideoStill | null>;
}

/** The stills kept for the views, each made by `make` (drawn from the page's files unless given) and kept once made. */
export function createVideoStills(make: StillMaker = drawnStills(pagePlayableUrls)): VideoStills {
  const stills = new Map<string, Promise<VideoStill | null>>();
  return {
    still(source) {
      const known = stills.get(source);
      if (known) return known;
      const made = make(source).catch(() => null);
      stills.set(source, made);
      // A still that failed is not kept: the file may be readable the next time it is shown.
      void made.then((still) => still === null && stills.get(source) === made && stills.delete(source));
      if (stills.size > KEPT) {
        const [oldest, still] = stills.entries().next().value!;
        stills.delete(oldest);
        void still.then((gone) => gone && URL.revokeObjectURL(gone.url));
      }
      return made;
    },
  };
}

/** The stills the views below show; the page's own unless a provider gives others. */
export const VideoStillsContext = createContext<VideoStills>(createVideoStills());

/**
 * After a still could not be made, a view that stays shown asks again this much later, once for
 * each entry: a read can run out of time while the machine is busy (a long job in the page, a
 * flood of reads), and a row in view would otherwise keep its tile until it is shown anew.
 */
export const STILL_RETRY_MS = [10_000, 30_000, 90_000];

/**
 * The still of `source` once it is made; null before, and while it cannot be read. A still that
 * could not be made is asked for again a few times while the view stays shown, and again when it
 * is shown anew: mounted again, or when `showing` (a count of the times it came into view) changes.
 */
export function useVideoStill(source: string | null, showing = 0): VideoStill | null {
  const stills = useContext(VideoStillsContext);
  const [shown, setShown] = useState<{ source: string; still: VideoStill | null } | null>(null);
  const [retried, setRetried] = useState<{ source: string | null; showing: number; count: number }>({ source, showing, count: 0 });
  const tries = retried.source === source && retried.showing === showing ? retried.count : 0;
  const made = shown !== null && shown.source === source && shown.still !== null;
  useEffect(() => {
    if (!source || made) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    void stills.still(source).then((still) => {
      if (!live) return;
      setShown({ source, still });
      const wait = still === null ? STILL_RETRY_MS[tries] : undefined;
      if (wait !== undefined) timer = setTimeout(() => setRetried({ source, showing, count: tries + 1 }), wait);
    });
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [source, stills, showing, made, tries]);
  return shown && shown.source === source ? shown.still : null;
}
