// One still frame of a stored video, for thumbnails and for a player's poster: read once per file
// through the shared media reader and kept as a small JPEG, so a list of video results holds
// pictures rather than a decoding pipeline per row.
import { createContext, useContext, useEffect, useState } from 'react';
import { mediaEvent, openReading } from './mediaReader';
import { pagePlayableUrls, type PlayableUrls } from './playableUrl';

export interface VideoStill {
  url: string;
  width: number;
  height: number;
}

/** Past the first frame, which is often black. */
const FRAME_AT = 0.1;
const STILL_SIDE = 320;
const LOAD_LIMIT_MS = 20_000;
const SEEK_LIMIT_MS = 10_000;
/** Stills kept; the oldest goes first. */
const KEPT = 200;

async function drawStill(video: HTMLVideoElement): Promise<VideoStill | null> {
  if ((await mediaEvent(video, ['loadeddata'], LOAD_LIMIT_MS)) !== 'loadeddata') return null;
  const at = Number.isFinite(video.duration) ? Math.min(FRAME_AT, video.duration / 2) : FRAME_AT;
  if (Math.abs(video.currentTime - at) > 0.001) {
    const seeked = mediaEvent(video, ['seeked'], SEEK_LIMIT_MS);
    video.currentTime = at;
    if ((await seeked) !== 'seeked') return null;
  }
  const { videoWidth: width, videoHeight: height } = video;
  if (width === 0 || height === 0) return null;
  const scale = Math.min(1, STILL_SIDE / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.8));
  return jpeg ? { url: URL.createObjectURL(jpeg), width, height } : null;
}

/** Makes the still of the video at an address; null when it cannot be read. */
export type StillMaker = (source: string) => Promise<VideoStill | null>;

/** A still drawn from the video itself, read through the views' playable addresses. */
function drawnStills(urls: PlayableUrls): StillMaker {
  return async (source) => {
    // The file is read only once the reading's turn came, not while it waits. The media server
    // is another origin: its frames reach the canvas only when read with CORS.
    const take = async () => {
      const address = await urls.acquire(source);
      return { address, crossOrigin: /^https?:/.test(address), done: () => urls.release(source) };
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
  /** The still of the video at `source`, made once; null when it cannot be read. */
  still(source: string): Promise<VideoStill | null>;
}

/** The stills kept for the views, each made once by `make` (drawn from the page's files unless given). */
export function createVideoStills(make: StillMaker = drawnStills(pagePlayableUrls)): VideoStills {
  const stills = new Map<string, Promise<VideoStill | null>>();
  return {
    still(source) {
      const known = stills.get(source);
      if (known) return known;
      const made = make(source).catch(() => null);
      stills.set(source, made);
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

/** The still of `source` once it is made; null before, and for a file that cannot be read. */
export function useVideoStill(source: string | null): VideoStill | null {
  const stills = useContext(VideoStillsContext);
  const [shown, setShown] = useState<{ source: string; still: VideoStill | null } | null>(null);
  useEffect(() => {
    if (!source) return;
    let live = true;
    void stills.still(source).then((still) => live && setShown({ source, still }));
    return () => {
      live = false;
    };
  }, [source, stills]);
  return shown && shown.source === source ? shown.still : null;
}
