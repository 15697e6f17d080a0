// Argument sets every recipe shares, and the names and times a recipe writes for FFmpeg.
import { ToolError } from '../errors';
import { clamp, fileExtension, type ToolInput } from '../conventions';
import type { EncoderSet, MediaInfo } from './types';

type Size = { width: number; height: number };

export function secondsArg(x: number): string {
  return Math.max(0, x).toFixed(3);
}

export function jobInputName(input: Pick<ToolInput, 'blob' | 'name' | 'kind'>, index: number): { name: string; blob: Blob } {
  const fallback = input.kind === 'audio' ? 'mp3' : input.kind === 'image' ? 'png' : 'mp4';
  const extension = (fileExtension(input.name) || fallback).replace(/[^a-z0-9]/g, '');
  return { name: `in${index}.${extension}`, blob: input.blob };
}

function frameRate(fps: number): number {
  return fps > 0 ? Math.min(fps, 60) : 30;
}

export function h264Args(encoders: EncoderSet, size: Size, fps: number): string[] {
  const r = frameRate(fps);
  const gop = String(Math.max(12, Math.round(2 * r)));
  if (encoders.x264) return ['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', gop];
  if (encoders.openh264) {
    const rate = Math.round(clamp(size.width * size.height * Math.min(r, 30) * 0.2, 800000, 24000000));
    return ['-c:v', 'libopenh264', '-profile:v', 'high', '-b:v', String(rate), '-pix_fmt', 'yuv420p', '-g', gop];
  }
  throw new ToolError('This build of the video editor cannot write H.264 video.');
}

export function aacArgs(): string[] {
  return ['-c:a', 'aac', '-b:a', '192k'];
}

export function webmAudioArgs(encoders: EncoderSet): string[] {
  if (encoders.vorbis) return ['-c:a', 'libvorbis', '-q:a', '5', '-ac', '2'];
  if (encoders.opus) return ['-c:a', 'libopus', '-b:a', '160k', '-ar', '48000'];
  throw new ToolError('This build of the video editor cannot write WebM sound.');
}

export function webmVideoArgs(encoders: EncoderSet, size: Size, fps: number): string[] {
  if (!encoders.vpx) throw new ToolError('This build of the video editor cannot write WebM video.');
  const rate = Math.round(clamp(size.width * size.height * Math.min(fps || 30, 30) * 0.1, 400000, 12000000));
  return ['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', String(rate), '-pix_fmt', 'yuv420p'];
}

export function faststartArgs(): string[] {
  return ['-movflags', '+faststart'];
}

export function audioCopyArgs(info: MediaInfo): string[] {
  if (!info.audio) return ['-an'];
  if (info.audio.codec === 'aac' || info.audio.codec === 'mp3') return ['-c:a', 'copy'];
  return aacArgs();
}

export function copyContainer(info: MediaInfo): 'webm' | 'mp4' | null {
  const video = info.video?.codec ?? '';
  const audio = info.audio?.codec ?? null;
  if (info.format.includes('webm') && ['vp8', 'vp9', 'av1'].includes(video) && (audio === null || ['opus', 'vorbis'].includes(audio))) {
    return 'webm';
  }
  if (['h264', 'hevc', 'av1', 'mpeg4', 'vp9'].includes(video) && (audio === null || ['aac', 'mp3', 'ac3', 'opus', 'alac'].includes(audio))) {
    return 'mp4';
  }
  return null;
}
