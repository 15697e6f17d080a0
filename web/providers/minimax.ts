// MiniMax's API: H3 videos from words or from stills (uploaded to its file store first) and
// Speech 2.8 voices. MiniMax reports failures as status codes inside the reply body, even on a
// 200, so every reply is read and judged.
import { extensionFor, sha256Hex } from '../bridge/artifactRefs';
import type { InputField } from '../core/modelCards';
import { keyedAdapter, timedRun, toolMaker } from './adapterFrame';
import { clock } from './clock';
import { isPlainRecord } from './extraction';
import { NO_RETRY, providerFetch, type ProviderFetchOptions } from './http';
import {
  asList,
  asRecord,
  asText,
  bytesOutput,
  enumField,
  inputField,
  numberParam,
  pickOption,
  pollUntil,
  promptField,
  readInput,
  readReplyBody,
  startImageField,
  textParam,
  wholeSeconds,
} from './mediaAdapterRoutines';
import { speechParts } from './openai';
import { PROVIDER_API_ORIGINS } from './origins';
import { failedText, keyCheckFault, oneSentence, requireShape, unexpectedReply } from './replyText';
import type { ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const API_BASE = PROVIDER_API_ORIGINS.minimax![0]!;
const DOCS = 'https://platform.minimax.io/docs';
const PLATFORM_SITE = 'https://platform.minimax.io';
const POLL_INTERVAL_MS = 10_000;
const TIME_LIMIT_MS = 1_200_000;
const VOICE_CACHE_MS = 600_000;
const MOST_VOICES = 150;
const LONGEST_SPEECH_PART = 9000;

const tool = toolMaker(DOCS);

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  tool(
    'minimax/h3',
    'MiniMax H3',
    'text-to-video',
    'video',
    "MiniMax's newest video model (Hailuo): 4 to 15 seconds, any common shape, 768P or 2K. H3-Max adds stronger prompt expansion.",
    '$0.08 / second',
    0.08,
    'second',
    '/guides/video-generation',
  ),
  tool(
    'minimax/h3-image',
    'MiniMax H3 Image to Video',
    'image-to-video',
    'video',
    "Animates a still (and can end on a second one), 4 to 15 seconds, keeping the picture's shape.",
    '$0.08 / second',
    0.08,
    'second',
    '/guides/video-generation',
  ),
  tool(
    'minimax/speech',
    'MiniMax Speech 2.8',
    'text-to-speech',
    'audio',
    'Expressive voices in 40+ languages with emotion and pace control. HD, or Turbo for less.',
    '$0.10 / 1000 characters (HD)',
    0.1,
    '1000 characters',
    '/api-reference/speech-t2a-http',
  ),
]);

// Model ids and choices in one place, as MiniMax's API reference (video generation and
// speech t2a) lists them.
export const VIDEO_MODELS = ['MiniMax-H3', 'MiniMax-H3-Max'] as const;
const RATIOS = ['16:9', '9:16', '1:1', '4:3', '3:4', '21:9'] as const;
export const SPEECH_MODELS = ['speech-2.8-hd', 'speech-2.8-turbo'] as const;
export const EMOTIONS = ['calm', 'happy', 'sad', 'angry', 'fearful', 'disgusted', 'surprised'] as const;
export const DEFAULT_VOICES: readonly string[] = Object.freeze([
  'English_expressive_narrator',
  'English_Graceful_Lady',
  'English_Insightful_Speaker',
  'English_radiant_girl',
  'English_Persuasive_Man',
  'English_Lucky_Robot',
]);

// ---- fields ----

const videoFields = () => [
  enumField('model', 'Model', VIDEO_MODELS, 'MiniMax-H3', 'H3 does 768P or 2K; H3-Max does 480P or 768P with stronger prompt expansion.'),
  inputField('duration', 'Length (seconds)', 'integer', {
    minimum: 4,
    maximum: 15,
    default: 6,
    description: '4 to 15 seconds (H3-Max from 5). Billed per second.',
  }),
  enumField('resolution', 'Resolution', ['768P', '2K', '480P'], '768P', '2K costs more ($0.13 a second).', { advanced: true }),
];

