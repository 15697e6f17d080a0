// What every on-device tool shares: its input and result records, the settings readers, the
// type table, the choice of inputs by slot and the cut at the words.
import { ToolError, isAbortError } from './errors';

export type ToolKind = 'image' | 'video' | 'audio' | '3d' | 'text' | 'file';
export type ToolInput = { blob: Blob; name: string; kind: ToolKind | string; slot: string | null };
export type ToolSettings = Record<string, unknown>;
export type TimedWord = { start: number; end: number; text: string };
export type ToolOptions = {
  signal?: AbortSignal;
  onProgress?: (fraction: number, label?: string) => void;
  wordTimings?: (blob: Blob, name: string) => Promise<TimedWord[]>;
};
export type ToolResult = { blob: Blob; name: string; kind: string };

export function clamp(x: number, low: number, high: number): number {
  return Math.min(Math.max(x, low), high);
}

export function settingNumber<F>(settings: ToolSettings, key: string, fallback: F): number | F {
  const v = settings[key];
  if (typeof v === 'number') return Number.isFinite(v) ? v : fallback;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    if (Number.isFinite(n)) return n;
  }
  return fallback;
}

export function settingText<F>(settings: ToolSettings, key: string, fallback: F): string | F {
  const v = settings[key];
  if (typeof v === 'string' && v.trim() !== '') return v.trim();
  if (typeof v === 'number') return String(v);
  return fallback;
}

export function settingBool<F>(settings: ToolSettings, key: string, fallback: F): boolean | F {
  const v = settings[key];
  if (typeof v === 'boolean') return v;
  if (typeof v === 'string') return ['true', 'yes', 'on', '1'].includes(v.trim().toLowerCase());
  return fallback;
}

export function settingChoice<T extends string>(settings: ToolSettings, key: string, allowed: readonly T[], fallback: T): T {
  const text = settingText(settings, key, null);
  const lower = text === null ? null : text.toLowerCase();
  return lower !== null && (allowed as readonly string[]).includes(lower) ? (lower as T) : fallback;
}

export function fileExtension(name: string): string {
  const path = name.split('?')[0] ?? '';
  const dot = path.lastIndexOf('.');
  if (dot <= 0 || dot === path.length - 1) return '';
  return path.slice(dot + 1).toLowerCase();
}

const TYPES: Record<string, [string, ToolKind]> = {
  png: ['image/png', 'image'],
  jpg: ['image/jpeg', 'image'],
  jpeg: ['image/jpeg', 'image'],
  webp: ['image/webp', 'image'],
  gif: ['image/gif', 'image'],
  mp4: ['video/mp4', 'video'],
  webm: ['video/webm', 'video'],
  mov: ['video/quicktime', 'video'],
  mkv: ['video/x-matroska', 'video'],
  mp3: ['audio/mpeg', 'audio'],
  wav: ['audio/wav', 'audio'],
  m4a: ['audio/mp4', 'audio'],
  ogg: ['audio/ogg', 'audio'],
};

export function mimeFor(extension: string): string {
  return TYPES[extension.toLowerCase()]?.[0] ?? 'application/octet-stream';
}

export function kindFor(extension: string): ToolKind {
  return TYPES[extension.toLowerCase()]?.[1] ?? 'file';
}

export function toolOutput(data: Blob | Uint8Array | ArrayBuffer, base: string, extension: string): ToolResult {
  const type = mimeFor(extension);
  const blob = data instanceof Blob && data.type === type ? data : new Blob([data as BlobPart], { type });
  return { blob, name: `${base}.${extension}`, kind: kindFor(extension) };
}

export function pickInput(inputs: readonly ToolInput[], slot: string, kind: string | null, description: string): ToolInput {
  const picked = inputs.find((i) => i.slot === slot) ?? (kind ? inputs.find((i) => i.slot === null && i.kind === kind) : inputs.find((i) => i.slot === null));
  if (!picked) throw new ToolError(`This needs ${description} to work on.`);
  return picked;
}

export function pickInputs(inputs: readonly ToolInput[], slot: string, kind: string): ToolInput[] {
  const slotted = inputs.filter((i) => i.slot === slot);
  return slotted.length > 0 ? slotted : inputs.filter((i) => i.slot === null && i.kind === kind);
}

export function speechSpan(words: readonly TimedWord[]): { first: number; last: number } | null {
  const kept = words.filter((w) => /[\p{L}\p{N}]/u.test(w.text)).sort((a, b) => a.start - b.start);
  if (kept.length === 0) return null;
  const whole = { first: kept[0]!.start, last: kept.at(-1)!.end };
  if (kept.length < 3) return whole;
  const opens = (k: number) => k + 2 < kept.length && kept[k + 1]!.start - kept[k]!.end <= 2 && kept[k + 2]!.start - kept[k + 1]!.end <= 2;
  const openers = kept.map((_, k) => k).filter(opens);
  if (openers.length === 0) return whole;
  return { first: kept[openers[0]!]!.start, last: kept[openers.at(-1)! + 2]!.end };
}

const SAY_THE_TIME = 'Say the time to cut at instead (for example: keep 0:00 to 0:42).';

export async function cutAtWords(
  getSound: () => Promise<Blob>,
  settings: ToolSettings,
  duration: number,
  options: ToolOptions,
): Promise<{ start: number | null; end: number | null }> {
  let start = settingNumber(settings, 'start', null);
  let end = settingNumber(settings, 'end', null);
  const mode = settingChoice(settings, 'words', ['off', 'before', 'from', 'after'], 'off');
  if (mode === 'off') return { start, end };
  if (!options.wordTimings) {
    throw new ToolError(`Nothing that can time words is connected, so the singing or speech could not be found. ${SAY_THE_TIME}`);
  }
  options.onProgress?.(0.05, 'finding where the singing or speech is');
  const sound = await getSound();
  let words: TimedWord[] = [];
  try {
    words = await options.wordTimings(sound, 'sound.mp3');
  } catch (e) {
    if (isAbortError(e)) throw e;
  }
  const span = speechSpan(words);
  if (!span) throw new ToolError(`No singing or speech was heard in it, so there was no point to cut at. ${SAY_THE_TIME}`);
  if (mode === 'before') {
    if (span.first < 0.5) {
      throw new ToolError(`The singing or speech starts right at the beginning (${span.first.toFixed(1)} s), so there is nothing before it to keep.`);
    }
    end = Math.max(span.first - 0.15, 0.1);
  } else if (mode === 'from') {
    start = Math.max(span.first - 0.15, 0);
  } else {
    if (span.last > duration - 0.5) {
      throw new ToolError(`The singing or speech goes on to the end (${span.last.toFixed(1)} s of ${duration.toFixed(1)} s), so nothing comes after it.`);
    }
    start = Math.min(span.last + 0.15, duration);
  }
  return { start, end };
}
