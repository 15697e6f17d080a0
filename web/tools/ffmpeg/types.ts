// Records shared by the FFmpeg editor, its probes and the recipes.
import type { FfmpegWorkerClient } from './client';

export type EncoderSet = { x264: boolean; openh264: boolean; vpx: boolean; vorbis: boolean; opus: boolean; mp3: boolean; webp: boolean };

export type VideoInfo = { codec: string; width: number; height: number; fps: number; pixFmt: string; rotation: number; setup: string };
export type AudioInfo = { codec: string; sampleRate: number; channels: number; setup: string };
export type MediaInfo = { duration: number; format: string; video: VideoInfo | null; audio: AudioInfo | null };
export type Loudness = { i: number; tp: number };

export type JobInput = { name: string; blob: Blob };
export type JobOptions = { signal?: AbortSignal; onProgress?: (fraction: number, label?: string) => void };

export type FfmpegJob = {
  inputs: JobInput[];
  files?: { name: string; text: string }[];
  output: string;
  duration?: number;
  span?: [number, number];
  args: (encoders: EncoderSet) => string[];
};

export type JobHandle = {
  ff: FfmpegWorkerClient;
  exec(args: string[]): Promise<void>;
  probe(args: string[]): Promise<string>;
  write(path: string, text: string): Promise<void>;
  read(path: string): Promise<Uint8Array>;
};