export function fields(toolId: string, voices: readonly string[] = DEFAULT_VOICES): InputField[] {
  switch (toolId) {
    case 'minimax/h3':
      return [
        promptField('The shot: subject, action, camera move, light.'),
        enumField('aspect_ratio', 'Aspect ratio', RATIOS, '16:9', "The video's shape."),
        ...videoFields(),
      ];
    case 'minimax/h3-image':
      return [
        startImageField(),
        promptField('The motion and camera move.'),
        inputField('end_image', 'End image', 'media', { media_kind: 'image', advanced: true, description: 'Optional: the frame to end on.' }),
        ...videoFields(),
      ];
    case 'minimax/speech':
      return [
        inputField('text', 'Script', 'longtext', { required: true, description: 'What the voice says. Long scripts are spoken in parts and joined.' }),
        enumField('voice', 'Voice', voices, voices[0] ?? DEFAULT_VOICES[0], 'Your own MiniMax voices first, then the English system voices.'),
        enumField('emotion', 'Emotion', EMOTIONS, null, 'Leave empty to let the voice choose.'),
        inputField('speed', 'Speed', 'number', { minimum: 0.5, maximum: 2, default: 1, description: '1 is natural pace.' }),
        enumField('model', 'Model', SPEECH_MODELS, SPEECH_MODELS[0], 'Turbo is $0.06 per 1000 characters.', { advanced: true }),
        inputField('language_boost', 'Language', 'text', { advanced: true, description: 'auto, or a language such as English or Spanish.' }),
      ];
    default:
      return [];
  }
}

const pick = (value: string | null, options: readonly string[], fallback: string, label: string) => pickOption('MiniMax', value, options, fallback, label);

// ---- refusals ----

export function codeMessage(code: number, message: string, what: string): string | null {
  switch (code) {
    case 0:
      return null;
    case 1004:
    case 2049:
      return 'MiniMax turned down your API key. Replace it under Providers.';
    case 1008:
      return `Your MiniMax account is out of balance. Top it up at ${PLATFORM_SITE}, then try again.`;
    case 1026:
    case 1027:
      return `MiniMax's safety check blocked the ${what}. Reword the prompt or use other images.`;
    case 1002:
    case 1039:
      return "MiniMax is busy: your account's rate limit was reached. Try again in a moment.";
    case 2013:
      return `MiniMax could not run the ${what}: ${message || 'a setting is not allowed'}.`;
    default:
      return message ? `MiniMax ${what} failed (${code}): ${message}.` : `MiniMax ${what} failed (${code}).`;
  }
}

/** The sentence for a reply, or null when it succeeded. */
/** The codes MiniMax turns a key down with. */
const KEY_REFUSED = new Set([1004, 2049]);

/**
 * MiniMax's status code for a reply, with its message: the code MiniMax sent, else the one an
 * HTTP 401 or 429 stands for; code 0 when there is none.
 */
function replyCode(status: number, body: unknown): { code: number; message: string } {
  const base = asRecord(asRecord(body).base_resp);
  const code = typeof base.status_code === 'number' ? base.status_code : 0;
  if (code !== 0) return { code, message: oneSentence(asText(base.status_msg) ?? '').replace(/[.!?]$/, '') };
  if (status >= 200 && status <= 299) return { code: 0, message: '' };
  const error = asRecord(body).error;
  const message = oneSentence(asText(asRecord(error).message) ?? asText(error) ?? '').replace(/[.!?]$/, '');
  const errorCode = asRecord(error).code;
  if (typeof errorCode === 'number' && Number.isFinite(errorCode) && errorCode !== 0) return { code: errorCode, message };
  if (status === 401) return { code: 1004, message: '' };
  if (status === 429) return { code: 1002, message: '' };
  return { code: 0, message };
}

function judgeReply(status: number, body: unknown, what: string): string | null {
  const { code, message } = replyCode(status, body);
  if (code !== 0) return codeMessage(code, message, what);
  // A page or cut-off text in place of MiniMax's JSON is never a success.
  if (status >= 200 && status <= 299) return isPlainRecord(body) ? null : unexpectedReply('MiniMax', status);
  if (status >= 500) return `MiniMax had a problem (${status}). Try again shortly.`;
  return failedText('MiniMax', what, status, message, body);
}

async function request(key: string, path: string, init: RequestInit, what: string, options: ProviderFetchOptions = {}): Promise<Record<string, unknown>> {
  const headers = new Headers(init.headers);
  headers.set('Authorization', `Bearer ${key}`);
  const reply = await providerFetch('minimax', `${API_BASE}${path}`, { ...init, headers }, options);
  const body = await readReplyBody(reply);
  const sentence = judgeReply(reply.status, body, what);
  if (sentence !== null) throw new Error(sentence);
  return asRecord(body);
}

