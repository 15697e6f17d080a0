// Cartesia: Sonic voices (the user's own and Cartesia's English ones) spoken in parts, and Ink
// transcription with a time for every word. The voice field depends on the key's library,
// which is read once per key every ten minutes.
import { failedText, keyCheckFault, mediaBlob, recordReply, requireShape } from './replyText';
import type { InputField } from '../core/modelCards';
import { checkReadable, findTool, timedRun, toolCards } from './adapterFrame';
import { clock } from './clock';
import { providerFetch } from './http';
import { asList, asRecord, asText, enumField, inputField, numberParam, pickOption, readInput, readReplyBody, textParam } from './mediaAdapterRoutines';
import { speechParts } from './openai';
import { PROVIDER_API_ORIGINS } from './origins';
import { boolParam, refusedReply, replyDetail, speakParts, timedWords } from './speechRoutines';
import type { ProviderAdapter, ProviderTool, RunInput, RunOutput, RunResult, StatusCallback, WordTiming } from './types';

const API = PROVIDER_API_ORIGINS.cartesia![0]!;
const SITE = 'play.cartesia.ai';
const KEYS_PAGE = 'play.cartesia.ai/keys';
const DOCS = 'https://docs.cartesia.ai/api-reference';

export const VERSION = '2026-08-14';
const SPEECH_PART_LIMIT = 5000;
const VOICE_LIST_MS = 600_000;
export const DEFAULT_VOICE_ID = 'db6b0ed5-d5d3-463d-ae85-518a07d3c2b4';
// Model ids in one place, so a retired id is a one-line change (Cartesia's API reference for
// tts/bytes and stt, version 2026-08-14).
export const SONIC_MODELS = ['sonic-3.6', 'sonic-3.5', 'sonic-3'];
const INK_MODEL = 'ink-whisper';
export const EMOTIONS = ['neutral', 'calm', 'content', 'sad', 'angry', 'scared'];
const VOICE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  {
    id: 'cartesia/sonic',
    name: 'Cartesia Sonic',
    capability: 'text-to-speech',
    output: 'audio',
    description: 'Fast, natural voices in 40+ languages, including your own clones, with emotion and pace control.',
    price: 'about $0.05 / 1000 characters',
    unit_price: 0.05,
    unit: '1000 characters',
    page: `${DOCS}/tts/bytes`,
  },
  {
    id: 'cartesia/ink',
    name: 'Cartesia Ink',
    capability: 'speech-to-text',
    output: 'text',
    description: 'Transcription in 90+ languages with a time for every word, ready for captions.',
    price: 'about $0.01 / minute',
    unit_price: 0.01,
    unit: 'minute',
    page: `${DOCS}/stt/transcribe`,
  },
]);

export interface CartesiaVoice {
  id: string;
  name: string;
  owned: boolean;
}

export const tool = (id: string) => findTool(TOOLS, id);
export const cardsFor = (capability: string) => toolCards('cartesia', TOOLS, capability);
export const upload = checkReadable;

export function friendlyError(status: number, body: unknown, what: string): string {
  const detail = replyDetail(body, ['message'], ['error'], ['error', 'message']);
  const lower = detail.toLowerCase();
  if (status === 401) return 'Cartesia turned down your API key. Replace it under Providers.';
  if (status === 402 || ['credit', 'quota', 'limit exceeded'].some((word) => lower.includes(word))) {
    return `Your Cartesia account is out of credits. Add credits or turn on overages at ${SITE}, then try again.`;
  }
  if (status === 403) return `Your Cartesia key may not use ${what}. Check the key at ${KEYS_PAGE}.`;
  if (status === 404 && lower.includes('voice')) return 'Cartesia could not find that voice. Pick another one in Adjust.';
  if (status === 429) return "Cartesia is busy: your plan's limit of requests at once was reached. Try again in a moment.";
  if ((status === 400 || status === 422) && detail !== '') return `Cartesia could not run ${what}: ${detail}`;
  if (status >= 500) return `Cartesia had a problem (${status}). Try again shortly.`;
  return failedText('Cartesia', what, status, detail, body);
}

const authHeaders = (key: string, extra: Record<string, string> = {}) => ({
  authorization: `Bearer ${key}`,
  'cartesia-version': VERSION,
  ...extra,
});

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('cartesia', `${API}/voices?limit=1`, { headers: authHeaders(key) });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('Cartesia', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.ok) return requireShape('Cartesia', reply.status, body, (record) => Array.isArray(record.data));
  if (reply.status === 401) throw new Error(`Cartesia did not accept that key. Copy it again from ${KEYS_PAGE}.`);
  throw new Error(friendlyError(reply.status, body, 'the key check'));
}

