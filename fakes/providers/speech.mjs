// What the voice and transcription fakes share: a multipart reader, speech answers whose bytes
// differ per request, and a transcript with timed words.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
/** @param {string} name */
export const fixture = (name) => readFileSync(join(FIXTURES, name));

/**
 * The parts of a multipart/form-data body, in order.
 * @param {string | undefined} contentType @param {Buffer} body
 * @returns {{name: string, filename: string | null, type: string | null, data: Buffer, text: string}[] | null}
 */
export function formParts(contentType, body) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!(contentType ?? '').startsWith('multipart/form-data') || !match) return null;
  const delimiter = Buffer.from(`--${match[1] ?? match[2]}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2);
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString('utf8');
    const data = chunk.subarray(split + 4);
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? '';
    const filename = /filename="([^"]*)"/.exec(head)?.[1] ?? null;
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? null;
    parts.push({ name, filename, type, data, text: data.toString('utf8') });
    at = next;
  }
  return parts;
}

/** @param {ReturnType<typeof formParts>} parts @param {string} name */
export const formValue = (parts, name) => (parts ?? []).find((part) => part.name === name && part.filename === null)?.text ?? null;

/** @param {ReturnType<typeof formParts>} parts @param {string} name */
export const formFile = (parts, name) => (parts ?? []).find((part) => part.name === name && part.filename !== null) ?? null;

/**
 * An MP3 answer whose bytes differ for every speech request: the fixture and the request's number.
 * @param {Record<string, any>} state
 */
export function spokenMp3(state) {
  state.spoken = (state.spoken ?? 0) + 1;
  return {
    status: 200,
    headers: { 'content-type': 'audio/mpeg' },
    base64: Buffer.concat([fixture('tiny.mp3'), Buffer.from(`part-${state.spoken}`)]).toString('base64'),
  };
}

/** The fake transcript: two speakers, three timed words, in seconds. */
export const SPOKEN_WORDS = Object.freeze([
  { word: 'Hello', start: 0.1, end: 0.5, speaker: 0 },
  { word: 'there', start: 0.6, end: 0.9, speaker: 0 },
  { word: 'friend.', start: 1.2, end: 1.6, speaker: 1 },
]);
export const SPOKEN_TEXT = 'Hello there friend.';
