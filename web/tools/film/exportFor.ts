// Fits a finished video to a platform's frame, length limit and loudness.
import { ToolError, throwIfAborted } from '../errors';
import { pickInput, settingChoice, toolOutput, type ToolInput, type ToolOptions, type ToolResult, type ToolSettings } from '../conventions';
import { aacArgs, faststartArgs, h264Args, jobInputName, secondsArg } from '../ffmpeg/args';
import { runFfmpegJob } from '../ffmpeg/editor';
import { measureLoudness, probeMedia } from '../ffmpeg/probe';
import type { VideoInfo } from '../ffmpeg/types';
import { sizeFor, type Size } from '../media';
import { containFilter, coverFilter } from '../videoFilters';
import { decibelArg, loudnessGain } from './graph';

export type Preset = { label: string; aspect: string; width: number; longest: number | null; loudness: number };

export const PRESETS = {
  tiktok: { label: 'TikTok', aspect: '9:16', width: 1080, longest: 600, loudness: -14 },
  reels: { label: 'Instagram Reels', aspect: '9:16', width: 1080, longest: 180, loudness: -14 },
  shorts: { label: 'YouTube Shorts', aspect: '9:16', width: 1080, longest: 180, loudness: -14 },
  youtube: { label: 'YouTube', aspect: '16:9', width: 1920, longest: null, loudness: -14 },
  'instagram-feed': { label: 'Instagram feed', aspect: '4:5', width: 1080, longest: 60, loudness: -14 },
  linkedin: { label: 'LinkedIn', aspect: '4:5', width: 1080, longest: 600, loudness: -16 },
  x: { label: 'X', aspect: '16:9', width: 1280, longest: 140, loudness: -16 },
} as const satisfies Record<string, Preset>;

export type Platform = keyof typeof PRESETS;
const PLATFORMS = Object.keys(PRESETS) as Platform[];
const EXPORT_FPS = 30;
const PICTURE_END = `setsar=1,fps=${EXPORT_FPS},format=yuv420p[v]`;

export type Bars = 'blur' | 'black' | 'white';

export function exportPicture(frame: Size, fit: 'cover' | 'contain', bars: Bars): string {
  if (fit === 'cover') return `[0:v:0]${coverFilter(frame)},${PICTURE_END}`;
  if (bars === 'blur') {
    const small = `${Math.max(2, Math.round(frame.width / 24) * 2)}:${Math.max(2, Math.round(frame.height / 24) * 2)}`;
    return (
      `[0:v:0]split=2[a][b];[a]${coverFilter(frame)},scale=${small},scale=${frame.width}:${frame.height}:flags=bicubic,` +
      `colorchannelmixer=rr=0.7:gg=0.7:bb=0.7[bg];[b]scale=${frame.width}:${frame.height}:force_original_aspect_ratio=decrease[fg];` +
      `[bg][fg]overlay=(W-w)/2:(H-h)/2,${PICTURE_END}`
    );
  }
  return `[0:v:0]${containFilter(frame, bars)},${PICTURE_END}`;
}

/** The picture is copied when it already has the frame, about 30 frames a second, H.264 and no turn. */
export function pictureFits(video: VideoInfo, frame: Size): boolean {
  return (
    video.width === frame.width && video.height === frame.height && Math.abs(video.fps - EXPORT_FPS) <= 0.5 && video.codec === 'h264' && video.rotation === 0
  );
}

export function exportSoundArgs(gain: number): string[] {
  return ['-af', `volume=${decibelArg(gain)}dB,alimiter=limit=0.891:attack=5:release=60:level=false`, ...aacArgs(), '-ar', '48000'];
}

export async function exportFor(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'video', 'video', 'a video');
  const job = jobInputName(input, 0);
  const info = await probeMedia(job, options);
  if (!info.video) throw new ToolError('That file has no video in it.');
  const video = info.video;
  const platform = settingChoice(settings, 'platform', PLATFORMS, 'tiktok');
  const preset: Preset = PRESETS[platform];
  const fit = settingChoice(settings, 'fit', ['contain', 'cover'], 'contain');
  const background = settingChoice(settings, 'background', ['blur', 'black', 'white'], 'blur');
  const frame = sizeFor(video, preset.aspect, fit, preset.width, { even: true });
  const length = preset.longest === null ? info.duration : Math.min(info.duration, preset.longest);
  const copy = pictureFits(video, frame);
  let soundArgs = ['-an'];
  if (info.audio) {
    const gain = loudnessGain(await measureLoudness(job, { signal: options.signal }), preset.loudness, -1);
    soundArgs = ['-map', '0:a:0', ...exportSoundArgs(gain)];
  }
  const run = (bars: Bars) => {
    throwIfAborted(options.signal);
    return runFfmpegJob(
      {
        inputs: [job],
        output: 'out.mp4',
        duration: length,
        span: info.audio ? [0.15, 1] : [0, 1],
        args: (enc) => [
          '-i',
          `/in/${job.name}`,
          ...(copy
            ? ['-map', '0:v:0', '-c:v', 'copy']
            : ['-filter_complex', exportPicture(frame, fit, bars), '-map', '[v]', ...h264Args(enc, frame, EXPORT_FPS)]),
          ...soundArgs,
          '-t',
          secondsArg(length),
          ...faststartArgs(),
          'out.mp4',
        ],
      },
      options,
    );
  };
  const bars: Bars = background;
  let bytes: Uint8Array;
  try {
    bytes = await run(bars);
  } catch (e) {
    const blurred = !copy && fit === 'contain' && bars === 'blur';
    if (!blurred || !(e instanceof ToolError) || e.code !== 'editor_stalled') throw e;
    bytes = await run('black');
  }
  return toolOutput(bytes, `for-${platform}`, 'mp4');
}