function parseVoices(pages: readonly unknown[]): CartesiaVoice[] {
  const seen = new Set<string>();
  const voices: CartesiaVoice[] = [];
  for (const page of pages) {
    for (const item of asList(asRecord(page).data)) {
      const record = asRecord(item);
      const id = asText(record.id);
      if (id === null || seen.has(id)) continue;
      seen.add(id);
      voices.push({ id, name: asText(record.name)?.trim() || id.slice(0, 8), owned: record.is_owner === true });
    }
  }
  return [...voices.filter((voice) => voice.owned), ...voices.filter((voice) => !voice.owned)];
}

async function voicePage(key: string, query: string): Promise<unknown> {
  const reply = await providerFetch('cartesia', `${API}/voices?${query}`, { headers: authHeaders(key) });
  if (!reply.ok) throw await refusedReply(reply, friendlyError, 'the voice list');
  return readReplyBody(reply);
}

/**
 * Cartesia's shared English voices. The list is asked without a language filter, which the
 * service does not document, and the English voices are picked here; a failed page counts as empty.
 */
async function englishPage(key: string): Promise<unknown> {
  try {
    const page = asRecord(await voicePage(key, 'limit=100'));
    return { data: asList(page.data).filter((voice) => asRecord(voice).language === 'en') };
  } catch {
    return { data: [] };
  }
}

const voiceLists = new Map<string, { at: number; list: Promise<CartesiaVoice[]> }>();

/** The key's own voices, then Cartesia's English voices; one request pair per key every ten minutes. */
export function voices(key: string): Promise<CartesiaVoice[]> {
  const now = clock().now();
  const cached = voiceLists.get(key);
  if (cached && now - cached.at < VOICE_LIST_MS) return cached.list;
  const list = Promise.all([voicePage(key, 'limit=100&is_owner=true'), englishPage(key)]).then(parseVoices);
  const entry = { at: now, list };
  voiceLists.set(key, entry);
  list.catch(() => {
    if (voiceLists.get(key) === entry) voiceLists.delete(key);
  });
  return list;
}

export function voiceOptions(list: readonly CartesiaVoice[]): [string, string][] {
  const counts = new Map<string, number>();
  return list.map((voice) => {
    const label = voice.owned ? `${voice.name} · Yours` : voice.name;
    const count = (counts.get(label) ?? 0) + 1;
    counts.set(label, count);
    return [count > 1 ? `${label} (${count})` : label, voice.id];
  });
}

export function resolveVoice(value: string, list: readonly CartesiaVoice[]): string | null {
  if (VOICE_ID.test(value)) return value;
  const option = voiceOptions(list).find(([label]) => label === value);
  if (option) return option[1];
  const wanted = value.toLowerCase().replace(/\s*·\s*yours$/, '');
  return list.find((voice) => voice.name.toLowerCase() === wanted)?.id ?? null;
}

export function speechBody(input: RunInput, text: string, voiceId: string): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model_id: pickOption('Cartesia', textParam(input, 'model'), SONIC_MODELS, SONIC_MODELS[0]!, 'voice model'),
    transcript: text,
    voice: { id: voiceId },
    output_format: { container: 'mp3', sample_rate: 44100, bit_rate: 128000 },
  };
  const language = textParam(input, 'language');
  if (language !== null) body.language = language;
  const config: Record<string, unknown> = {};
  const speed = numberParam(input, 'speed');
  if (speed !== null && Number.isFinite(speed) && speed !== 1) config.speed = Math.min(1.5, Math.max(0.6, speed));
  const emotion = textParam(input, 'emotion');
  if (emotion !== null) config.emotion = pickOption('Cartesia', emotion, EMOTIONS, EMOTIONS[0]!, 'emotion');
  if (Object.keys(config).length > 0) body.generation_config = config;
  return body;
}

export function wordTimings(reply: unknown): WordTiming[] {
  return timedWords(asRecord(reply).words, 'word');
}

