// Video tools: cut, join, reshape, mark, speed and convert a video, take a frame out of it, and
// change a sound's speed. Streams are copied where that is possible and re-encoded otherwise.
import { ToolError, isAbortError, throwIfAborted } from './errors';
import {
  clamp,
  cutAtWords,
  fileExtension,
  pickInput,
  pickInputs,
  settingChoice,
  settingNumber,
  settingText,
  toolOutput,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from './conventions';
import { EVEN_SIZE, MIX_SOUND, containFilter, coverFilter, joinable, pictureSpeedFilter, soundSpeedFilter } from './videoFilters';
import { aacArgs, audioCopyArgs, copyContainer, faststartArgs, h264Args, jobInputName, secondsArg, webmAudioArgs, webmVideoArgs } from './ffmpeg/args';
import { runFfmpegJob } from './ffmpeg/editor';
import { probeMedia, startsOnKeyframe } from './ffmpeg/probe';
import { toMp3 } from './ffmpeg/convert';
import type { MediaInfo, VideoInfo } from './ffmpeg/types';
import {
  canvasToBlob,
  drawVideoFrame,
  drawingContext,
  frameTime,
  loadImage,
  makeCanvas,
  openVideo,
  placeOverlay,
  seekVideo,
  sizeFor,
  timeRange,
} from './media';

function needVideo(info: MediaInfo): VideoInfo {
  if (!info.video) throw new ToolError('That file has no video in it.');
  return info.video;
}

function unchanged(input: ToolInput, base: string): ToolResult {
  return toolOutput(input.blob, base, fileExtension(input.name) || 'mp4');
}

function passAbort(e: unknown): void {
  if (isAbortError(e)) throw e;
}

/** The input options that keep the first video stream and any sound of the one input. */
function mapVideoAndSound(path: string): string[] {
  return ['-i', path, '-map', '0:v:0', '-map', '0:a?'];
}

type Mp4Encode = {
  job: { name: string; blob: Blob };
  duration: number;
  /** Everything before the picture filter: the input and its maps, with any seek or limit. */
  input: string[];
  filter: string;
  size: { width: number; height: number };
  fps: number;
  sound: string[];
};

/** Re-encodes the one input's picture through `filter` into an h264 mp4 that starts playing at once. */
function encodeMp4(encode: Mp4Encode, options: ToolOptions): Promise<Uint8Array> {
  return runFfmpegJob(
    {
      inputs: [encode.job],
      output: 'out.mp4',
      duration: encode.duration,
      args: (enc) => [...encode.input, '-vf', encode.filter, ...h264Args(enc, encode.size, encode.fps), ...encode.sound, ...faststartArgs(), 'out.mp4'],
    },
    options,
  );
}

async function pickAndProbe(inputs: ToolInput[], slot: string, options: ToolOptions) {
  const input = pickInput(inputs, slot, 'video', 'a video');
  const job = jobInputName(input, 0);
  const info = await probeMedia(job, options);
  return { input, job, info, video: needVideo(info), path: `/in/${job.name}` };
}

export async function trimVideo(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const { input, job, info, video, path } = await pickAndProbe(inputs, 'video', options);
  const mode = settingChoice(settings, 'mode', ['auto', 'exact', 'fast'], 'auto');
  const cut = info.audio
    ? await cutAtWords(async () => new Blob([(await toMp3(job.blob, job.name, options)) as BlobPart], { type: 'audio/mpeg' }), settings, info.duration, options)
    : { start: settingNumber(settings, 'start', null), end: settingNumber(settings, 'end', null) };
  const range = timeRange(cut.start, cut.end, info.duration);
  if (range.start < 0.001 && range.end > info.duration - 0.001) return unchanged(input, 'trimmed');
  const container = copyContainer(info);
  const cutArgs = ['-i', path, '-t', secondsArg(range.duration), '-map', '0:v:0', '-map', '0:a?'];
  if (container && mode !== 'exact') {
    const onKeyframe = mode === 'fast' || range.start < 0.02 || (await startsOnKeyframe(job, range.start, 0.02, options));
    if (onKeyframe) {
      try {
        const out = `out.${container}`;
        const bytes = await runFfmpegJob(
          {
            inputs: [job],
            output: out,
            duration: range.duration,
            args: () => [
              ...(range.start > 0 ? ['-ss', secondsArg(range.start)] : []),
              ...cutArgs,
              '-c',
              'copy',
              '-avoid_negative_ts',
              'make_zero',
              ...(container === 'mp4' ? faststartArgs() : []),
              out,
            ],
          },
          options,
        );
        return toolOutput(bytes, 'trimmed', container);
      } catch (e) {
        passAbort(e);
        if (mode === 'fast') throw e;
      }
    }
  }
  throwIfAborted(options.signal);
  const bytes = await encodeMp4(
    {
      job,
      duration: range.duration,
      input: ['-ss', secondsArg(range.start), ...cutArgs],
      filter: EVEN_SIZE,
      size: video,
      fps: video.fps,
      sound: info.audio ? aacArgs() : ['-an'],
    },
    options,
  );
  return toolOutput(bytes, 'trimmed', 'mp4');
}

export async function joinVideos(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const clips = pickInputs(inputs, 'videos', 'video');
  if (clips.length < 2) throw new ToolError('Joining needs at least two videos.');
  const jobs = clips.map((c, k) => jobInputName(c, k));
  const infos: MediaInfo[] = [];
  for (const j of jobs) {
    const info = await probeMedia(j, options);
    needVideo(info);
    infos.push(info);
  }
  const duration = infos.reduce((sum, i) => sum + i.duration, 0);
  if (joinable(infos)) {
    const container = copyContainer(infos[0]!)!;
    const out = `out.${container}`;
    try {
      const bytes = await runFfmpegJob(
        {
          inputs: jobs,
          files: [{ name: 'list.txt', text: jobs.map((j) => `file '/in/${j.name}'\n`).join('') }],
          output: out,
          duration,
          args: () => ['-f', 'concat', '-safe', '0', '-i', 'list.txt', '-c', 'copy', ...(container === 'mp4' ? faststartArgs() : []), out],
        },
        options,
      );
      return toolOutput(bytes, 'joined', container);
    } catch (e) {
      passAbort(e);
    }
  }
  const first = infos[0]!.video!;
  const target = sizeFor(first, 'original', 'cover', null, { even: true });
  const r = first.fps > 0 ? Math.min(first.fps, 60) : 30;
  const fit = settingChoice(settings, 'fit', ['contain', 'cover'], 'contain');
  const fitText = fit === 'cover' ? coverFilter(target) : containFilter(target);
  const withSound = infos.some((i) => i.audio !== null);
  const parts: string[] = [];
  let labels = '';
  infos.forEach((info, k) => {
    parts.push(`[${k}:v:0]${fitText},setsar=1,fps=${r.toFixed(3)},format=yuv420p[v${k}]`);
    labels += `[v${k}]`;
    if (withSound) {
      parts.push(
        info.audio ? `[${k}:a:0]${MIX_SOUND}[a${k}]` : `anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration=${secondsArg(info.duration)}[a${k}]`,
      );
      labels += `[a${k}]`;
    }
  });
  parts.push(`${labels}concat=n=${infos.length}:v=1:a=${withSound ? 1 : 0}[v]${withSound ? '[a]' : ''}`);
  const bytes = await runFfmpegJob(
    {
      inputs: jobs,
      output: 'out.mp4',
      duration,
      args: (enc) => [
        ...jobs.flatMap((j) => ['-i', `/in/${j.name}`]),
        '-filter_complex',
        parts.join(';'),
        '-map',
        '[v]',
        ...(withSound ? ['-map', '[a]', ...aacArgs()] : []),
        ...h264Args(enc, target, r),
        ...faststartArgs(),
        'out.mp4',
      ],
    },
    options,
  );
  return toolOutput(bytes, 'joined', 'mp4');
}

export async function resizeVideo(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const { input, job, info, video, path } = await pickAndProbe(inputs, 'video', options);
  const fit = settingChoice(settings, 'fit', ['cover', 'contain'], 'cover');
  const width = settingNumber(settings, 'width', null);
  const background = settingChoice(settings, 'background', ['black', 'white'], 'black');
  const target = sizeFor(video, settingText(settings, 'aspect', 'original'), fit, width, {
    even: true,
    ...(width === null || width <= 0 ? { maxLong: Math.max(video.width, video.height) } : {}),
  });
  if (target.width === video.width && target.height === video.height) return unchanged(input, 'resized');
  const filter = `${fit === 'cover' ? coverFilter(target) : containFilter(target, background)},setsar=1`;
  const bytes = await encodeMp4(
    { job, duration: info.duration, input: mapVideoAndSound(path), filter, size: target, fps: video.fps, sound: audioCopyArgs(info) },
    options,
  );
  return toolOutput(bytes, 'resized', 'mp4');
}

export async function overlayOnVideo(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const base = pickInput(inputs, 'base', 'video', 'a video to put the overlay on');
  const overlay = inputs.find((i) => i.slot === 'overlay') ?? inputs.find((i) => i !== base && i.kind === 'image');
  if (!overlay) throw new ToolError('This needs an image to place on top.');
  const job = jobInputName(base, 0);
  const info = await probeMedia(job, options);
  const video = needVideo(info);
  const picture = await loadImage(overlay.blob);
  let png: Blob;
  let place;
  try {
    place = placeOverlay(
      video,
      picture,
      settingText(settings, 'position', 'bottom-right'),
      settingNumber(settings, 'size', 20),
      settingNumber(settings, 'margin', 4),
    );
    const canvas = makeCanvas(place.width, place.height);
    const context = drawingContext(canvas);
    context.globalAlpha = clamp(settingNumber(settings, 'opacity', 1), 0, 1);
    context.drawImage(picture.source, 0, 0, place.width, place.height);
    png = await canvasToBlob(canvas, 'image/png');
  } finally {
    picture.close();
  }
  throwIfAborted(options.signal);
  const bytes = await runFfmpegJob(
    {
      inputs: [job, { name: 'in1.png', blob: png }],
      output: 'out.mp4',
      duration: info.duration,
      args: (enc) => [
        '-i',
        `/in/${job.name}`,
        '-i',
        '/in/in1.png',
        '-filter_complex',
        `[0:v:0][1:v:0]overlay=${place.x}:${place.y}:format=auto,${EVEN_SIZE},format=yuv420p[v]`,
        '-map',
        '[v]',
        '-map',
        '0:a?',
        ...h264Args(enc, video, video.fps),
        ...audioCopyArgs(info),
        ...faststartArgs(),
        'out.mp4',
      ],
    },
    options,
  );
  return toolOutput(bytes, 'overlay', 'mp4');
}

export async function speedVideo(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const { info, video, job, path } = await pickAndProbe(inputs, 'video', options);
  const speed = clamp(settingNumber(settings, 'speed', 1), 0.25, 4);
  const pitch = settingChoice(settings, 'pitch', ['keep', 'follow'], 'keep');
  const sound = info.audio ? ['-af', soundSpeedFilter(speed, pitch, 'none', info.audio.sampleRate || 44100), ...aacArgs()] : ['-an'];
  const bytes = await encodeMp4(
    { job, duration: info.duration / speed, input: mapVideoAndSound(path), filter: pictureSpeedFilter(speed), size: video, fps: video.fps, sound },
    options,
  );
  return toolOutput(bytes, speed < 1 ? 'slow-motion' : 'sped-up', 'mp4');
}

export async function speedAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'audio', 'audio', 'a sound');
  const job = { name: `in0.${(fileExtension(input.name) || 'mp3').replace(/[^a-z0-9]/g, '')}`, blob: input.blob };
  const info = await probeMedia(job, options);
  if (!info.audio) throw new ToolError('That file has no sound to slow down or speed up.');
  const speed = clamp(settingNumber(settings, 'speed', 1), 0.25, 4);
  const pitch = settingChoice(settings, 'pitch', ['keep', 'follow'], 'keep');
  const reverb = settingChoice(settings, 'reverb', ['none', 'light', 'heavy'], 'none');
  const format = settingChoice(settings, 'format', ['wav', 'mp3'], 'wav');
  const codec = format === 'wav' ? ['-c:a', 'pcm_s16le'] : ['-c:a', 'libmp3lame', '-q:a', '2'];
  const out = `out.${format}`;
  const bytes = await runFfmpegJob(
    {
      inputs: [job],
      output: out,
      duration: info.duration / speed,
      args: () => ['-i', `/in/${job.name}`, '-vn', '-af', soundSpeedFilter(speed, pitch, reverb, info.audio!.sampleRate || 44100), ...codec, out],
    },
    options,
  );
  return toolOutput(bytes, speed < 1 ? 'slowed' : 'sped-up', format);
}