const jsonInit = (body: unknown, signal?: AbortSignal): RequestInit => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body),
  signal,
});

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('minimax', `${API_BASE}/v1/get_voice`, {
    ...jsonInit({ voice_type: 'system' }),
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
  });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('MiniMax', reply.status, body);
  if (fault) throw new Error(fault);
  if (KEY_REFUSED.has(replyCode(reply.status, body).code)) {
    throw new Error(`MiniMax did not accept that key. Copy it again from ${PLATFORM_SITE} (API Keys).`);
  }
  const sentence = judgeReply(reply.status, body, 'key check');
  if (sentence !== null) throw new Error(sentence);
  // The system voices come back as a list beside a zero status code.
  requireShape('MiniMax', reply.status, body, (record) => asRecord(record.base_resp).status_code === 0 && Array.isArray(record.system_voice));
}

// ---- voices ----

export async function voices(key: string): Promise<string[]> {
  const answer = await request(key, '/v1/get_voice', jsonInit({ voice_type: 'all' }), 'voice list');
  const ids = (member: unknown) =>
    asList(member)
      .map((item) => asText(asRecord(item).voice_id) ?? '')
      .filter((id) => id !== '');
  const own = [...ids(answer.voice_cloning), ...ids(answer.voice_generation)];
  const system = ids(answer.system_voice);
  const english = system.filter((id) => id.toLowerCase().startsWith('english'));
  const list = [...new Set([...own, ...english, ...system])];
  return list.length > 0 ? list.slice(0, MOST_VOICES) : [...DEFAULT_VOICES];
}

/** Voice lists by key hash: an entry is reused for ten minutes, also while its request runs. */
const voiceCache = new Map<string, { at: number; list: Promise<string[]> }>();

/** A cache name for a key that does not reveal it. */
async function keyHash(key: string): Promise<string> {
  return (await sha256Hex(new TextEncoder().encode(key))).slice(0, 12);
}

export async function cachedVoices(key: string): Promise<string[]> {
  const name = await keyHash(key);
  const now = clock().now();
  const cached = voiceCache.get(name);
  if (cached && now - cached.at < VOICE_CACHE_MS) return cached.list;
  const entry = {
    at: now,
    list: voices(key).catch(() => {
      if (voiceCache.get(name) === entry) voiceCache.delete(name);
      return [...DEFAULT_VOICES];
    }),
  };
  voiceCache.set(name, entry);
  return entry.list;
}

// ---- video ----

async function uploadImage(key: string, reference: string, signal?: AbortSignal): Promise<string> {
  const input = await readInput(reference);
  let { name } = input;
  if (reference.startsWith('data:')) name = `image.${extensionFor(input.bytes.type, '')}`;
  else if (/^https?:\/\//.test(reference) && name === 'input' && !/\/input$/.test(reference.split('?')[0]!)) name = 'image.png';
  const form = new FormData();
  form.append('purpose', 'video_generation_input');
  form.append('file', input.bytes, name);
  const answer = await request(key, '/v1/files/upload', { method: 'POST', body: form, signal }, 'image upload', NO_RETRY);
  const id = asRecord(answer.file).file_id;
  const text = typeof id === 'number' ? String(id) : (asText(id) ?? '');
  if (text === '') throw new Error('MiniMax did not return the uploaded image.');
  return `mm_file://${text}`;
}

export function videoBody(values: RunInput, frames: { first?: string | null; last?: string | null }): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null) throw new Error('The prompt is empty.');
  const model = pick(textParam(values, 'model'), VIDEO_MODELS, 'MiniMax-H3', 'video model');
  const max = model === 'MiniMax-H3-Max';
  const resolution = pick(textParam(values, 'resolution'), max ? ['768P', '480P'] : ['768P', '2K'], '768P', `resolution for ${model}`);
  const duration = wholeSeconds(numberParam(values, 'duration'), 6, max ? 5 : 4, 15);
  const content: unknown[] = [{ type: 'text', text: prompt }];
  if (frames.first) content.push({ type: 'image_url', image_url: { url: frames.first }, role: 'first_frame' });
  if (frames.last) content.push({ type: 'image_url', image_url: { url: frames.last }, role: 'last_frame' });
  // A video from a still keeps the still's shape.
  const ratio = frames.first ? 'adaptive' : pick(textParam(values, 'aspect_ratio'), RATIOS, '16:9', 'aspect ratio');
  return { model, content, resolution, duration, ratio };
}

