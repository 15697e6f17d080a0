// One line of facts about a result for the brain ("video, 12.0 s, 1080×1920, with sound"), and the
// length of a sound or video. Neither fails: a file that cannot be read is described by its kind.
import { readReference, referenceName } from '../../bridge/artifactRefs';
import { pathExtension } from '../../bridge/paths';
import type { Node } from '../../bridge/records';
import { loadImage, openVideo, soundLength } from '../media';
import { hasSound } from './hasSound';
import { storedMedia } from '../storedMedia';

const KIND_WORDS: Record<string, string> = { image: 'image', video: 'video', audio: 'audio', '3d': '3D model', text: 'text', file: 'file' };
const MB = 1024 * 1024;

export function kindWord(kind: string | null): string {
  const key = kind ?? 'file';
  return Object.hasOwn(KIND_WORDS, key) ? KIND_WORDS[key]! : key;
}

export function sizeText(bytes: number): string {
  return bytes < MB ? `${Math.max(1, Math.round(bytes / 1024))} KB` : `${(bytes / MB).toFixed(1)} MB`;
}

const stored = (node: Node) => node.status === 'done' && !!node.output_path;

async function describeStored(node: Node, path: string): Promise<string> {
  const kind = node.output_kind ?? 'file';
  const blob = await readReference(path);
  switch (kind) {
    case 'image': {
      const image = await loadImage(blob);
      image.close();
      return `image, ${image.width}×${image.height}`;
    }
    case 'video': {
      const video = await openVideo(storedMedia(path, async () => blob));
      video.close();
      const sound = await hasSound(blob);
      const remark = sound === null ? '' : sound ? ', with sound' : ', no sound';
      return `video, ${video.duration.toFixed(1)} s, ${video.width}×${video.height}${remark}`;
    }
    case 'audio':
      return `audio, ${(await soundLength(storedMedia(path, async () => blob))).toFixed(1)} s`;
    case '3d':
      return ['3D model', pathExtension(referenceName(path))?.toUpperCase() ?? '', sizeText(blob.size)].filter((part) => part !== '').join(', ');
    default:
      return `${kindWord(kind)}, ${sizeText(blob.size)}`;
  }
}

export async function describeOutput(node: Node): Promise<string> {
  const word = kindWord(node.output_kind);
  if (!stored(node)) return word;
  return describeStored(node, node.output_path!).catch(() => word);
}

/** The length in seconds of a finished sound or video; null for anything else or on any failure. */
export async function mediaSeconds(node: Node): Promise<number | null> {
  if (!stored(node) || (node.output_kind !== 'audio' && node.output_kind !== 'video')) return null;
  try {
    const source = storedMedia(node.output_path!);
    if (node.output_kind === 'audio') return await soundLength(source);
    const video = await openVideo(source);
    video.close();
    return video.duration;
  } catch {
    return null;
  }
}
