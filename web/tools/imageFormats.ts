// Which image format a result is written in, and how large a picture may be.
import { ToolError } from './errors';
import { fileExtension } from './conventions';

export type ImageFormat = 'png' | 'jpg' | 'webp';
export const MIME: Record<ImageFormat, string> = { png: 'image/png', jpg: 'image/jpeg', webp: 'image/webp' };
export const QUALITY: Record<ImageFormat, number | undefined> = { png: undefined, jpg: 0.92, webp: 0.9 };
export const LARGEST_SIDE = 16384;

export function chooseImageFormat(requested: string, name: string, type: string): ImageFormat {
  const r = requested.toLowerCase();
  if (r === 'png' || r === 'webp') return r;
  if (r === 'jpg' || r === 'jpeg') return 'jpg';
  const ext = fileExtension(name);
  if (ext === 'jpg' || ext === 'jpeg' || type === 'image/jpeg') return 'jpg';
  if (ext === 'webp' || type === 'image/webp') return 'webp';
  return 'png';
}

export function checkImageSize(width: number, height: number): void {
  if (width > LARGEST_SIDE || height > LARGEST_SIDE) {
    throw new ToolError(`${width}×${height} is larger than an image can be here (${LARGEST_SIDE} px a side).`);
  }
}