async function makeVideo(
  key: string,
  toolId: string,
  values: RunInput,
  onStatus: StatusCallback,
  signal?: AbortSignal,
): Promise<{ output: RunOutput; raw: unknown }> {
  const frames: { first?: string; last?: string } = {};
  if (toolId === 'minimax/h3-image') {
    frames.first = await uploadImage(key, textParam(values, 'image')!, signal);
    const end = textParam(values, 'end_image');
    if (end !== null) frames.last = await uploadImage(key, end, signal);
  }
  const started = await request(key, '/v2/video_generation', jsonInit(videoBody(values, frames), signal), 'video', NO_RETRY);
  const taskId = typeof started.task_id === 'number' ? String(started.task_id) : (asText(started.task_id) ?? '');
  if (taskId === '') throw new Error('MiniMax did not start the video.');
  const overdue = 'MiniMax is still making the video after 20 minutes. Try again later.';
  return pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, async () => {
    const answer = await request(key, `/v2/query/video_generation/${encodeURIComponent(taskId)}`, { signal }, 'video', NO_RETRY);
    const task = asRecord(answer.task);
    const status = asText(task.status);
    if (status === 'succeeded') {
      const url = asText(asRecord(task.content).url);
      if (url === null) throw new Error('MiniMax finished but returned no video.');
      return {
        output: { url, kind: 'video', content_type: 'video/mp4', field: 'video' },
        raw: { task_id: taskId, usage: task.usage ?? null },
      };
    }
    if (status === 'failed' || status === 'cancelled') {
      const error = asRecord(task.error);
      const code = typeof error.code === 'number' ? error.code : -1;
      throw new Error(codeMessage(code, (asText(error.message) ?? '').trim(), 'video') ?? 'MiniMax could not make the video.');
    }
    return null;
  });
}

// ---- speech ----

export function hexBytes(text: string): Uint8Array<ArrayBuffer> {
  const hex = text.trim();
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) throw new Error('MiniMax returned audio Talvo could not read.');
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return bytes;
}

export function speechBody(values: RunInput, text: string, voice: string): Record<string, unknown> {
  const model = pick(textParam(values, 'model'), SPEECH_MODELS, 'speech-2.8-hd', 'speech model');
  const voiceSetting: Record<string, unknown> = { voice_id: voice };
  const speed = numberParam(values, 'speed');
  if (speed !== null && Number.isFinite(speed)) voiceSetting.speed = Math.min(2, Math.max(0.5, speed));
  const emotion = textParam(values, 'emotion');
  if (emotion !== null) voiceSetting.emotion = pick(emotion, EMOTIONS, 'calm', 'emotion');
  return {
    model,
    text,
    stream: false,
    output_format: 'hex',
    language_boost: textParam(values, 'language_boost') ?? 'auto',
    voice_setting: voiceSetting,
    audio_setting: { sample_rate: 32000, bitrate: 128000, format: 'mp3', channel: 1 },
  };
}

async function speak(
  key: string,
  toolId: string,
  values: RunInput,
  onStatus: StatusCallback,
  signal?: AbortSignal,
): Promise<{ output: RunOutput; raw: unknown }> {
  const script = textParam(values, 'text');
  if (script === null) throw new Error('The script is empty.');
  const voice = textParam(values, 'voice') ?? DEFAULT_VOICES[0]!;
  const parts = speechParts(script, LONGEST_SPEECH_PART);
  const audio: Uint8Array[] = [];
  // Parts are spoken one after the other so their audio joins in order.
  for (const [index, part] of parts.entries()) {
    if (parts.length > 1) onStatus(`speaking part ${index + 1} of ${parts.length}`);
    const answer = await request(key, '/v1/t2a_v2', jsonInit(speechBody(values, part, voice), signal), 'voiceover');
    const hex = asText(asRecord(answer.data).audio);
    if (!hex) throw new Error('MiniMax returned no audio.');
    audio.push(hexBytes(hex));
  }
  const joined = new Uint8Array(audio.reduce((size, bytes) => size + bytes.length, 0));
  let at = 0;
  for (const bytes of audio) {
    joined.set(bytes, at);
    at += bytes.length;
  }
  const output = await bytesOutput(joined, 'audio/mpeg', 'audio', 'MiniMax returned an empty file.');
  return { output, raw: { tool: toolId, parts: parts.length } };
}

// ---- runs ----

export function run(key: string, toolId: string, values: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('MiniMax', TOOLS, toolId, onStatus, async () => {
    if (toolId === 'minimax/h3-image' && textParam(values, 'image') === null) throw new Error('Add the start image.');
    const { output, raw } =
      toolId === 'minimax/speech' ? await speak(key, toolId, values, onStatus, signal) : await makeVideo(key, toolId, values, onStatus, signal);
    return { outputs: [output], raw };
  });
}

export const minimaxAdapter = keyedAdapter('minimax', TOOLS, {
  checkKey,
  fields: (toolId, extra) => fields(toolId, Array.isArray(extra) ? (extra as string[]) : undefined),
  run,
});
