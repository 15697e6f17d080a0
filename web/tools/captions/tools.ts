// The captions and title-card tools. Text is only ever drawn on a canvas; FFmpeg receives the
// pictures and numbers, never the words.
import { ToolError, isAbortError, throwIfAborted } from '../errors';
import {
  clamp,
  settingChoice,
  settingNumber,
  settingText,
  pickInput,
  toolOutput,
  type TimedWord,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from '../conventions';
import { aacArgs, audioCopyArgs, faststartArgs, h264Args, jobInputName, secondsArg } from '../ffmpeg/args';
import { runFfmpegJob } from '../ffmpeg/editor';
import { probeMedia } from '../ffmpeg/probe';
import { toMp3 } from '../ffmpeg/convert';
import type { JobInput, MediaInfo } from '../ffmpeg/types';
import { canvasToBlob, drawingContext, loadImage, makeCanvas, type Size } from '../media';
import { CAPTION_BOX, cardBlocks, checkedColour, drawCaption, drawCard, type CaptionStyle } from './draw';
import { alignScript, layoutCaptions, parseTimings, type Caption } from './layout';

const NO_WORDS =
  "Give the words to show: the narration's script, or a transcript with timings. (No provider that can transcribe is connected to find the words by itself.)";

function needVideo(info: MediaInfo): Size {
  if (!info.video) throw new ToolError('That file has no video in it.');
  return info.video;
}

/** Top of a caption image of the given height in a frame, by position. */
export function captionTop(position: string, frame: Size, imageHeight: number): number {
  const y =
    position === 'top'
      ? 0.12 * frame.height
      : position === 'middle'
        ? (frame.height - imageHeight) / 2
        : (frame.height > frame.width ? 0.7 : 0.82) * frame.height - imageHeight;
  return Math.max(0, Math.round(y));
}

/** The overlay chain that shows caption image k+1 at its top y between its times. */
export function captionGraph(captions: readonly { start: number; end: number; y: number }[]): string {
  const parts: string[] = [];
  let previous = '0:v:0';
  captions.forEach((c, k) => {
    const label = k === captions.length - 1 ? 'o' : `v${k}`;
    parts.push(`[${previous}][${k + 1}:v:0]overlay=0:${c.y}:enable='between(t,${c.start},${c.end})'[${label}]`);
    previous = label;
  });
  parts.push('[o]scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p[v]');
  return parts.join(';');
}

async function heardWords(job: JobInput, script: string, options: ToolOptions): Promise<TimedWord[] | null> {
  options.onProgress?.(0.01, 'listening for when each word is said');
  const mp3 = await toMp3(job.blob, job.name, { signal: options.signal });
  let words: TimedWord[] = [];
  try {
    words = await options.wordTimings!(new Blob([mp3 as BlobPart], { type: 'audio/mpeg' }), 'speech.mp3');
  } catch (e) {
    if (isAbortError(e)) throw e;
  }
  if (words.length === 0) return null;
  return script !== '' ? alignScript(script, words) : words;
}

export async function addCaptions(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'video', 'video', 'a video');
  const job = jobInputName(input, 0);
  const info = await probeMedia(job, options);
  const frame = needVideo(info);
  let timings = parseTimings(settings.timings);
  const script = settingText(settings, 'text', '');
  const timing = settingChoice(settings, 'timing', ['auto', 'even'], 'auto');
  if (!timings && info.audio && options.wordTimings && timing === 'auto') timings = await heardWords(job, script, options);
  if (script === '' && !timings) throw new ToolError(NO_WORDS);
  const captions: Caption[] = layoutCaptions(script, info.duration, {
    maxWords: settingNumber(settings, 'max_words', 6),
    start: settingNumber(settings, 'start', 0),
    end: settingNumber(settings, 'end', null),
    timings,
  });
  if (captions.length === 0) throw new ToolError('There were no words to show.');
  const style: CaptionStyle = {
    style: settingChoice(settings, 'style', ['outline', 'boxed'], 'outline'),
    size: settingChoice(settings, 'size', ['small', 'medium', 'large'], 'medium'),
    color: checkedColour(settingText(settings, 'color', null), '#ffffff'),
    box: CAPTION_BOX,
  };
  const position = settingChoice(settings, 'position', ['bottom', 'middle', 'top'], 'bottom');
  const images: JobInput[] = [];
  const placed: { start: number; end: number; y: number }[] = [];
  for (const [k, caption] of captions.entries()) {
    throwIfAborted(options.signal);
    const drawn = await drawCaption(caption.text, frame.width, style);
    images.push({ name: `cap${k}.png`, blob: drawn.png });
    placed.push({ start: caption.start, end: caption.end, y: captionTop(position, frame, drawn.height) });
    options.onProgress?.((0.1 * (k + 1)) / captions.length, 'drawing the captions');
  }
  const graph = captionGraph(placed);
  const bytes = await runFfmpegJob(
    {
      inputs: [job, ...images],
      output: 'out.mp4',
      duration: info.duration,
      span: [0.1, 1],
      args: (enc) => [
        ...[job, ...images].flatMap((i) => ['-i', `/in/${i.name}`]),
        '-filter_complex',
        graph,
        '-map',
        '[v]',
        '-map',
        '0:a?',
        ...h264Args(enc, frame, info.video!.fps),
        ...audioCopyArgs(info),
        ...faststartArgs(),
        'out.mp4',
      ],
    },
    options,
  );
  return toolOutput(bytes, 'captioned', 'mp4');
}

