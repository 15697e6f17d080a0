// Lays one or two tracks under a video, or makes a still image into a video as long as its sound.
import { ToolError, throwIfAborted } from '../errors';
import {
  clamp,
  pickInput,
  pickInputs,
  settingBool,
  settingNumber,
  toolOutput,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from '../conventions';
import { aacArgs, copyContainer, faststartArgs, h264Args, jobInputName, secondsArg, webmAudioArgs } from '../ffmpeg/args';
import { runFfmpegJob } from '../ffmpeg/editor';
import { probeMedia } from '../ffmpeg/probe';
import type { JobInput } from '../ffmpeg/types';
import { canvasToBlob, drawingContext, loadImage, makeCanvas, sizeFor } from '../media';
import { EVEN_SIZE } from '../videoFilters';
import { MIX_SOUND, delayArg, padAndCut, volumeArg } from './graph';

export type Track = { volume: number; start: number };

/** The sound graph: the picture's own sound (when kept) and the tracks, mixed and fitted to h. */
export function addedSoundGraph(h: number, ownVolume: number | null, tracks: readonly Track[], fadeOut: number): string {
  const parts: string[] = [];
  const labels: string[] = [];
  if (ownVolume !== null) {
    parts.push(`[0:a:0]${MIX_SOUND},volume=${volumeArg(ownVolume)}[own]`);
    labels.push('[own]');
  }
  tracks.forEach((t, k) => {
    const start = clamp(t.start, 0, Math.max(0, h - 0.05));
    parts.push(
      `[${k + 1}:a:0]${MIX_SOUND},volume=${volumeArg(t.volume)}` +
        (start > 0 ? `,adelay=${delayArg(start)}:all=1` : '') +
        `,atrim=duration=${secondsArg(h)}` +
        (fadeOut > 0 ? `,afade=t=out:st=${secondsArg(h - fadeOut)}:d=${secondsArg(fadeOut)}` : '') +
        `[t${k}]`,
    );
    labels.push(`[t${k}]`);
  });
  if (labels.length === 1) parts.push(`${labels[0]}${padAndCut(h)}[a]`);
  else parts.push(`${labels.join('')}amix=inputs=${labels.length}:duration=longest:normalize=0,alimiter=limit=0.97,${padAndCut(h)}[a]`);
  return parts.join(';');
}

function trackSettings(settings: ToolSettings, count: number): Track[] {
  return [
    { volume: clamp(settingNumber(settings, 'volume', 1), 0, 2), start: settingNumber(settings, 'start', 0) },
    { volume: clamp(settingNumber(settings, 'volume_2', 1), 0, 2), start: settingNumber(settings, 'start_2', 0) },
  ].slice(0, count);
}

function trackArgs(jobs: readonly JobInput[], loop: boolean): string[] {
  return jobs.flatMap((j, k) => [...(k === 0 && loop ? ['-stream_loop', '-1'] : []), '-i', `/in/${j.name}`]);
}

export async function addAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const picked = pickInputs(inputs, 'audio', 'audio').slice(0, 2);
  if (picked.length === 0) throw new ToolError('This needs at least one audio track to add.');
  const still =
    inputs.some((i) => i.slot === 'video' && i.kind === 'image') || (!inputs.some((i) => i.kind === 'video') && inputs.some((i) => i.kind === 'image'));
  const tracks = picked.map((t, k) => jobInputName(t, k + 1));
  const loop = settingBool(settings, 'loop', false);
  if (still) return stillWithSound(pickInput(inputs, 'video', 'image', 'a video or an image'), tracks, settings, loop, options);
  const input = pickInput(inputs, 'video', 'video', 'a video or an image');
  const job = jobInputName(input, 0);
  const info = await probeMedia(job, options);
  if (!info.video) throw new ToolError('That file has no video in it.');
  const video = info.video;
  const h = info.duration;
  const ownVolume = clamp(settingNumber(settings, 'video_volume', 1), 0, 2);
  const fadeOut = clamp(settingNumber(settings, 'fade_out', 0.5), 0, Math.min(30, h));
  const copyTo = copyContainer(info);
  const container = copyTo ?? 'mp4';
  const graph = addedSoundGraph(h, info.audio && ownVolume > 0 ? ownVolume : null, trackSettings(settings, tracks.length), fadeOut);
  throwIfAborted(options.signal);
  const out = `out.${container}`;
  const bytes = await runFfmpegJob(
    {
      inputs: [job, ...tracks],
      output: out,
      duration: h,
      args: (enc) => [
        '-i',
        `/in/${job.name}`,
        ...trackArgs(tracks, loop),
        '-filter_complex',
        graph,
        '-map',
        '0:v:0',
        '-map',
        '[a]',
        ...(copyTo ? ['-c:v', 'copy'] : ['-vf', EVEN_SIZE, ...h264Args(enc, video, video.fps)]),
        ...(container === 'webm' ? webmAudioArgs(enc) : aacArgs()),
        '-t',
        secondsArg(h),
        ...(container === 'mp4' ? faststartArgs() : []),
        out,
      ],
    },
    options,
  );
  return toolOutput(bytes, 'with-audio', container);
}

export const STILL_FPS = 10;

async function stillWithSound(image: ToolInput, tracks: JobInput[], settings: ToolSettings, loop: boolean, options: ToolOptions): Promise<ToolResult> {
  const picture = await loadImage(image.blob);
  let png: Blob;
  let frame;
  try {
    frame = sizeFor(picture, 'original', 'cover', null, { even: true, maxLong: Math.min(1920, Math.max(picture.width, picture.height)) });
    const canvas = makeCanvas(frame.width, frame.height);
    const context = drawingContext(canvas);
    context.fillStyle = '#000';
    context.fillRect(0, 0, frame.width, frame.height);
    context.drawImage(picture.source, 0, 0, frame.width, frame.height);
    png = await canvasToBlob(canvas, 'image/png');
  } finally {
    picture.close();
  }
  const infos = [];
  for (const t of tracks) infos.push(await probeMedia(t, options));
  const wanted = trackSettings(settings, tracks.length).map((t) => ({ ...t, start: Math.max(0, t.start) }));
  const natural = Math.max(...infos.map((info, k) => info.duration + wanted[k]!.start));
  const asked = settingNumber(settings, 'duration', 0);
  const raw = asked > 0 ? asked : natural;
  if (!(Number.isFinite(raw) && raw > 0)) throw new ToolError("The audio's length could not be read.");
  const w = clamp(raw, 0.5, 900);
  const fadeOut = clamp(settingNumber(settings, 'fade_out', 0.5), 0, Math.min(30, w));
  const graph = addedSoundGraph(w, null, wanted, fadeOut);
  throwIfAborted(options.signal);
  const bytes = await runFfmpegJob(
    {
      inputs: [{ name: 'still.png', blob: png }, ...tracks],
      output: 'out.mp4',
      duration: w,
      args: (enc) => [
        '-loop',
        '1',
        '-framerate',
        String(STILL_FPS),
        '-i',
        '/in/still.png',
        ...trackArgs(tracks, loop),
        '-filter_complex',
        graph,
        '-map',
        '0:v:0',
        '-map',
        '[a]',
        ...h264Args(enc, frame, STILL_FPS),
        ...(enc.x264 ? ['-tune', 'stillimage'] : ['-b:v', '700k']),
        '-r',
        String(STILL_FPS),
        ...aacArgs(),
        '-t',
        secondsArg(w),
        ...faststartArgs(),
        'out.mp4',
      ],
    },
    options,
  );
  return toolOutput(bytes, 'with-audio', 'mp4');
}