export async function extractFrameWithFfmpeg(input: ToolInput, timeText: string, format: 'png' | 'jpg', options: ToolOptions): Promise<ToolResult> {
  const job = jobInputName(input, 0);
  const info = await probeMedia(job, options);
  needVideo(info);
  const t = frameTime(timeText, info.duration);
  const quality = format === 'jpg' ? ['-q:v', '2'] : [];
  const out = `out.${format}`;
  const path = `/in/${job.name}`;
  const args =
    t < 0
      ? ['-sseof', '-1', '-i', path, '-map', '0:v:0', '-update', '1', ...quality, out]
      : ['-ss', secondsArg(Math.min(t, Math.max(0, info.duration - 0.02))), '-i', path, '-map', '0:v:0', '-frames:v', '1', ...quality, out];
  const bytes = await runFfmpegJob({ inputs: [job], output: out, args: () => args }, options);
  return toolOutput(bytes, 'frame', format);
}

export async function extractFrame(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'video', 'video', 'a video');
  const timeText = settingText(settings, 'time', 'last');
  const format = settingChoice(settings, 'format', ['png', 'jpg'], 'png');
  try {
    // Named, so that a format the player cannot decode goes to FFmpeg without being opened.
    const opened = await openVideo(new File([input.blob], input.name, { type: input.blob.type }), options.signal);
    try {
      const t = frameTime(timeText, opened.duration);
      await seekVideo(opened.video, t < 0 ? Math.max(0, opened.duration - 0.04) : t, options.signal);
      const canvas = drawVideoFrame(opened.video, opened);
      const blob = await canvasToBlob(canvas, format === 'png' ? 'image/png' : 'image/jpeg', 0.92);
      options.onProgress?.(1);
      return toolOutput(blob, 'frame', format);
    } finally {
      opened.close();
    }
  } catch (e) {
    passAbort(e);
    if (e instanceof ToolError && e.code === 'not_a_time') throw e;
    return extractFrameWithFfmpeg(input, timeText, format, options);
  }
}

