// Shared media rules: frame sizes from a shape, crops and overlays, cut ranges and frame times,
// and opening the web view's own decoders (one reading at a time).
import { ToolError, abortError, throwIfAborted } from './errors';
import { clamp } from './conventions';
import { openReading, type ReadSource } from '../core/mediaReader';
import { UndecodedMedia } from '../core/undecodedMedia';

export type Size = { width: number; height: number };
export type Rect = { x: number; y: number; width: number; height: number };
export type LoadedImage = { source: CanvasImageSource; width: number; height: number; close: () => void };
export type OpenedVideo = { video: HTMLVideoElement; duration: number; width: number; height: number; close: () => void };
export type Range = { start: number; end: number; duration: number };
export type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;
/** What a hidden media element reads: bytes at hand, or a source taken once the reading's turn came. */
export type MediaSource = Blob | (() => Promise<ReadSource>);

export function parseAspect(text: string): number | null {
  const m = /^(\d+(?:\.\d+)?|\.\d+)\s*[:x/]\s*(\d+(?:\.\d+)?|\.\d+)$/.exec(text.trim());
  if (!m) return null;
  const ratio = Number(m[1]) / Number(m[2]);
  return Number.isFinite(ratio) && ratio > 0 ? ratio : null;
}

function evenSide(x: number): number {
  return Math.max(2, Math.round(x / 2) * 2);
}

export function sizeFor(size: Size, aspect: string, fit: string, width: number | null, options: { even?: boolean; maxLong?: number } = {}): Size {
  const a = parseAspect(aspect) ?? size.width / size.height;
  let s = width !== null && width > 0 ? width : fit === 'cover' ? Math.min(size.width, size.height * a) : Math.max(size.width, size.height * a);
  if (options.maxLong !== undefined) s = a >= 1 ? Math.min(s, options.maxLong) : Math.min(s, options.maxLong * a);
  const side = (x: number) => (options.even ? evenSide(x) : Math.max(1, Math.round(x)));
  return { width: side(s), height: side(s / a) };
}

export function coverCrop(source: Size, target: Size): Rect {
  const n = Math.max(target.width / source.width, target.height / source.height);
  const width = Math.min(source.width, target.width / n);
  const height = Math.min(source.height, target.height / n);
  return { x: (source.width - width) / 2, y: (source.height - height) / 2, width, height };
}

export function containRect(source: Size, target: Size): Rect {
  const n = Math.min(target.width / source.width, target.height / source.height);
  const width = source.width * n;
  const height = source.height * n;
  return { x: (target.width - width) / 2, y: (target.height - height) / 2, width, height };
}

export function fitWithin(size: Size, bound: number): Size {
  const n = Math.min(1, bound / Math.max(size.width, size.height));
  return { width: Math.max(1, Math.round(size.width * n)), height: Math.max(1, Math.round(size.height * n)) };
}

export function placeOverlay(base: Size, overlay: Size, position: string, size: number, margin: number): Rect {
  const m = Math.round((base.width * clamp(margin, 0, 25)) / 100);
  let w = (base.width * clamp(size, 1, 100)) / 100;
  let h = (w * overlay.height) / overlay.width;
  const scale = Math.min(1, Math.max(1, base.width - 2 * m) / w, Math.max(1, base.height - 2 * m) / h);
  w = Math.max(1, Math.round(w * scale));
  h = Math.max(1, Math.round(h * scale));
  const at = (x: number, y: number): Rect => ({ x, y, width: w, height: h });
  switch (position) {
    case 'top-left':
      return at(m, m);
    case 'top-right':
      return at(base.width - m - w, m);
    case 'bottom-left':
      return at(m, base.height - m - h);
    case 'center':
      return at(Math.round((base.width - w) / 2), Math.round((base.height - h) / 2));
    default:
      return at(base.width - m - w, base.height - m - h);
  }
}

function shown(x: number): string {
  return String(Math.round(x * 100) / 100);
}

export function timeRange(start: number | null, end: number | null, duration: number): Range {
  const back = (v: number) => (v < 0 ? duration + v : v);
  const s = clamp(back(start ?? 0), 0, duration);
  const e = end === null || end === 0 ? duration : clamp(back(end), 0, duration);
  if (s >= duration) throw new ToolError(`The start (${shown(s)} s) is at or past the end of the file (${shown(duration)} s).`);
  if (e - s < 0.01) throw new ToolError(`Nothing is left between ${shown(s)} s and ${shown(e)} s.`);
  return { start: s, end: e, duration: e - s };
}

