// Sound-graph pieces the added-sound, film and export tools share: 48 kHz stereo float, padding to
// a length, and numbers written the way every graph writes them.
import { secondsArg } from '../ffmpeg/args';
import { MIX_SOUND } from '../videoFilters';
import type { MediaInfo } from '../ffmpeg/types';

export const volumeArg = (x: number) => x.toFixed(3);
export const decibelArg = (x: number) => x.toFixed(2);
export const delayArg = (seconds: number) => String(Math.round(seconds * 1000));

/** Normalised sound that first spreads a mono track to both sides. */
export function monoAwareSound(info: MediaInfo): string {
  return `aresample=48000,${info.audio?.channels === 1 ? 'pan=stereo|c0=c0|c1=c0,' : ''}aformat=sample_fmts=fltp:channel_layouts=stereo`;
}

export function padAndCut(length: number): string {
  return `apad=whole_dur=${secondsArg(length)},atrim=duration=${secondsArg(length)}`;
}

/** The gain in dB that brings a measured loudness to the target with the given true-peak ceiling. */
export function loudnessGain(measured: { i: number; tp: number } | null, target: number, ceiling: number): number {
  if (!measured) return 0;
  return Math.max(-20, Math.min(target - measured.i, ceiling - measured.tp + 6, 30));
}

export { MIX_SOUND };
