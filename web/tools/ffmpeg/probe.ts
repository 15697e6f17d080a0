// What ffprobe and FFmpeg's measurements say about a file.
import { ToolError } from '../errors';
import { editorLog, runJob } from './editor';
import { failureReason } from './failureReason';
import { secondsArg } from './args';
import type { JobInput, JobOptions, Loudness, MediaInfo } from './types';

type Json = Record<string, unknown>;

function num(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

function rate(v: unknown): number | null {
  if (typeof v !== 'string') return null;
  const [n, d] = v.split('/').map(Number);
  if (n === undefined) return null;
  const r = d === undefined || d === 0 || Number.isNaN(d) ? n : n / d;
  return Number.isFinite(r) && r > 0 ? r : null;
}

function rotationOf(stream: Json): number {
  const sideData = Array.isArray(stream.side_data_list) ? (stream.side_data_list as Json[]) : [];
  let r = sideData.map((s) => num(s.rotation)).find((x) => x !== null) ?? null;
  if (r === null) r = num((stream.tags as Json | undefined)?.rotate);
  if (r === null) return 0;
  return ((Math.round(r) % 360) + 360) % 360;
}

/** Reads ffprobe's JSON into the facts the tools use. */
export function readProbe(output: string): Omit<MediaInfo, never> | null {
  let parsed: Json;
  try {
    parsed = JSON.parse(output) as Json;
  } catch {
    throw new ToolError('The file could not be read.');
  }
  const streams = Array.isArray(parsed.streams) ? (parsed.streams as Json[]) : [];
  const format = (parsed.format ?? {}) as Json;
  const v = streams.find((s) => s.codec_type === 'video' && (s.disposition as Json | undefined)?.attached_pic !== 1);
  const a = streams.find((s) => s.codec_type === 'audio');
  if (!v && !a) return null;
  const streamDurations = streams.map((s) => num(s.duration)).filter((d): d is number => d !== null);
  const duration = num(format.duration) ?? (streamDurations.length ? Math.max(...streamDurations) : 0);
  let video: MediaInfo['video'] = null;
  if (v) {
    const rotation = rotationOf(v);
    const w = num(v.width) ?? 0;
    const h = num(v.height) ?? 0;
    const turned = rotation === 90 || rotation === 270;
    video = {
      codec: text(v.codec_name),
      width: turned ? h : w,
      height: turned ? w : h,
      fps: rate(v.avg_frame_rate) ?? rate(v.r_frame_rate) ?? 0,
      pixFmt: text(v.pix_fmt),
      rotation,
      setup: [v.codec_name, v.profile, v.level, v.width, v.height, v.pix_fmt, v.r_frame_rate, v.time_base, v.extradata_hash, rotation].map(text).join('|'),
    };
  }
  const audio: MediaInfo['audio'] = a
    ? {
        codec: text(a.codec_name),
        sampleRate: num(a.sample_rate) ?? 0,
        channels: num(a.channels) ?? 0,
        setup: [a.codec_name, a.profile, a.sample_rate, a.channels, a.channel_layout, a.extradata_hash].map(text).join('|'),
      }
    : null;
  return { duration, format: text(format.format_name), video, audio };
}

export function probeMedia(input: JobInput, options: JobOptions = {}): Promise<MediaInfo> {
  return runJob(
    async (h) => {
      const output = await h.probe(['-v', 'error', '-show_format', '-show_streams', '-show_data_hash', 'md5', '-of', 'json', `/in/${input.name}`]);
      const info = readProbe(output);
      if (!info) throw new ToolError(`The file could not be read: ${failureReason(editorLog())}`);
      return info;
    },
    [input],
    options,
  );
}

export function startsOnKeyframe(input: JobInput, t: number, tolerance: number, options: JobOptions = {}): Promise<boolean> {
  return runJob(
    async (h) => {
      const interval = `${secondsArg(t - 1)}%${secondsArg(t + 1)}`;
      const output = await h.probe([
        '-v',
        'error',
        '-select_streams',
        'v:0',
        '-show_entries',
        'packet=pts_time,flags',
        '-of',
        'csv=p=0',
        '-read_intervals',
        interval,
        `/in/${input.name}`,
      ]);
      return output.split('\n').some((line) => {
        const [time, flags] = line.trim().split(',');
        const at = num(time);
        return flags !== undefined && flags.includes('K') && at !== null && Math.abs(at - t) <= tolerance;
      });
    },
    [input],
    options,
  );
}

/** Reads the lines FFmpeg's loudness meter printed. */
export function readLoudness(output: string): Loudness | null {
  let integrated = Number.NaN;
  let peak = 0;
  for (const raw of output.split('\n')) {
    const m = /^lavfi\.r128\.([A-Za-z0-9_]+)=(.+)$/.exec(raw.trim());
    if (!m) continue;
    const value = num(m[2]);
    if (value === null) continue;
    if (m[1] === 'I') integrated = value;
    else if (/^true_peaks?(_ch\d+)?$/.test(m[1]!)) peak = Math.max(peak, value);
  }
  if (!Number.isFinite(integrated) || integrated < -70) return null;
  return { i: integrated, tp: peak > 0 ? 20 * Math.log10(peak) : -70 };
}

export function measureLoudness(input: JobInput, options: JobOptions = {}): Promise<Loudness | null> {
  return runJob(
    async (h) => {
      await h.exec([
        '-hide_banner',
        '-nostats',
        '-i',
        `/in/${input.name}`,
        '-vn',
        '-af',
        'ebur128=metadata=1:peak=true,ametadata=mode=print:file=loud.txt',
        '-f',
        'null',
        '-',
      ]);
      const bytes = await h.read('loud.txt').catch(() => new Uint8Array());
      return readLoudness(new TextDecoder().decode(bytes));
    },
    [input],
    options,
  );
}