async function speak(key: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) {
  const script = textParam(input, 'text');
  if (script === null) throw new Error('The script is empty.');
  const value = textParam(input, 'voice') ?? DEFAULT_VOICE_ID;
  const voiceId = VOICE_ID.test(value) ? value : resolveVoice(value, await voices(key));
  if (voiceId === null) throw new Error(`Cartesia has no voice called "${value}" in your library. Pick one in Adjust.`);
  const parts = speechParts(script, SPEECH_PART_LIMIT);
  const output = await speakParts(
    parts,
    onStatus,
    async (part) => {
      const reply = await providerFetch('cartesia', `${API}/tts/bytes`, {
        method: 'POST',
        headers: authHeaders(key, { 'content-type': 'application/json' }),
        body: JSON.stringify(speechBody(input, part, voiceId)),
        signal,
      });
      if (!reply.ok) throw await refusedReply(reply, friendlyError, 'text to speech');
      return mediaBlob(reply, 'Cartesia', 'audio');
    },
    'Cartesia returned an empty file.',
  );
  return { output, parts: parts.length, voice: voiceId };
}

async function transcribe(key: string, input: RunInput, signal?: AbortSignal) {
  const reference = textParam(input, 'file') ?? textParam(input, 'audio');
  if (reference === null) throw new Error('The audio is empty.');
  const file = await readInput(reference, 'audio');
  const timestamps = boolParam(input, 'timestamps') !== false;
  const form = new FormData();
  form.append('file', file.bytes, file.name);
  form.append('model', INK_MODEL);
  form.append('language', (textParam(input, 'language') ?? 'en').toLowerCase().slice(0, 2));
  if (timestamps) form.append('timestamp_granularities[]', 'word');
  const reply = await providerFetch('cartesia', `${API}/stt`, { method: 'POST', headers: authHeaders(key), body: form, signal });
  if (!reply.ok) throw await refusedReply(reply, friendlyError, 'transcription');
  const body = await recordReply(reply, 'Cartesia');
  const text = asText(body.text)?.trim() || null;
  if (text === null) throw new Error('Cartesia heard no speech in that audio.');
  const timings = timestamps ? wordTimings(body) : [];
  return { text, raw: timings.length > 0 ? { ...body, timings } : body };
}

export function run(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('Cartesia', TOOLS, toolId, onStatus, async () => {
    const values = asRecord(input);
    let outputs: RunOutput[] = [];
    let text: string | null = null;
    let raw: unknown;
    if (toolId === 'cartesia/sonic') {
      const spoken = await speak(key, values, onStatus, signal);
      outputs = [spoken.output];
      raw = { tool: toolId, parts: spoken.parts, voice: spoken.voice };
    } else {
      ({ text, raw } = await transcribe(key, values, signal));
    }
    return { outputs, text, raw };
  });
}

export function fields(toolId: string, list: readonly CartesiaVoice[] = []): InputField[] {
  if (toolId === 'cartesia/sonic') {
    const labels = voiceOptions(list).map(([label]) => label);
    const voice =
      labels.length > 0
        ? enumField('voice', 'Voice', labels, labels[0], "Your own voices first, then Cartesia's English voices.")
        : inputField('voice', 'Voice', 'text', { default: DEFAULT_VOICE_ID, description: 'A voice name or ID from your Cartesia library.' });
    return [
      inputField('text', 'Script', 'longtext', { required: true, description: 'What the voice says. Long scripts are spoken in parts and joined.' }),
      voice,
      enumField('emotion', 'Emotion', EMOTIONS, null, "Leave empty for the voice's own delivery."),
      inputField('speed', 'Speed', 'number', { minimum: 0.6, maximum: 1.5, default: 1, description: '1 is natural pace.' }),
      inputField('language', 'Language', 'text', {
        advanced: true,
        description: "A code such as en, en-GB or es. Leave empty to use the voice's own.",
      }),
      enumField('model', 'Model', SONIC_MODELS, SONIC_MODELS[0], 'Sonic 3.6 is the newest.', { advanced: true }),
    ];
  }
  if (toolId === 'cartesia/ink') {
    return [
      inputField('file', 'Audio or video', 'media', { media_kind: 'audio', required: true }),
      inputField('language', 'Language', 'text', { default: 'en', description: 'ISO 639-1 code such as en or es.' }),
      inputField('timestamps', 'Word timings', 'boolean', { default: true, advanced: true, description: 'A time for every word, for captions.' }),
    ];
  }
  return [];
}

export const cartesiaAdapter: ProviderAdapter = {
  TOOLS,
  tool,
  cardsFor,
  checkKey,
  fields: (toolId: string, list?: unknown) => fields(toolId, Array.isArray(list) ? (list as CartesiaVoice[]) : []),
  friendlyError,
  run,
  upload,
};
