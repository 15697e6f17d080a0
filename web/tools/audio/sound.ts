// Decoded sounds as float samples at one rate: reading them through the platform's offline audio
// rendering (FFmpeg when it cannot), fitting channels, fades, the peak limiter and the WAV writer.
import { cannotDecode } from '../../core/undecodedMedia';
import { ToolError, isAbortError, throwIfAborted } from '../errors';
import { toWav } from '../ffmpeg/convert';
import type { JobOptions } from '../ffmpeg/types';

export const SAMPLE_RATE = 48000;

export type Sound = { channels: Float32Array[]; sampleRate: number };
export type SoundSource = { blob: Blob; name: string; kind?: string };

type OfflineContextClass = new (channels: number, length: number, rate: number) => OfflineAudioContext;

/** The platform's offline audio context class, or null where there is none. */
export function offlineContextClass(): OfflineContextClass | null {
  const scope = globalThis as unknown as { OfflineAudioContext?: OfflineContextClass; webkitOfflineAudioContext?: OfflineContextClass };
  return scope.OfflineAudioContext ?? scope.webkitOfflineAudioContext ?? null;
}

export function offlineContext(channels: number, length: number, rate: number): OfflineAudioContext {
  const Context = offlineContextClass();
  if (!Context) throw new ToolError('This device cannot edit audio.');
  return new Context(channels, Math.max(1, length), rate);
}

export function soundLength(sound: Sound): number {
  return sound.channels[0]?.length ?? 0;
}

async function decodeBytes(bytes: ArrayBuffer): Promise<Sound> {
  const context = offlineContext(2, 1, SAMPLE_RATE);
  const buffer = await context.decodeAudioData(bytes);
  const channels: Float32Array[] = [];
  for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c += 1) channels.push(new Float32Array(buffer.getChannelData(c)));
  return { channels, sampleRate: buffer.sampleRate };
}

/** Any sound file as at most two channels at 48 kHz; files the platform cannot read go through FFmpeg. */
export async function decodeAudio(input: SoundSource, options: JobOptions = {}): Promise<Sound> {
  throwIfAborted(options.signal);
  offlineContext(1, 1, SAMPLE_RATE);
  // A format the platform has no decoder for goes straight to FFmpeg.
  if (!cannotDecode(input.name, input.blob.type)) {
    try {
      return await decodeBytes(await input.blob.arrayBuffer());
    } catch (e) {
      if (isAbortError(e)) throw e;
    }
  }
  throwIfAborted(options.signal);
  try {
    const wav = await toWav(input.blob, input.name, { signal: options.signal });
    throwIfAborted(options.signal);
    return await decodeBytes(wav.slice().buffer);
  } catch (e) {
    if (isAbortError(e)) throw e;
    throw new ToolError('That sound could not be read.');
  }
}

/** The sound's channels made to `count`: mono repeated, or stereo averaged. */
export function fitChannels(channels: readonly Float32Array[], count: number): Float32Array[] {
  if (channels.length === count || channels.length === 0) return [...channels];
  if (count === 2) return [channels[0]!, channels[0]!];
  const left = channels[0]!;
  const right = channels[1]!;
  const mixed = new Float32Array(left.length);
  for (let k = 0; k < left.length; k += 1) mixed[k] = (left[k]! + (right[k] ?? 0)) / 2;
  return [mixed];
}

export function limitPeak(channels: Float32Array[]): void {
  let peak = 0;
  for (const channel of channels) for (const v of channel) peak = Math.max(peak, Math.abs(v));
  if (peak <= 1) return;
  const n = 0.99 / peak;
  for (const channel of channels) for (let k = 0; k < channel.length; k += 1) channel[k] = channel[k]! * n;
}

export function applyFades(channels: Float32Array[], rate: number, fadeIn: number, fadeOut: number): void {
  const length = channels[0]?.length ?? 0;
  const a = Math.min(Math.round(fadeIn * rate), length);
  const b = Math.min(Math.round(fadeOut * rate), length);
  for (const channel of channels) {
    for (let k = 0; k < a; k += 1) channel[k] = (channel[k]! * k) / a;
    for (let k = 0; k < b; k += 1) {
      const at = channel.length - 1 - k;
      if (at >= 0) channel[at] = (channel[at]! * k) / b;
    }
  }
}

function sampleValue(v: number | undefined): number {
  if (v === undefined || Number.isNaN(v)) return 0;
  const x = Math.min(1, Math.max(-1, v));
  return Math.round(x < 0 ? x * 32768 : x * 32767);
}

/** A 16-bit PCM WAV file of the channels (frames = the shortest channel). */
export function writeWav(channels: readonly Float32Array[], rate: number): Uint8Array {
  const n = Math.max(1, channels.length);
  const frames = channels.length === 0 ? 0 : Math.min(...channels.map((c) => c.length));
  const dataSize = frames * n * 2;
  const bytes = new Uint8Array(44 + dataSize);
  const view = new DataView(bytes.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i += 1) bytes[at + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, n, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * n * 2, true);
  view.setUint16(32, n * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataSize, true);
  let at = 44;
  for (let f = 0; f < frames; f += 1) {
    for (let c = 0; c < channels.length; c += 1) {
      view.setInt16(at, sampleValue(channels[c]![f]), true);
      at += 2;
    }
  }
  return bytes;
}
