// Filter texts and checks the video tools share.
import { copyContainer } from './ffmpeg/args';
import type { MediaInfo } from './ffmpeg/types';
import type { Size } from './media';

export const EVEN_SIZE = 'scale=trunc(iw/2)*2:trunc(ih/2)*2';
export const MIX_SOUND = 'aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo';

export function coverFilter(s: Size): string {
  return `scale=${s.width}:${s.height}:force_original_aspect_ratio=increase,crop=${s.width}:${s.height}`;
}

export function containFilter(s: Size, colour?: string): string {
  return `scale=${s.width}:${s.height}:force_original_aspect_ratio=decrease,pad=${s.width}:${s.height}:(ow-iw)/2:(oh-ih)/2${colour ? `:color=${colour}` : ''}`;
}

function sixDecimals(x: number): string {
  return String(Number(x.toFixed(6)));
}

export function tempoChain(speed: number): string[] {
  const parts: string[] = [];
  let f = speed;
  while (f < 0.5) {
    parts.push('atempo=0.5');
    f /= 0.5;
  }
  while (f > 2) {
    parts.push('atempo=2');
    f /= 2;
  }
  if (Math.abs(f - 1) > 0.000001 || parts.length === 0) parts.push(`atempo=${sixDecimals(f)}`);
  return parts;
}

export function soundSpeedFilter(speed: number, pitch: string, reverb: string, rate: number): string {
  const parts = pitch === 'follow' ? [`asetrate=${Math.round(rate * speed)}`, `aresample=${rate}`] : tempoChain(speed);
  if (reverb === 'light') parts.push('aecho=0.8:0.85:40|80:0.25|0.15');
  if (reverb === 'heavy') parts.push('aecho=0.8:0.9:60|120|180:0.35|0.25|0.15');
  return parts.join(',');
}

export function pictureSpeedFilter(speed: number): string {
  return `setpts=${sixDecimals(1 / speed)}*PTS`;
}

export function joinable(infos: readonly MediaInfo[]): boolean {
  const first = infos[0];
  if (!first?.video) return false;
  const container = copyContainer(first);
  if (!container) return false;
  return infos.every(
    (i) =>
      i.video !== null &&
      i.video.setup === first.video!.setup &&
      (i.audio !== null) === (first.audio !== null) &&
      (i.audio?.setup ?? '') === (first.audio?.setup ?? '') &&
      copyContainer(i) === container,
  );
}
