// Three small whole-job converters the tools and the agent share.
import { ToolError } from '../errors';
import { fileExtension } from '../conventions';
import { runFfmpegJob } from './editor';
import type { JobOptions } from './types';

function inputName(name: string, fallback: string): string {
  return `in0.${(fileExtension(name) || fallback).replace(/[^a-z0-9]/g, '')}`;
}

export function toMp3(blob: Blob, name: string, options: JobOptions = {}, span?: [number, number]): Promise<Uint8Array> {
  const input = inputName(name, 'wav');
  return runFfmpegJob(
    { inputs: [{ name: input, blob }], output: 'out.mp3', span, args: () => ['-i', `/in/${input}`, '-vn', '-c:a', 'libmp3lame', '-q:a', '2', 'out.mp3'] },
    options,
  );
}

export function toWav(blob: Blob, name: string, options: JobOptions = {}): Promise<Uint8Array> {
  const input = inputName(name, 'mp3');
  return runFfmpegJob(
    { inputs: [{ name: input, blob }], output: 'out.wav', args: () => ['-i', `/in/${input}`, '-vn', '-c:a', 'pcm_s16le', 'out.wav'] },
    options,
  );
}

export async function pngToWebp(png: Blob, signal?: AbortSignal): Promise<Blob> {
  const bytes = await runFfmpegJob(
    {
      inputs: [{ name: 'in0.png', blob: png }],
      output: 'out.webp',
      args: (encoders) => {
        if (!encoders.webp) throw new ToolError('This device cannot write webp images. Choose png or jpg.');
        return ['-i', '/in/in0.png', '-c:v', 'libwebp', '-quality', '90', 'out.webp'];
      },
    },
    { signal },
  );
  return new Blob([bytes as BlobPart], { type: 'image/webp' });
}
