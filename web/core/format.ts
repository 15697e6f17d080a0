import { assetUrl } from '../bridge/invoke';

/** The 25 extensions the open dialog offers (images, video, audio, 3D). */
export const MEDIA_EXTENSIONS = [
  'png',
  'jpg',
  'jpeg',
  'webp',
  'gif',
  'avif',
  'heic',
  'mp4',
  'mov',
  'webm',
  'mkv',
  'm4v',
  'mp3',
  'wav',
  'm4a',
  'aac',
  'flac',
  'ogg',
  'glb',
  'gltf',
  'obj',
  'fbx',
  'usdz',
  'ply',
  'stl',
] as const;

const PASS_THROUGH = ['http:', 'https:', 'data:', 'blob:'];

export function fileUrl(path: string | null | undefined): string | null {
  if (!path) return null;
  if (PASS_THROUGH.some((scheme) => path.startsWith(scheme))) return path;
  return assetUrl(path);
}

export function formatUsd(dollars: number | null | undefined): string {
  if (dollars === null || dollars === undefined) return '';
  return dollars < 0.01 ? `$${dollars.toFixed(4)}` : `$${dollars.toFixed(2)}`;
}

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '';
  if (ms < 1000) return `${ms} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)} min ${total % 60} s`;
}
