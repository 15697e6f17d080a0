// Large media files made at test time, so that none is committed: H.264 MP4s of a given size,
// frame and length, a VP8 WebM, Opus and lossless M4A sounds, encoded by the FFmpeg core the editor
// ships (run here in Node), and WAV sounds.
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

function coreModule(): Promise<{ default: (options: object) => Promise<Core> }> {
  // The core is built for a worker: it looks for the worker's globals.
  const scope = globalThis as unknown as { self?: unknown; location?: unknown };
  scope.self ??= globalThis;
  scope.location ??= { href: `file://${CORE_DIR}/` };
  return import(join(CORE_DIR, 'ffmpeg-core.js'));
}

function loadCore(): Promise<Core> {
  return (core ??= coreModule().then((module) => module.default({ wasmBinary: readFileSync(join(CORE_DIR, 'ffmpeg-core.wasm')) })));
}

/**
 * Runs FFmpeg once on a core of its own over the given input files and writes `out` to `path`;
 * answers its size in bytes. A fresh core each time: one that ran an encoder can fault in the next.
 */
async function encodeOnce(inputs: Record<string, Uint8Array>, args: string[], out: string, path: string): Promise<number> {
  const ffmpeg = await (await coreModule()).default({ wasmBinary: readFileSync(join(CORE_DIR, 'ffmpeg-core.wasm')) });
  for (const [name, bytes] of Object.entries(inputs)) ffmpeg.FS.writeFile(name, bytes);
  ffmpeg.exec('-hide_banner', '-loglevel', 'error', ...args, out);
  if (ffmpeg.ret !== 0) throw new Error(`${out} could not be made (${ffmpeg.ret})`);
  const bytes = ffmpeg.FS.readFile(out);
  writeFileSync(path, bytes);
  return bytes.length;
}

/** `frames` grey 4:2:0 pictures of `width`×`height`, each with a band of noise `bandRows` high that moves down. */
function noiseBandFrames(width: number, height: number, frames: number, bandRows: number): Uint8Array {
  const frameBytes = (width * height * 3) / 2;
  const raw = new Uint8Array(frameBytes * frames).fill(128);
  for (let k = 0; k < frames; k++) {
    const top = Math.round(((height - bandRows) * k) / Math.max(1, frames - 1));
    randomFillSync(raw, k * frameBytes + top * width, bandRows * width);
  }
  return raw;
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
  ffmpeg.FS.writeFile('in.yuv', noiseBandFrames(width, height, frames, bandRows));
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

/**
 * A VP8 WebM with a Vorbis sound of about `megabytes` MB, 640×360 at 10 frames a second,
 * `seconds` long: pictures of noise kept near losslessly, so that few frames make the size.
 * Answers its size in bytes.
 */
export function writeLargeWebm(path: string, { seconds, megabytes }: { seconds: number; megabytes: number }): Promise<number> {
  const [width, height] = [640, 360];
  const frames = seconds * FRAME_RATE;
  const bitrate = Math.ceil((megabytes * 8e6 * 1.15) / seconds);
  return encodeOnce(
    { 'in.yuv': noiseBandFrames(width, height, frames, height), 'in.pcm': noiseSound(seconds, 2) },
    [
      ...['-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-s', `${width}x${height}`, '-framerate', String(FRAME_RATE), '-i', 'in.yuv'],
      ...['-f', 's16le', '-ar', '48000', '-ac', '2', '-i', 'in.pcm'],
      ...['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-qmin', '0', '-qmax', '8', '-b:v', String(bitrate)],
      ...['-c:a', 'libvorbis', '-f', 'webm'],
    ],
    'out.webm',
    path,
  );
}

/** Sounds of noise: at their highest rate they stay as large as the rate says. */
export type LargeSoundFormat = 'opus' | 'm4a';

const SOUND_FORMATS: Record<LargeSoundFormat, { channels: number; bitsPerSecond: number; args: string[] }> = {
  // Opus in Ogg, at its quickest: this core's libopus faults on two channels, and on one outside
  // low delay.
  opus: {
    channels: 1,
    bitsPerSecond: 256_000,
    args: ['-c:a', 'libopus', '-application', 'lowdelay', '-compression_level', '0', '-vbr', 'off', '-b:a', '256k', '-f', 'opus'],
  },
  // Lossless in MP4: noise keeps nearly all of its 1.5 Mbit a second, and it encodes quickly.
  m4a: { channels: 2, bitsPerSecond: 1_400_000, args: ['-c:a', 'alac', '-f', 'ipod'] },
};

/** A sound of noise in `format` of over `megabytes` MB; answers its size in bytes and length in seconds. */
export async function writeLargeSound(path: string, format: LargeSoundFormat, megabytes: number): Promise<{ bytes: number; seconds: number }> {
  const { channels, bitsPerSecond, args } = SOUND_FORMATS[format];
  const seconds = Math.ceil((megabytes * 8e6 * 1.05) / bitsPerSecond);
  const bytes = await encodeOnce(
    { 'in.pcm': noiseSound(seconds, channels) },
    ['-f', 's16le', '-ar', '48000', '-ac', String(channels), '-i', 'in.pcm', ...args],
    `out.${format}`,
    path,
  );
  return { bytes, seconds };
}

/** 16-bit 48 kHz noise at a third of full scale, `seconds` long, as raw samples. */
function noiseSound(seconds: number, channels: number): Uint8Array {
  const samples = new Int16Array(seconds * 48_000 * channels);
  randomFillSync(samples);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(samples[i]! / 3);
  return new Uint8Array(samples.buffer);
}

/**
 * Windows Media files as a provider may answer them: a WMV (WMV 8 pictures and WMA 2 sound of a
 * test pattern, 1280×720 at 30 frames a second) or a WMA sound, each of about `megabytes` MB.
 * Answers the size in bytes.
 */
export function writeWindowsMedia(path: string, kind: 'wmv' | 'wma', megabytes: number): Promise<number> {
  const video = kind === 'wmv';
  // A sound's size comes from its length, at 192 kbit a second.
  const seconds = video ? 20 : Math.ceil((megabytes * 8e6) / 192_000);
  const bitrate = Math.round((megabytes * 8e6) / seconds);
  return encodeMedia(path, [
    ...(video ? ['-f', 'lavfi', '-i', `testsrc2=size=1280x720:rate=30`] : []),
    ...['-f', 'lavfi', '-i', 'sine=f=440:sample_rate=44100', '-t', String(seconds)],
    ...(video ? ['-c:v', 'wmv2', '-b:v', String(bitrate - 192_000), '-c:a', 'wmav2', '-b:a', '192k'] : ['-c:a', 'wmav2', '-b:a', '192k']),
  ]);
}

/** Any file FFmpeg makes from `args` (its inputs among them, such as lavfi sources), written to `path`; answers its size. */
export function encodeMedia(path: string, args: string[]): Promise<number> {
  const out = `out.${path.split('.').pop()}`;
  return encodeOnce({}, args, out, path);
}
