// Small JPEG pictures of finished images and videos for the brain to look at.
import { readReference, referenceToDataUrl } from '../../bridge/artifactRefs';
import type { Node } from '../../bridge/records';
import {
  canvasToBlob,
  drawVideoFrame,
  drawingContext,
  fitWithin,
  LAST_FRAME_OFFSET,
  loadImage,
  makeCanvas,
  openVideo,
  seekVideo,
  type MediaSource,
  type Size,
} from '../media';
import { storedMedia } from '../storedMedia';

export interface PreviewOptions {
  framesPerVideo?: number;
}

const MAX_PREVIEWS = 6;
const MAX_PREVIEW_BYTES = 300_000;
const IMAGE_SIDE = 512;
const FRAME_SIDE = 384;
const DEFAULT_FRAMES = 3;
const QUALITIES: readonly (readonly [scale: number, qualities: readonly number[]])[] = [
  [1, [0.8, 0.65, 0.5, 0.38]],
  [0.75, [0.5, 0.38]],
  [0.5, [0.5, 0.38]],
  [0.35, [0.5, 0.38]],
];

export const blobDataUrl = (blob: Blob): Promise<string> => referenceToDataUrl(blob, '');

/** When the frames of a video of `duration` seconds are taken: just inside both ends, evenly spaced. */
export function frameTimes(duration: number, count: number): number[] {
  const d = Math.max(0, duration);
  const lead = Math.min(0.1, d * 0.05);
  const tail = Math.max(0, d - Math.max(LAST_FRAME_OFFSET, Math.min(0.1, d * 0.05)));
  if (count <= 0) return [];
  if (count === 1) return [d / 2];
  if (count === 2) return [lead, tail];
  return Array.from({ length: count }, (_, i) => lead + ((tail - lead) * i) / (count - 1));
}

/** How many pictures each node gets: one per image, `framesPerVideo` per video, six in all. */
export function frameBudget(kinds: readonly string[], framesPerVideo: number | undefined): number[] {
  const frames = typeof framesPerVideo === 'number' && Number.isFinite(framesPerVideo) ? Math.min(6, Math.max(1, Math.round(framesPerVideo))) : DEFAULT_FRAMES;
  const counts = kinds.map((kind) => (kind === 'video' ? frames : 1));
  const total = () => counts.reduce((sum, n) => sum + n, 0);
  while (total() > MAX_PREVIEWS) {
    const largest = Math.max(...counts);
    if (largest <= 1) break;
    counts[counts.lastIndexOf(largest)]! -= 1;
  }
  for (let k = counts.length - 1; k >= 0 && total() > MAX_PREVIEWS; k -= 1) counts[k] = 0;
  return counts;
}

/**
 * A JPEG of the picture within `side` pixels, stepped down in size before quality until it fits in
 * 300,000 bytes; null when even the smallest is too big. Transparency turns white.
 */
export async function previewPicture(source: CanvasImageSource, size: Size, side: number): Promise<string | null> {
  const target = fitWithin(size, side);
  for (const [scale, qualities] of QUALITIES) {
    const width = Math.max(1, Math.round(target.width * scale));
    const height = Math.max(1, Math.round(target.height * scale));
    const canvas = makeCanvas(width, height);
    const context = drawingContext(canvas);
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(source, 0, 0, width, height);
    for (const quality of qualities) {
      const jpeg = await canvasToBlob(canvas, 'image/jpeg', quality);
      if (jpeg.size <= MAX_PREVIEW_BYTES) return blobDataUrl(jpeg);
    }
  }
  return null;
}

async function imagePreviews(blob: Blob): Promise<string[]> {
  const image = await loadImage(blob);
  try {
    const preview = await previewPicture(image.source, image, IMAGE_SIDE);
    return preview ? [preview] : [];
  } finally {
    image.close();
  }
}

async function videoPreviews(source: MediaSource, count: number): Promise<string[]> {
  const opened = await openVideo(source);
  const previews: string[] = [];
  try {
    for (const t of frameTimes(opened.duration, count)) {
      try {
        await seekVideo(opened.video, t);
        const frame = drawVideoFrame(opened.video, fitWithin(opened, FRAME_SIDE));
        const preview = await previewPicture(frame, frame, FRAME_SIDE);
        if (preview) previews.push(preview);
      } catch {
        // A frame that cannot be drawn is left out; the others still show the video.
      }
    }
  } finally {
    opened.close();
  }
  return previews;
}

async function nodePreviews(node: Node, count: number): Promise<string[]> {
  try {
    if (node.output_kind === 'video') return await videoPreviews(storedMedia(node.output_path!), count);
    return await imagePreviews(await readReference(node.output_path!));
  } catch {
    return [];
  }
}

/** At most six small JPEG data URLs of the finished image and video nodes, in order. Never fails. */
export async function mediaPreviews(nodes: readonly Node[], options: PreviewOptions = {}): Promise<string[]> {
  try {
    const shown = nodes.filter((node) => node.status === 'done' && node.output_path && (node.output_kind === 'image' || node.output_kind === 'video'));
    const counts = frameBudget(
      shown.map((node) => node.output_kind!),
      options.framesPerVideo,
    );
    const previews: string[] = [];
    for (let k = 0; k < shown.length && previews.length < MAX_PREVIEWS; k += 1) {
      if (counts[k]! > 0) previews.push(...(await nodePreviews(shown[k]!, counts[k]!)));
    }
    return previews.slice(0, MAX_PREVIEWS);
  } catch {
    return [];
  }
}
