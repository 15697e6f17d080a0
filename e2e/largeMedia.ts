// Large media files made at test time, so that none is committed: H.264 MP4s of a given size,
// frame and length, encoded by the FFmpeg core the editor ships (run here in Node), and WAV sounds.
import { randomFillSync } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness';

const CORE_DIR = join(ROOT, 'node_modules', '@ffmpeg', 'core', 'dist', 'esm');

interface Core {
  exec(...args: string[]): number;
  ret: number;
  FS: { writeFile(name: string, bytes: Uint8Array): void; readFile(name: string): Uint8Array; unlink(name: string): void };
}

let core: Promise<Core> | null = null;

function loadCore(): Promise<Core> {
  // The core is built for a worker: it looks for the worker's globals.
  const scope = globalThis as unknown as { self?: unknown; location?: unknown };
  scope.self ??= globalThis;
  scope.location ??= { href: `file://${CORE_DIR}/` };
  return (core ??= import(join(CORE_DIR, 'ffmpeg-core.js')).then((module: { default: (options: object) => Promise<Core> }) =>
    module.default({ wasmBinary: readFileSync(join(CORE_DIR, 'ffmpeg-core.wasm')) }),
  ));
}

/** Bytes one 1080p frame of noise takes at the quality used below, measured. */
const NOISE_FRAME_BYTES = 1_250_000;
const FRAME_RATE = 10;

/**
 * An MP4 of about `megabytes` MB, `width`×`height`, `seconds` long at 10 frames a second: grey
 * pictures with a band of noise that moves down (noise does not compress, so the band's height
 * sets the size). Written to `path`; answers its size in bytes.
 */
export async function writeLargeVideo(
  path: string,
  { width, height, seconds, megabytes }: { width: number; height: number; seconds: number; megabytes: number },
): Promise<number> {
  const ffmpeg = await loadCore();
  const pixels = width * height;
  const frames = Math.round(seconds * FRAME_RATE);
  const noisy = Math.min(1, (megabytes * 1e6) / (frames * NOISE_FRAME_BYTES * (pixels / (1920 * 1080))));
  const bandRows = Math.max(1, Math.round(height * noisy));
  const frameBytes = (pixels * 3) / 2;
  const raw = new Uint8Array(frameBytes * frames).fill(128);
  for (let k = 0; k < frames; k++) {
    const top = Math.round(((height - bandRows) * k) / Math.max(1, frames - 1));
    randomFillSync(raw, k * frameBytes + top * width, bandRows * width);
  }
  ffmpeg.FS.writeFile('in.yuv', raw);
  ffmpeg.exec(
    ...[
      '-hide_banner',
      '-loglevel',
      'error',
      '-f',
      'rawvideo',
      '-pix_fmt',
      'yuv420p',
      '-s',
      `${width}x${height}`,
      '-framerate',
      String(FRAME_RATE),
      '-i',
      'in.yuv',
    ],
    ...['-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '30', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', 'out.mp4'],
  );
  if (ffmpeg.ret !== 0) throw new Error(`the video could not be made (${ffmpeg.ret})`);
  const out = ffmpeg.FS.readFile('out.mp4');
  ffmpeg.FS.unlink('in.yuv');
  ffmpeg.FS.unlink('out.mp4');
  writeFileSync(path, out);
  return out.length;
}

/** A 16-bit stereo 48 kHz WAV of a 440 Hz tone, `seconds` long; answers its size in bytes. */
export function writeLongSound(path: string, seconds: number): number {
  const rate = 48_000;
  const samples = Math.round(seconds * rate);
  const data = Buffer.alloc(samples * 4);
  for (let i = 0; i < samples; i++) {
    const value = Math.round(0.4 * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate));
    data.writeInt16LE(value, i * 4);
    data.writeInt16LE(value, i * 4 + 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
  return head.length + data.length;
}