export function frameTime(text: string, duration: number): number {
  const t = text.trim().toLowerCase();
  if (t === '' || t === 'last' || t === 'end') return -1;
  if (t === 'first' || t === 'start') return 0;
  if (t === 'middle' || t === 'half') return duration / 2;
  const n = /^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(t) ? Number(t) : Number.NaN;
  if (!Number.isFinite(n)) throw new ToolError(`"${text}" is not a time. Use seconds (for example 2.5), or first, middle or last.`, 'not_a_time');
  return n < 0 ? Math.max(0, duration + n) : Math.min(n, duration);
}

export function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function drawingContext(canvas: AnyCanvas): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D {
  const context = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!context) throw new ToolError('This device could not open a drawing surface.');
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  return context;
}

export async function canvasToBlob(canvas: AnyCanvas, type: string, quality?: number): Promise<Blob> {
  if ('convertToBlob' in canvas) return canvas.convertToBlob({ type, quality });
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  if (!blob) throw new ToolError('The image could not be encoded.');
  return blob;
}

export function drawFrame(source: CanvasImageSource, size: Size): AnyCanvas {
  const canvas = makeCanvas(size.width, size.height);
  drawingContext(canvas).drawImage(source, 0, 0, size.width, size.height);
  return canvas;
}

const FRAME_NOT_READ = "The video's frame at that time could not be read.";

/** The video's frame as it stands, drawn at `size`. A video frame covers its whole picture, so a
 * drawing that stayed wholly transparent means the element had no frame to give: that is reported,
 * never passed on as the picture. */
export function drawVideoFrame(video: HTMLVideoElement, size: Size): AnyCanvas {
  const canvas = drawFrame(video, size);
  const { data } = drawingContext(canvas).getImageData(0, 0, size.width, size.height);
  for (let alpha = 3; alpha < data.length; alpha += 4) if (data[alpha] !== 0) return canvas;
  throw new ToolError(FRAME_NOT_READ);
}

export async function loadImage(blob: Blob): Promise<LoadedImage> {
  if (typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(blob);
      return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
    } catch {
      // falls through to an image element, which reads some types the bitmap decoder does not
    }
  }
  const address = URL.createObjectURL(blob);
  const image = new Image();
  image.src = address;
  try {
    await image.decode();
  } catch {
    URL.revokeObjectURL(address);
    throw new ToolError('That image could not be read.');
  }
  return { source: image, width: image.naturalWidth, height: image.naturalHeight, close: () => URL.revokeObjectURL(address) };
}

function waitForMedia(element: HTMLMediaElement, events: string[], limitMs: number, signal: AbortSignal | undefined, label: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      for (const name of events) element.removeEventListener(name, onEvent);
      element.removeEventListener('error', onError);
      signal?.removeEventListener('abort', onAbort);
      clearTimeout(timer);
    };
    const onEvent = () => {
      done();
      resolve();
    };
    const onError = () => {
      done();
      reject(new ToolError(`${label} could not be read on this device.`));
    };
    const onAbort = () => {
      done();
      reject(abortError());
    };
    const timer = setTimeout(() => {
      done();
      reject(new ToolError(`${label} took too long to open.`));
    }, limitMs);
    for (const name of events) element.addEventListener(name, onEvent);
    element.addEventListener('error', onError);
    if (signal?.aborted) onAbort();
    else signal?.addEventListener('abort', onAbort);
  });
}

/** A reading of `source`; one the player cannot decode fails as a file that could not be read. */
async function openMediaReading<K extends 'video' | 'audio'>(
  kind: K,
  source: MediaSource,
  preload: 'auto' | 'metadata',
  signal: AbortSignal | undefined,
  label: string,
) {
  try {
    return await openReading(kind, source, preload, signal);
  } catch (e) {
    if (e instanceof UndecodedMedia) throw new ToolError(`${label} could not be read on this device.`);
    throw e;
  }
}

export async function openVideo(source: MediaSource, signal?: AbortSignal): Promise<OpenedVideo> {
  throwIfAborted(signal);
  if (typeof document === 'undefined') throw new ToolError("Videos can only be opened in the app's window.");
  const { element: video, close: letGo } = await openMediaReading('video', source, 'auto', signal, 'The video');
  const stopCounting = countShownFrames(video);
  const close = () => {
    stopCounting();
    letGo();
  };
  try {
    await waitForMedia(video, ['loadeddata'], 20000, signal, 'The video');
    if (!Number.isFinite(video.duration)) {
      video.currentTime = 10000000;
      await waitForMedia(video, ['durationchange', 'seeked'], 10000, signal, 'The video').catch(() => undefined);
    }
    if (!Number.isFinite(video.duration)) throw new ToolError("The video's length could not be read.");
    if (video.videoWidth === 0 || video.videoHeight === 0) throw new ToolError('The video has no picture this device can show.');
    return { video, duration: video.duration, width: video.videoWidth, height: video.videoHeight, close };
  } catch (e) {
    close();
    throw e;
  }
}