export async function convertVideo(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'source', 'video', 'a video');
  const format = settingText(settings, 'format', 'mp4').toLowerCase();
  const width = settingNumber(settings, 'width', null);
  const job = jobInputName(input, 0);
  const path = `/in/${job.name}`;
  const info = await probeMedia(job, options);
  const run = (out: string, args: Parameters<typeof runFfmpegJob>[0]['args']) =>
    runFfmpegJob({ inputs: [job], output: out, duration: info.duration, args }, options);
  if (format === 'mp3' || format === 'wav') {
    if (!info.audio) throw new ToolError('That video has no sound to save.');
    const codec = format === 'mp3' ? ['-c:a', 'libmp3lame', '-q:a', '2'] : ['-c:a', 'pcm_s16le'];
    return toolOutput(await run(`out.${format}`, () => ['-i', path, '-vn', ...codec, `out.${format}`]), 'audio', format);
  }
  if (!['mp4', 'webm', 'gif'].includes(format)) {
    throw new ToolError(`A video converts to mp4, webm or gif, or to mp3 or wav for its sound, not ${format}. Use Extract frame for a still image.`);
  }
  const video = needVideo(info);
  const given = width !== null && width > 0;
  const target = sizeFor(video, 'original', 'cover', width, { even: true });
  const prefix = given ? `scale=${target.width}:${target.height},` : '';
  const sound = info.audio ? ['mp3', 'aac'].includes(info.audio.codec) : true;
  if (format === 'mp4') {
    if (!given && video.codec === 'h264' && sound) {
      try {
        return toolOutput(await run('out.mp4', () => [...mapVideoAndSound(path), '-c', 'copy', ...faststartArgs(), 'out.mp4']), 'converted', 'mp4');
      } catch (e) {
        passAbort(e);
      }
    }
    const bytes = await encodeMp4(
      {
        job,
        duration: info.duration,
        input: mapVideoAndSound(path),
        filter: prefix + EVEN_SIZE,
        size: target,
        fps: video.fps,
        sound: info.audio ? aacArgs() : ['-an'],
      },
      options,
    );
    return toolOutput(bytes, 'converted', 'mp4');
  }
  if (format === 'webm') {
    return toolOutput(
      await run('out.webm', (enc) => [
        ...mapVideoAndSound(path),
        '-vf',
        prefix + EVEN_SIZE,
        ...webmVideoArgs(enc, target, video.fps),
        ...(info.audio ? webmAudioArgs(enc) : ['-an']),
        'out.webm',
      ]),
      'converted',
      'webm',
    );
  }
  const fps = clamp(settingNumber(settings, 'fps', 12), 1, 60);
  const gifWidth = Math.round(clamp(given ? width! : Math.min(480, video.width), 16, 3840));
  const filter = `fps=${fps},scale=${gifWidth}:-2:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=5`;
  return toolOutput(await run('out.gif', () => ['-i', path, '-vf', filter, '-an', '-loop', '0', 'out.gif']), 'converted', 'gif');
}
