// Timed words of a recording, for examination, cuts at words and captions. Loaded on first use.
// The connected transcribers are asked one after another; the first that gives words answers.
import { referenceToDataUrl } from '../../bridge/artifactRefs';
import { falKeyOrCredits } from '../../providers/credits';
import { getProviderKey } from '../../providers/directory';
import { runElevenLabs } from '../../providers/elevenlabs';
import { isPlainRecord } from '../../providers/extraction';
import { runFal, uploadToFal } from '../../providers/fal';
import { adapterFor } from '../../providers/registry';
import type { TimedWord } from '../conventions';

/** The keyed adapters that time words, in the order they are asked. */
const wordTimingProviders: readonly (readonly [provider: string, tool: string])[] = [
  ['deepgram', 'deepgram/nova'],
  ['assemblyai', 'assemblyai/universal'],
  ['cartesia', 'cartesia/ink'],
  ['openai', 'openai/transcribe'],
];

const quiet = () => undefined;

const orNone = <T>(promise: Promise<T>): Promise<T | null> => promise.catch(() => null);

/** Words with a text and finite times whose end comes after the start. */
function keptWords(list: readonly { start: unknown; end: unknown; text: unknown }[]): TimedWord[] {
  const words: TimedWord[] = [];
  for (const item of list) {
    const start = Number(item.start);
    const end = Number(item.end);
    const text = typeof item.text === 'string' ? item.text.trim() : '';
    if (text !== '' && Number.isFinite(start) && Number.isFinite(end) && end > start) words.push({ start, end, text });
  }
  return words;
}

const members = (raw: unknown, name: string): unknown[] => {
  const value = isPlainRecord(raw) ? raw[name] : undefined;
  return Array.isArray(value) ? value : [];
};

export function elevenLabsWords(raw: unknown): TimedWord[] {
  return keptWords(
    members(raw, 'words')
      .filter(isPlainRecord)
      .filter((word) => word.type === 'word') as { start: unknown; end: unknown; text: unknown }[],
  );
}

export function whisperWords(raw: unknown): TimedWord[] {
  const chunks = members(raw, 'chunks').filter(isPlainRecord);
  const timed = chunks.flatMap((chunk) => {
    const pair = chunk.timestamp;
    return Array.isArray(pair) && pair.length === 2 ? [{ start: pair[0], end: pair[1], text: chunk.text }] : [];
  });
  return keptWords(timed);
}

type Attempt = () => Promise<TimedWord[] | null>;

function attempts(blob: Blob, name: string, signal?: AbortSignal): Attempt[] {
  let dataUrl: Promise<string> | null = null;
  const file = () => (dataUrl ??= referenceToDataUrl(blob, name));
  const keyed: Attempt[] = wordTimingProviders.map(([provider, tool]) => async () => {
    const adapter = adapterFor(provider);
    const key = adapter ? await orNone(getProviderKey(provider)) : null;
    if (!adapter || !key) return null;
    const result = await adapter.run(key, tool, { file: await file(), timestamps: true }, quiet, signal);
    const timings = isPlainRecord(result.raw) ? result.raw.timings : undefined;
    return Array.isArray(timings) ? (timings as TimedWord[]) : null;
  });
  const elevenLabs: Attempt = async () => {
    const key = await orNone(getProviderKey('elevenlabs'));
    if (!key) return null;
    const result = await runElevenLabs(key, 'elevenlabs/speech-to-text', { file: await file(), tag_audio_events: false }, quiet, signal);
    return elevenLabsWords(result.raw);
  };
  const fal: Attempt = async () => {
    // Without the person's own fal key this runs on Talvo credits; the stand-in key goes only to
    // the fal routines, which send it to the credits service and never as a key header.
    const key = await orNone(falKeyOrCredits());
    if (!key) return null;
    const address = await uploadToFal(key, blob, name, signal);
    const result = await runFal(key, 'fal-ai/whisper', { audio_url: address, task: 'transcribe', chunk_level: 'word' }, quiet, signal);
    return whisperWords(result.raw);
  };
  return [...keyed, elevenLabs, fal];
}

/** Timed words from the first transcriber that gives any; null when none does. Fails only on a stop. */
export async function transcribeWords(blob: Blob, name = 'speech.mp3', signal?: AbortSignal): Promise<TimedWord[] | null> {
  for (const attempt of attempts(blob, name, signal)) {
    try {
      const words = await attempt();
      if (words && words.length > 0) return words;
    } catch (failure) {
      if (signal?.aborted) throw failure;
    }
  }
  return null;
}