export const CARD_SIZES: Record<string, Size> = {
  '9:16': { width: 1080, height: 1920 },
  '16:9': { width: 1920, height: 1080 },
  '1:1': { width: 1080, height: 1080 },
  '4:5': { width: 1080, height: 1350 },
};

export function titleCardArgs(seconds: number, frame: Size, encoders: Parameters<typeof h264Args>[0]): string[] {
  const t = secondsArg(seconds);
  return [
    '-loop',
    '1',
    '-framerate',
    '30',
    '-t',
    t,
    '-i',
    '/in/card.png',
    '-f',
    'lavfi',
    '-t',
    t,
    '-i',
    'anullsrc=r=48000:cl=stereo',
    '-map',
    '0:v:0',
    '-map',
    '1:a:0',
    '-vf',
    'format=yuv420p',
    ...h264Args(encoders, frame, 30),
    ...aacArgs(),
    '-t',
    t,
    '-shortest',
    ...faststartArgs(),
    'out.mp4',
  ];
}

async function cardFrame(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<Size> {
  const aspect = settingChoice(settings, 'aspect', ['9:16', '16:9', '1:1', '4:5'], '9:16');
  const sizeFrom = settingChoice(settings, 'size_from', ['clip', 'aspect'], 'clip');
  const match = inputs.find((i) => i.slot === 'match') ?? inputs.find((i) => i.slot === null && i.kind === 'video');
  if (match && sizeFrom === 'clip') {
    const info = await probeMedia(jobInputName(match, 1), options);
    if (info.video) return { width: info.video.width - (info.video.width % 2), height: info.video.height - (info.video.height % 2) };
  }
  return CARD_SIZES[aspect]!;
}

export async function titleCard(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const title = settingText(settings, 'title', '');
  const subtitle = settingText(settings, 'subtitle', '');
  const footer = settingText(settings, 'footer', '');
  if (title === '' && subtitle === '' && footer === '') throw new ToolError('Give the card some words: a title, a line under it or a footer.');
  const frame = await cardFrame(inputs, settings, options);
  const seconds = clamp(settingNumber(settings, 'seconds', 2.5), 0.5, 30);
  const background = checkedColour(settingText(settings, 'background', null), '#0e0e10');
  const textColour = checkedColour(settingText(settings, 'text_color', null), '#ffffff');
  const accent = checkedColour(settingText(settings, 'accent', null), '#ff6a1a');
  const logoInput = inputs.find((i) => i.slot === 'logo') ?? inputs.find((i) => i.slot === null && i.kind === 'image');
  const logo = logoInput ? await loadImage(logoInput.blob) : null;
  let png: Blob;
  try {
    const canvas = makeCanvas(frame.width, frame.height);
    const blocks = cardBlocks(drawingContext(canvas), frame, logo, [
      { text: title, sizeShare: 0.105, weight: 800, colour: textColour, mostLines: 3 },
      { text: subtitle, sizeShare: 0.062, weight: 500, colour: textColour.toLowerCase() === '#ffffff' ? 'rgba(255,255,255,0.72)' : textColour, mostLines: 3 },
      { text: footer, sizeShare: 0.068, weight: 700, colour: accent, mostLines: 2 },
    ]);
    drawCard(canvas, background, blocks);
    png = await canvasToBlob(canvas, 'image/png');
  } finally {
    logo?.close();
  }
  throwIfAborted(options.signal);
  const bytes = await runFfmpegJob(
    { inputs: [{ name: 'card.png', blob: png }], output: 'out.mp4', duration: seconds, args: (enc) => titleCardArgs(seconds, frame, enc) },
    options,
  );
  return toolOutput(bytes, 'card', 'mp4');
}
