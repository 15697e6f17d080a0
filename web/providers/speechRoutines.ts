// Readers and builders the voice and transcription adapters share: boolean inputs, refused
// replies as sentences, spoken parts joined into one held file, and word timings.
import { kindOf, sha256Hex, temporaryReference } from '../bridge/artifactRefs';
import { mimeForPath } from '../bridge/paths';
import { asList, asRecord, asText, readReplyBody } from './mediaAdapterRoutines';
import { oneSentence } from './replyText';
import type { OutputKind, RunOutput, StatusCallback, WordTiming } from './types';

/** A boolean input: a boolean, or a text that is true only as exactly "true"; else absent. */
export function boolParam(values: unknown, name: string): boolean | null {
  const member = asRecord(values)[name];
  if (typeof member === 'boolean') return member;
  if (typeof member === 'string') return member === 'true';
  return null;
}

/** NaN gives the lower bound; anything else is held within the bounds. */
export function clampNumber(value: number, min: number, max: number): number {
  if (Number.isNaN(value)) return min;
  return Math.min(max, Math.max(min, value));
}

export type FriendlyError = (status: number, body: unknown, what: string) => string;

/** The error of a refused reply: its body read as JSON, else as text, worded by the adapter. */
export async function refusedReply(reply: Response, friendly: FriendlyError, what: string): Promise<Error> {
  return new Error(friendly(reply.status, await readReplyBody(reply), what));
}

/** The first of the members that is a text, cut to a sentence; else empty (a page or stray text is no message). */
export function replyDetail(body: unknown, ...paths: string[][]): string {
  for (const path of paths) {
    let value: unknown = body;
    for (const name of path) value = asRecord(value)[name];
    const text = asText(value);
    if (text !== null) return oneSentence(text);
  }
  return '';
}

/** Bytes a provider answered, held in memory under the first 16 hex digits of their SHA-256. */
export async function heldFile(bytes: Blob, ext: string, field: string, type?: string): Promise<RunOutput> {
  const contentType = type ?? mimeForPath(`x.${ext}`) ?? 'application/octet-stream';
  const name = `${(await sha256Hex(bytes)).slice(0, 16)}.${ext}`;
  const blob = bytes.type === contentType ? bytes : bytes.slice(0, bytes.size, contentType);
  return {
    url: temporaryReference(blob, name),
    kind: kindOf(contentType, ext) as OutputKind,
    content_type: contentType,
    field,
  };
}

/**
 * Speaks a script part by part and joins the answers in order into one MP3. A refused part
 * ends the run; the parts already spoken are dropped with it.
 */
export async function speakParts(
  parts: readonly string[],
  onStatus: StatusCallback,
  speak: (part: string) => Promise<Blob>,
  emptyMessage: string,
): Promise<RunOutput> {
  const spoken: Blob[] = [];
  for (const [index, part] of parts.entries()) {
    if (parts.length > 1) onStatus(`speaking part ${index + 1} of ${parts.length}`);
    spoken.push(await speak(part));
  }
  const joined = new Blob(spoken);
  if (joined.size === 0) throw new Error(emptyMessage);
  return heldFile(joined, 'mp3', 'audio', 'audio/mpeg');
}

/** Timed words with a text, finite times and an end after the start; scale turns the provider's unit into seconds. */
export function timedWords(list: unknown, textMember: string, scale = 1): WordTiming[] {
  const words: WordTiming[] = [];
  for (const item of asList(list)) {
    const record = asRecord(item);
    const text = asText(record[textMember])?.trim() ?? '';
    const start = typeof record.start === 'number' ? record.start / scale : NaN;
    const end = typeof record.end === 'number' ? record.end / scale : NaN;
    if (text !== '' && Number.isFinite(start) && Number.isFinite(end) && end > start) words.push({ start, end, text });
  }
  return words;
}

/** Lines "Speaker {label}: {text}" for consecutive turns, same-speaker turns joined with a space when asked. */
export function speakerLines(turns: readonly (readonly [string, string])[], mergeSame: boolean): string | null {
  const groups: [string, string][] = [];
  for (const [speaker, text] of turns) {
    if (text === '') continue;
    const last = groups.at(-1);
    if (mergeSame && last && last[0] === speaker) last[1] = `${last[1]} ${text}`;
    else groups.push([speaker, text]);
  }
  return groups.length === 0 ? null : groups.map(([speaker, text]) => `Speaker ${speaker}: ${text}`).join('\n');
}