// How many frames each open video has shown, for an engine that tells (Chromium does, for an
// element outside the page; WebKitGTK does not). Such an engine reports a seek done and its frame
// ready before the frame reaches what a drawing reads, so there a drawing waits for it. A video
// counts from 0 until its first frame is told of.
const shownFrames = new WeakMap<HTMLVideoElement, number>();
let engineTellsOfFrames = false;

function noteShownFrame(video: HTMLVideoElement, frame: VideoFrameCallbackMetadata): void {
  engineTellsOfFrames = true;
  shownFrames.set(video, Math.max(shownFrames.get(video) ?? 0, frame.presentedFrames));
}

/**
 * Starts counting `video`'s shown frames with its first, where the engine tells; answers what stops
 * asking. A request still pending has the page drawn again at every frame until it is answered, and
 * an engine that never tells (or a video let go first) never answers it: the page would never rest.
 */
function countShownFrames(video: HTMLVideoElement): () => void {
  if (typeof video.requestVideoFrameCallback !== 'function') return () => undefined;
  shownFrames.set(video, 0);
  const handle = video.requestVideoFrameCallback((_now, frame) => noteShownFrame(video, frame));
  return () => video.cancelVideoFrameCallback(handle);
}

/** How many frames `video` had shown, or null where its engine is not known to tell. A first frame
 * not yet told of, on an engine that has told of others, is on its way: it is frame 1, and its news
 * can come late or merged with the next frame's. */
function framesShownBefore(video: HTMLVideoElement): number | null {
  const shown = shownFrames.get(video);
  if (shown === undefined) return null;
  if (shown > 0) return shown;
  return engineTellsOfFrames ? 1 : null;
}

/** The next frame `video` shows, where its engine is known to tell of shown frames; null otherwise.
 * Asked before the seek, so that a frame shown ahead of the seek's end is not missed. */
function nextShownFrame(video: HTMLVideoElement, limitMs: number, signal: AbortSignal | undefined): { shown: Promise<void>; stop: () => void } | null {
  const before = framesShownBefore(video);
  if (before === null) return null;
  let handle = 0;
  let stop = () => video.cancelVideoFrameCallback(handle);
  const shown = new Promise<void>((resolve, reject) => {
    const end = (failure?: Error) => {
      stop();
      if (failure) reject(failure);
      else resolve();
    };
    const onAbort = () => end(abortError());
    const timer = setTimeout(() => end(new ToolError(FRAME_NOT_READ)), limitMs);
    stop = () => {
      video.cancelVideoFrameCallback(handle);
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    };
    const ask = () => {
      handle = video.requestVideoFrameCallback((_now, frame) => {
        noteShownFrame(video, frame);
        if (frame.presentedFrames > before) end();
        else ask();
      });
    };
    signal?.addEventListener('abort', onAbort);
    ask();
  });
  // Awaited only after the seek; a failure before that is the seek's to report.
  shown.catch(() => undefined);
  return { shown, stop: () => stop() };
}

export async function seekVideo(video: HTMLVideoElement, t: number, signal?: AbortSignal): Promise<void> {
  throwIfAborted(signal);
  const target = Number.isFinite(video.duration) ? clamp(t, 0, video.duration) : t;
  let frame: ReturnType<typeof nextShownFrame> = null;
  try {
    if (Math.abs(video.currentTime - target) > 0.0001 || video.seeking) {
      const seeked = waitForMedia(video, ['seeked'], 10000, signal, 'The video');
      frame = nextShownFrame(video, 10000, signal);
      video.currentTime = target;
      await seeked;
    }
    // A frame not there yet is not drawn: what the element shows then is an earlier one (its first,
    // seen on a loaded machine), so the caller takes the frame another way or leaves it out.
    if (video.readyState < 2) await waitForMedia(video, ['loadeddata', 'canplay'], 10000, signal, 'The video');
    if (video.readyState < 2) throw new ToolError(FRAME_NOT_READ);
    await frame?.shown;
  } finally {
    frame?.stop();
  }
  await new Promise((r) => setTimeout(r, 0));
}

/** The last frame of a video is taken this long before its end. */
export const LAST_FRAME_OFFSET = 0.04;

export async function soundLength(source: MediaSource, signal?: AbortSignal): Promise<number> {
  throwIfAborted(signal);
  if (typeof document === 'undefined') throw new ToolError("Sounds can only be opened in the app's window.");
  const { element: audio, close } = await openMediaReading('audio', source, 'metadata', signal, 'The sound');
  try {
    await waitForMedia(audio, ['loadedmetadata'], 20000, signal, 'The sound');
    if (!Number.isFinite(audio.duration)) throw new ToolError("The sound's length could not be read.");
    return audio.duration;
  } finally {
    close();
  }
}
