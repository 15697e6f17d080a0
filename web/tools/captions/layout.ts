// Caption timing: the timings a caller gives, the script aligned to transcribed words, and the
// script or words broken into captions and spread over time.
import { ToolError } from '../errors';
import { clamp, type TimedWord } from '../conventions';

export type Caption = { start: number; end: number; text: string };
export type LayoutOptions = { maxWords: number; start: number; end: number | null; timings: TimedWord[] | null };

export const MOST_CAPTIONS = 120;
const MOST_ALIGNMENT_CELLS = 4_000_000;

const ms = (x: number) => Math.round(x * 1000) / 1000;

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The "timings" setting as timed chunks sorted by start, or null when it holds none. */
export function parseTimings(value: unknown): TimedWord[] | null {
  let parsed = value;
  if (typeof value === 'string') {
    if (value.trim() === '') return null;
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) && Array.isArray((parsed as { chunks?: unknown }).chunks)) {
    parsed = (parsed as { chunks: unknown[] }).chunks;
  }
  if (!Array.isArray(parsed)) return null;
  const items: TimedWord[] = [];
  for (const item of parsed as unknown[]) {
    if (item === null || typeof item !== 'object' || Array.isArray(item)) continue;
    const record = item as Record<string, unknown>;
    const pair = record.timestamp;
    const [start, end] = Array.isArray(pair) && pair.length === 2 ? pair : [record.start, record.end];
    const text = typeof record.text === 'string' ? record.text.trim() : '';
    if (text === '' || !finite(start) || !finite(end) || end <= start) continue;
    items.push({ start, end, text });
  }
  items.sort((a, b) => a.start - b.start);
  return items.length > 0 ? items : null;
}

function normalised(word: string): string {
  return word.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
}

function splitWords(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== '');
}

/** The script's words timed by the transcribed words they match, or null when too few match. */
export function alignScript(script: string, words: readonly TimedWord[]): TimedWord[] | null {
  const said = splitWords(script);
  const n = said.length;
  const m = words.length;
  if (n === 0 || m === 0 || n * m > MOST_ALIGNMENT_CELLS) return null;
  const a = said.map(normalised);
  const b = words.map((w) => normalised(w.text));
  const same = (i: number, j: number) => a[i] !== '' && a[i] === b[j];
  const width = m + 1;
  const table = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      table[i * width + j] = same(i, j) ? table[(i + 1) * width + j + 1]! + 1 : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  const matchOf = new Array<number>(n).fill(-1);
  let matched = 0;
  for (let i = 0, j = 0; i < n && j < m;) {
    if (same(i, j)) {
      matchOf[i] = j;
      matched += 1;
      i += 1;
      j += 1;
    } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) i += 1;
    else j += 1;
  }
  if (matched < Math.max(2, Math.ceil(n / 2))) return null;
  const out: TimedWord[] = [];
  for (let i = 0; i < n;) {
    const j = matchOf[i]!;
    if (j >= 0) {
      out.push({ start: words[j]!.start, end: words[j]!.end, text: said[i]! });
      i += 1;
      continue;
    }
    let next = i;
    while (next < n && matchOf[next]! < 0) next += 1;
    const from = out.at(-1)?.end ?? words[0]!.start;
    const to = next < n ? words[matchOf[next]!]!.start : Math.max(from, words.at(-1)!.end);
    const count = next - i;
    const span = to - from;
    for (let k = 0; k < count; k += 1) {
      const start = from + (span * k) / count;
      out.push({ start, end: Math.max(start + 0.01, from + (span * (k + 1)) / count), text: said[i + k]! });
    }
    i = next;
  }
  return out;
}

function closes(word: string, held: number, perCaption: number): boolean {
  if (held >= perCaption) return true;
  if (/[.!?…]["')\]]*$/.test(word)) return true;
  return /[,;:–—]$/.test(word) && held >= Math.ceil(perCaption / 2);
}

/** Timed words gathered into captions by the breaking rules and pauses of 0.6 s or more. */
export function groupWords(words: readonly TimedWord[], perCaption: number): Caption[] {
  const out: Caption[] = [];
  let group: TimedWord[] = [];
  words.forEach((word, k) => {
    group.push(word);
    const next = words[k + 1];
    if (!next || closes(word.text, group.length, perCaption) || next.start - word.end >= 0.6) {
      out.push({ start: group[0]!.start, end: word.end, text: group.map((w) => w.text).join(' ') });
      group = [];
    }
  });
  return out;
}

export function splitLines(text: string, perLine: number): string[] {
  const lines: string[] = [];
  let line: string[] = [];
  for (const word of splitWords(text)) {
    line.push(word);
    if (closes(word, line.length, perLine)) {
      lines.push(line.join(' '));
      line = [];
    }
  }
  if (line.length > 0) lines.push(line.join(' '));
  return lines;
}

/** Lines over a span, each by its characters + 3; the last one ends at the span's end. */
export function spreadLines(lines: readonly string[], from: number, to: number): Caption[] {
  const weights = lines.map((l) => l.length + 3);
  const total = weights.reduce((s, w) => s + w, 0);
  let at = from;
  return lines.map((text, k) => {
    const start = at;
    at = k === lines.length - 1 ? to : at + ((to - from) * weights[k]!) / total;
    return { start: ms(start), end: ms(at), text };
  });
}

function wordCount(items: readonly TimedWord[]): number {
  return items.reduce((s, i) => s + splitWords(i.text).length, 0);
}

function layoutWith(script: string, duration: number, options: LayoutOptions, perCaption: number): Caption[] {
  const timings = options.timings ?? [];
  if (timings.length > 0 && wordCount(timings) / timings.length <= 1.5) {
    const inside = timings.filter((w) => w.end > 0 && w.start < duration);
    return groupWords(inside, perCaption)
      .map((c) => ({ start: ms(clamp(c.start, 0, duration)), end: ms(clamp(c.end, 0, duration)), text: c.text }))
      .filter((c) => c.end > c.start);
  }
  if (timings.length > 0) {
    return timings
      .flatMap((item) => {
        const from = clamp(item.start, 0, duration);
        const to = clamp(item.end, 0, duration);
        return to > from ? spreadLines(splitLines(item.text, perCaption), from, to) : [];
      })
      .filter((c) => c.end > c.start);
  }
  const from = clamp(options.start, 0, duration);
  const to = options.end === null ? duration : options.end < 0 ? duration + options.end : Math.min(duration, options.end);
  if (to <= from) throw new ToolError("The captions' start is past their end.");
  return spreadLines(splitLines(script, perCaption), from, to);
}

export function layoutCaptions(script: string, duration: number, options: LayoutOptions): Caption[] {
  const perCaption = Math.max(1, Math.round(options.maxWords));
  const captions = layoutWith(script, duration, options, perCaption);
  if (captions.length <= MOST_CAPTIONS) return captions;
  return layoutWith(script, duration, options, Math.ceil((perCaption * captions.length) / MOST_CAPTIONS));
}
