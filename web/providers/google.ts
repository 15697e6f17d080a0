// Google's Gemini API: Nano Banana images and edits, Gemini voices and Lyria music through the
// interactions endpoint, and Veo videos through a long-running operation. Every result arrives
// as bytes and is held in memory. The key travels only in the x-goog-api-key header.
import { base64ToBytes, bytesToBase64 } from '../bridge/bytes';
import type { InputField } from '../core/modelCards';
import { keyedAdapter, timedRun, toolMaker } from './adapterFrame';
import { directoryEntry } from './directory';
import { isPlainRecord, parseNumber } from './extraction';
import { isStopped, providerFetch } from './http';
import {
  asRecord,
  bytesOutput,
  editImagesField,
  enumField,
  inputField,
  pickOption,
  pollUntil,
  promptField,
  readInput,
  readReplyBody,
  startImageField,
  textParam,
} from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { keyCheckFault, mediaBlob, oneSentence, requireShape, unexpectedReply } from './replyText';
import type { ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const API_BASE = `${PROVIDER_API_ORIGINS.google![0]}/v1beta`;
const DOCS = 'https://ai.google.dev/gemini-api/docs';
const KEY_PAGE = directoryEntry('google')?.docs_url ?? 'https://aistudio.google.com/apikey';
const POLL_INTERVAL_MS = 5000;
const TIME_LIMIT_MS = 900_000;

const tool = toolMaker(DOCS);

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  tool(
    'google/nano-banana',
    'Nano Banana (Gemini)',
    'text-to-image',
    'image',
    "Google's image models on your Gemini key: Nano Banana 2.1, or Nano Banana Pro for the finest detail and lettering. Up to 4K.",
    'from $0.034 / image',
    0.0336,
    'image',
    '/image-generation',
  ),
  tool(
    'google/nano-banana-edit',
    'Nano Banana Edit (Gemini)',
    'image-edit',
    'image',
    "Edits and combines images from words, keeping what you don't mention. Up to 10 reference images.",
    'from $0.034 / image',
    0.0336,
    'image',
    '/image-generation',
  ),
  tool(
    'google/veo',
    'Veo 3.1 (Gemini)',
    'text-to-video',
    'video',
    "Google's video model with native sound, 4 to 8 seconds, 16:9 or 9:16, up to 4K. Fast by default; Lite is cheapest, Veo 3.1 the best.",
    '$0.10 / second (Fast)',
    0.1,
    'second',
    '/veo',
  ),
  tool(
    'google/veo-image',
    'Veo 3.1 Image to Video (Gemini)',
    'image-to-video',
    'video',
    'Animates a still with native sound, 4 to 8 seconds, 16:9 or 9:16. Fast by default; Lite is cheapest, Veo 3.1 the best.',
    '$0.10 / second (Fast)',
    0.1,
    'second',
    '/veo',
  ),
  tool(
    'google/tts',
    'Gemini Text to Speech',
    'text-to-speech',
    'audio',
    '30 natural voices that take a speaking style ("warm and upbeat") and tags like <laugh> or <short pause>.',
    'about $0.015 / 1000 characters',
    0.015,
    '1000 characters',
    '/speech-generation',
  ),
  tool(
    'google/lyria',
    'Lyria 3.5 (Gemini)',
    'music',
    'audio',
    "Google's music model: full songs or instrumentals of a couple of minutes from a description, or 30-second clips.",
    '$0.08 / song',
    0.08,
    'generation',
    '/music-generation',
  ),
]);

// Model ids and choices offered, in one place. Checked against js-genai 2.18.0 (2026-08-21, its
// interactions models) and Google's image, speech (Gemini 3.8 TTS), music and Veo guides.
export const IMAGE_MODELS = ['gemini-nano-banana-2.1', 'gemini-3-pro-image', 'gemini-3.1-flash-image', 'gemini-3.1-flash-lite-image'] as const;
export const IMAGE_ASPECTS = ['1:1', '3:2', '2:3', '3:4', '4:3', '4:5', '5:4', '9:16', '16:9', '21:9'] as const;
export const IMAGE_SIZES = ['1K', '2K', '4K'] as const;
export const VIDEO_MODELS = ['veo-3.1-fast-generate-preview', 'veo-3.1-lite-generate-preview', 'veo-3.1-generate-preview'] as const;
export const TTS_MODELS = ['gemini-3.8-flash-tts', 'gemini-3.8-flash-lite-tts'] as const;
export const MUSIC_MODELS = ['lyria-3.5', 'lyria-3-clip-preview'] as const;
export const VOICES = [
  'Kore',
  'Puck',
  'Charon',
  'Zephyr',
  'Fenrir',
  'Leda',
  'Orus',
  'Aoede',
  'Callirrhoe',
  'Autonoe',
  'Enceladus',
  'Iapetus',
  'Umbriel',
  'Algieba',
  'Despina',
  'Erinome',
  'Algenib',
  'Rasalgethi',
  'Laomedeia',
  'Achernar',
  'Alnilam',
  'Schedar',
  'Gacrux',
  'Pulcherrima',
  'Achird',
  'Zubenelgenubi',
  'Vindemiatrix',
  'Sadachbia',
  'Sadaltager',
  'Sulafat',
] as const;
const VIDEO_ASPECTS = ['16:9', '9:16'] as const;
const VIDEO_RESOLUTIONS = ['720p', '1080p', '4k'] as const;
/** Veo lengths in whole seconds (durationSeconds is an integer field). */
const VIDEO_LENGTHS = [4, 6, 8] as const;

/** A file sent inline: its bytes in standard base64. */
export interface InlineMedia {
  mime: string;
  data: string;
}

/** A file found in an answer. */
export interface MediaBlock {
  type: 'image' | 'audio';
  data: string;
  mime: string | null;
}

// ---- fields ----

const imageModelField = () =>
  enumField('model', 'Model', IMAGE_MODELS, IMAGE_MODELS[0], 'Nano Banana 2.1 is fast and cheap; Nano Banana Pro has the finest detail and lettering.');
const imageSizeField = () => enumField('image_size', 'Size', IMAGE_SIZES, '1K', '2K and 4K cost more.', { advanced: true });
const videoFields = () => [
  enumField('model', 'Model', VIDEO_MODELS, VIDEO_MODELS[0], 'Fast is $0.10 a second, Lite $0.05, Veo 3.1 $0.40 (the best).'),
  enumField('aspect_ratio', 'Aspect ratio', VIDEO_ASPECTS, '16:9', '16:9 landscape or 9:16 vertical.'),
  enumField('duration', 'Length (seconds)', VIDEO_LENGTHS.map(String), '8', '1080p and 4K are 8 seconds.'),
  enumField('resolution', 'Resolution', VIDEO_RESOLUTIONS, '720p', '4K costs more and Lite has none.', { advanced: true }),
];

export function fields(toolId: string): InputField[] {
  switch (toolId) {
    case 'google/nano-banana':
      return [
        promptField('What to make: subject, composition, light, style, any words to show.'),
        imageModelField(),
        enumField('aspect_ratio', 'Aspect ratio', IMAGE_ASPECTS, '1:1', "The picture's shape."),
        imageSizeField(),
      ];
    case 'google/nano-banana-edit':
      return [
        promptField('The change to make, and what must stay the same.'),
        editImagesField('Up to 10 images to edit or combine.'),
        imageModelField(),
        enumField('aspect_ratio', 'Aspect ratio', IMAGE_ASPECTS, '1:1', "The result's shape.", { advanced: true }),
        imageSizeField(),
      ];
    case 'google/veo':
      return [promptField('The shot: subject, action, camera move, light, sound.'), ...videoFields()];
    case 'google/veo-image':
      return [startImageField(), promptField('The motion, camera move and sound.', false), ...videoFields()];
    case 'google/tts':
      return [
        inputField('text', 'Script', 'longtext', { required: true, description: 'Read word for word. Tags like <laugh> or <short pause> work too.' }),
        enumField('voice', 'Voice', VOICES, 'Kore', 'Kore is firm, Puck upbeat, Charon informative, Zephyr bright.'),
        inputField('style', 'How to speak', 'text', { description: 'Tone, pace or emotion, such as "warm and upbeat".' }),
        enumField('model', 'Model', TTS_MODELS, TTS_MODELS[0], 'Flash-Lite is a little cheaper.', { advanced: true }),
      ];
    case 'google/lyria':
      return [
        promptField('Genre, mood, instruments, tempo, length ("about 2 minutes") and any lyrics.'),
        inputField('instrumental', 'Instrumental only', 'boolean', { default: false, description: 'No vocals.' }),
        enumField('model', 'Model', MUSIC_MODELS, MUSIC_MODELS[0], 'Lyria 3.5 makes whole songs ($0.08); the clip model makes 30 seconds ($0.04).'),
      ];
    default:
      return [];
  }
}

// ---- input readers ----

function flag(values: RunInput, name: string): boolean | null {
  const member = values[name];
  if (typeof member === 'boolean') return member;
  if (typeof member === 'string') return member === 'true';
  return null;
}

function references(values: RunInput, name: string): string[] {
  const member = values[name];
  if (typeof member === 'string') return member.trim() ? [member.trim()] : [];
  if (Array.isArray(member)) return member.filter((item): item is string => typeof item === 'string' && item.trim() !== '');
  return [];
}

const pick = (value: string | null, options: readonly string[], fallback: string, label: string) => pickOption('Google', value, options, fallback, label);

async function inlineMedia(reference: string): Promise<InlineMedia> {
  const { bytes } = await readInput(reference);
  return { mime: bytes.type || 'image/png', data: bytesToBase64(new Uint8Array(await bytes.arrayBuffer())) };
}

// ---- refusals ----

/** Google's own message, cut to a sentence; a body that is not Google's error shape has none. */
function errorMessage(body: unknown): string {
  const error = isPlainRecord(body) && isPlainRecord(body.error) ? body.error : null;
  return error && typeof error.message === 'string' ? oneSentence(error.message) : '';
}

export function friendlyError(status: number, body: unknown, what: string): string {
  const message = errorMessage(body);
  const error = isPlainRecord(body) && isPlainRecord(body.error) ? body.error : {};
  const errorStatus = typeof error.status === 'string' ? error.status : '';
  if (status === 401 || /API key not valid|API_KEY_INVALID/i.test(message)) {
    return 'Google turned down your Gemini API key. Replace it under Providers.';
  }
  if (status === 403) {
    return `Your Gemini key may not use ${what}. Check the key's project has the Gemini API enabled and billing on (Veo and the newest models need the paid tier).`;
  }
  if (status === 429 || errorStatus === 'RESOURCE_EXHAUSTED') {
    return "Google's rate limit or quota for your key was reached. Wait a minute, or raise the limit in Google AI Studio.";
  }
  if (status === 404) {
    return `Google could not find the model for ${what}${message ? `: ${message}` : ''}. It may not be available to your key yet.`;
  }
  if (status === 400 && message) return `Google could not run ${what}: ${message}`;
  if (status >= 500) return `Google had a problem (${status}). Try again shortly.`;
  if (message === '') return unexpectedReply('Google', status);
  return `Google ${what} failed (${status}): ${message}`;
}

// ---- requests ----

const isOk = (reply: Response) => reply.status >= 200 && reply.status <= 299;

/** The shape every interaction answers with: its id and its status (both required members). */
const isInteraction = (record: Record<string, unknown>) => typeof record.id === 'string' && typeof record.status === 'string';

async function send(
  key: string,
  path: string,
  what: string,
  signal: AbortSignal | undefined,
  body?: unknown,
  shaped?: (record: Record<string, unknown>) => boolean,
): Promise<Record<string, unknown>> {
  const init: RequestInit =
    body === undefined
      ? { headers: { 'x-goog-api-key': key }, signal }
      : { method: 'POST', headers: { 'x-goog-api-key': key, 'Content-Type': 'application/json' }, body: JSON.stringify(body), signal };
  const reply = await providerFetch('google', `${API_BASE}${path}`, init);
  const parsed = await readReplyBody(reply);
  // A page, a cut-off answer or JSON of another shape in place of the answer asked for is Google
  // answering unexpectedly, never a filter; an error member still carries Google's own words.
  if (!isOk(reply) || !isPlainRecord(parsed)) throw new Error(friendlyError(reply.status, parsed, what));
  if (shaped && !shaped(parsed) && !isPlainRecord(parsed.error)) throw new Error(unexpectedReply('Google', reply.status));
  return parsed;
}

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('google', `${API_BASE}/models?pageSize=1`, { headers: { 'x-goog-api-key': key } });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('Google', reply.status, body);
  if (fault) throw new Error(fault);
  if (isOk(reply)) return requireShape('Google', reply.status, body, (record) => Array.isArray(record.models));
  if ([400, 401, 403].includes(reply.status)) {
    if (reply.status !== 403 || /api key/i.test(errorMessage(body))) {
      throw new Error(`Google did not accept that key. Copy it again from ${KEY_PAGE}.`);
    }
    // A key whose project may not list models still runs them; the refusal must be Google's own.
    return requireShape('Google', reply.status, body, (record) => isPlainRecord(record.error));
  }
  throw new Error(friendlyError(reply.status, body, 'the key check'));
}

// ---- request bodies ----

export function imageBody(values: RunInput, images: readonly InlineMedia[]): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null) throw new Error('The prompt is empty.');
  const model = pick(textParam(values, 'model'), IMAGE_MODELS, IMAGE_MODELS[0], 'image model');
  const format: Record<string, unknown> = { type: 'image' };
  const aspect = textParam(values, 'aspect_ratio');
  if (aspect !== null) format.aspect_ratio = pick(aspect, IMAGE_ASPECTS, '1:1', 'aspect ratio');
  const size = textParam(values, 'image_size');
  if (size !== null) format.image_size = pick(size, IMAGE_SIZES, '1K', 'image size');
  const input =
    images.length === 0 ? prompt : [{ type: 'text', text: prompt }, ...images.map((image) => ({ type: 'image', mime_type: image.mime, data: image.data }))];
  return { model, input, response_format: format };
}

export function speechBody(values: RunInput): Record<string, unknown> {
  const script = textParam(values, 'text');
  if (script === null) throw new Error('The script is empty.');
  const model = pick(textParam(values, 'model'), TTS_MODELS, TTS_MODELS[0], 'voice model');
  const voice = pick(textParam(values, 'voice'), VOICES, VOICES[0], 'voice');
  const style = textParam(values, 'style');
  // The voice reads the text word for word, so the speaking style rides beside the script as its
  // speech annotation; written into the text it would be read aloud.
  const part: Record<string, unknown> = { type: 'text', text: script };
  if (style !== null) part.annotations = [{ type: 'speech_metadata', style }];
  return {
    model,
    input: [{ type: 'user_input', content: [part] }],
    response_format: { type: 'audio', mime_type: 'audio/wav' },
    generation_config: { speech_config: [{ voice }] },
  };
}

export function musicBody(values: RunInput): Record<string, unknown> {
  let prompt = textParam(values, 'prompt');
  if (prompt === null) throw new Error('The music prompt is empty.');
  const model = pick(textParam(values, 'model'), MUSIC_MODELS, MUSIC_MODELS[0], 'music model');
  if (flag(values, 'instrumental') === true && !/no vocals|instrumental/i.test(prompt)) prompt += '. Instrumental only, no vocals.';
  return { model, input: prompt, response_format: { type: 'audio' } };
}

/** Veo takes 4, 6 or 8 seconds; anything else rounds up to the next of them. */
function videoLength(values: RunInput): number {
  const text = textParam(values, 'duration')?.replace(/[sS]$/, '') ?? '8';
  const seconds = parseNumber(text);
  if (seconds === null || Number.isNaN(seconds)) return 8;
  if (seconds <= 5) return 4;
  if (seconds <= 7) return 6;
  return 8;
}

export function videoBody(values: RunInput, image: InlineMedia | null): { model: string; body: Record<string, unknown> } {
  const prompt = textParam(values, 'prompt');
  if (prompt === null && !image) throw new Error('The prompt is empty.');
  const model = pick(textParam(values, 'model'), VIDEO_MODELS, VIDEO_MODELS[0], 'video model');
  const aspect = pick(textParam(values, 'aspect_ratio'), VIDEO_ASPECTS, '16:9', 'aspect ratio for Veo (16:9 or 9:16)');
  let resolution = pick(textParam(values, 'resolution'), VIDEO_RESOLUTIONS, '720p', 'resolution');
  if (resolution === '4k' && model.includes('lite')) resolution = '1080p';
  // Only 720p may be shorter than 8 seconds.
  const length = resolution === '720p' ? videoLength(values) : 8;
  const instance: Record<string, unknown> = { prompt: prompt ?? '' };
  if (image) instance.image = { bytesBase64Encoded: image.data, mimeType: image.mime };
  return { model, body: { instances: [instance], parameters: { aspectRatio: aspect, durationSeconds: length, resolution } } };
}

// ---- answers ----

const STILL_RUNNING = /^(in_progress|queued|running|pending)$/i;

async function interact(key: string, body: unknown, what: string, onStatus: StatusCallback, signal?: AbortSignal): Promise<Record<string, unknown>> {
  let record = await send(key, '/interactions', what, signal, body, isInteraction);
  const finished = () => {
    const status = typeof record.status === 'string' ? record.status : '';
    return !STILL_RUNNING.test(status) || typeof record.id !== 'string';
  };
  if (finished()) return record;
  const overdue = `Google is still making the ${what} after 15 minutes. Try again later.`;
  return pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, async () => {
    record = await send(key, `/interactions/${encodeURIComponent(record.id as string)}`, what, signal, undefined, isInteraction);
    return finished() ? record : null;
  });
}

const MAX_BLOCK_DEPTH = 8;

export function mediaBlocks(answer: unknown): MediaBlock[] {
  const blocks: MediaBlock[] = [];
  const textOf = (value: unknown) => (typeof value === 'string' ? value : null);
  const walk = (value: unknown, depth: number) => {
    if (depth > MAX_BLOCK_DEPTH) return;
    if (Array.isArray(value)) {
      for (const item of value) walk(item, depth + 1);
      return;
    }
    if (!isPlainRecord(value)) return;
    if ((value.type === 'image' || value.type === 'audio') && textOf(value.data)) {
      blocks.push({ type: value.type, data: value.data as string, mime: textOf(value.mime_type) ?? textOf(value.mimeType) });
      return;
    }
    const inline = isPlainRecord(value.inlineData) ? value.inlineData : isPlainRecord(value.inline_data) ? value.inline_data : null;
    const inlineMime = inline ? (textOf(inline.mimeType) ?? textOf(inline.mime_type)) : null;
    if (inline && textOf(inline.data) && inlineMime !== null) {
      blocks.push({ type: inlineMime.startsWith('audio') ? 'audio' : 'image', data: inline.data as string, mime: inlineMime });
      return;
    }
    for (const [name, member] of Object.entries(value)) if (name !== 'input') walk(member, depth + 1);
  };
  walk(answer, 0);
  const seen = new Set<string>();
  return blocks.filter((block) => !seen.has(block.data) && Boolean(seen.add(block.data)));
}

function emptyAnswerError(answer: unknown, what: string): Error {
  const record = isPlainRecord(answer) ? answer : {};
  const status = typeof record.status === 'string' ? record.status : '';
  const message = errorMessage(record);
  if (/fail|cancel/i.test(status) || message) {
    return new Error(message ? `Google could not make the ${what}: ${message}` : `Google could not make the ${what}.`);
  }
  return new Error(`Google returned no ${what}. The request may have been blocked by its safety filters; try rewording it.`);
}

export function wavFromPcm(pcm: Uint8Array, rate = 24000): Uint8Array<ArrayBuffer> {
  const wav = new Uint8Array(44 + pcm.length);
  const view = new DataView(wav.buffer);
  const ascii = (at: number, text: string) => [...text].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + pcm.length, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, pcm.length, true);
  wav.set(pcm, 44);
  return wav;
}

const fileOutput = (bytes: Uint8Array<ArrayBuffer>, mime: string, field: string) => bytesOutput(bytes, mime, field, 'Google returned an empty file.');

function blockOutput(block: MediaBlock, field: string): Promise<RunOutput> {
  let bytes = base64ToBytes(block.data);
  let mime = block.mime ?? (block.type === 'audio' ? 'audio/wav' : 'image/png');
  if (/audio\/l16|audio\/pcm/i.test(mime)) {
    const rate = /rate=(\d+)/i.exec(mime);
    bytes = wavFromPcm(bytes, rate ? Number(rate[1]) : 24000);
    mime = 'audio/wav';
  }
  return fileOutput(bytes, mime.split(';')[0]!.trim(), field);
}

// ---- video ----

/** An operation name as a path: each segment encoded on its own. */
const operationPath = (name: string) => name.split('/').map(encodeURIComponent).join('/');

function followPath(value: unknown, path: readonly (string | number)[]): unknown {
  let current = value;
  for (const step of path) {
    if (typeof step === 'number') current = Array.isArray(current) ? current[step] : undefined;
    else current = isPlainRecord(current) ? current[step] : undefined;
  }
  return current;
}

async function downloadVideo(key: string, url: string, signal?: AbortSignal): Promise<Response> {
  const init: RequestInit = { headers: { 'x-goog-api-key': key }, signal, redirect: 'follow' };
  try {
    return await providerFetch('google', url, init);
  } catch (failure) {
    if (isStopped(failure) || signal?.aborted) throw failure;
    // One more try, still with the key in its header and never in the address.
    return providerFetch('google', url, init);
  }
}

async function makeVideo(
  key: string,
  values: RunInput,
  image: InlineMedia | null,
  onStatus: StatusCallback,
  signal?: AbortSignal,
): Promise<{ output: RunOutput; raw: unknown }> {
  const { model, body } = videoBody(values, image);
  const started = await send(key, `/models/${encodeURIComponent(model)}:predictLongRunning`, 'the video', signal, body);
  let answer = started;
  if (typeof answer.name !== 'string') {
    if (isPlainRecord(answer.error)) throw emptyAnswerError(answer, 'video');
    throw new Error(unexpectedReply('Google', 200));
  }
  const name = answer.name;
  if (answer.done !== true) {
    const overdue = 'Veo is still making the video after 15 minutes. Try again later.';
    answer = await pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, async () => {
      const polled = asRecord(await send(key, `/${operationPath(name)}`, 'the video', signal));
      return polled.done === true ? polled : null;
    });
  }
  if (isPlainRecord(answer.error)) {
    const reason = typeof answer.error.message === 'string' ? answer.error.message : 'unknown error';
    throw new Error(`Veo could not make the video: ${reason}`);
  }
  const uri = followPath(answer, ['response', 'generateVideoResponse', 'generatedSamples', 0, 'video', 'uri']);
  if (typeof uri !== 'string') {
    const reasons = followPath(answer, ['response', 'generateVideoResponse', 'raiMediaFilteredReasons']);
    const joined = Array.isArray(reasons) ? reasons.join(' ') : '';
    if (joined) throw new Error(`Veo held the video back: ${joined}`);
    throw new Error('Veo returned no video. The request may have been blocked by its safety filters; try rewording it.');
  }
  onStatus('downloading');
  const reply = await downloadVideo(key, uri, signal);
  if (!isOk(reply)) throw new Error(friendlyError(reply.status, await readReplyBody(reply), 'the video download'));
  const bytes = new Uint8Array(await (await mediaBlob(reply, 'Google', 'video')).arrayBuffer());
  return { output: await fileOutput(bytes, 'video/mp4', 'video'), raw: { operation: name, model } };
}

// ---- runs ----

export function run(key: string, toolId: string, values: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('Google', TOOLS, toolId, onStatus, async () => {
    let outputs: RunOutput[];
    let raw: unknown;
    const answerId = (answer: Record<string, unknown>) => (typeof answer.id === 'string' ? answer.id : null);
    if (toolId === 'google/nano-banana' || toolId === 'google/nano-banana-edit') {
      let refs: string[] = [];
      if (toolId === 'google/nano-banana-edit') {
        refs = references(values, 'images').slice(0, 10);
        if (refs.length === 0) throw new Error('Add the image to edit.');
      }
      const images = await Promise.all(refs.map(inlineMedia));
      const answer = await interact(key, imageBody(values, images), 'image', onStatus, signal);
      const blocks = mediaBlocks(answer).filter((block) => block.type === 'image');
      if (blocks.length === 0) throw emptyAnswerError(answer, 'image');
      outputs = await Promise.all(blocks.map((block) => blockOutput(block, 'image')));
      raw = { tool: toolId, id: answerId(answer) };
    } else if (toolId === 'google/tts' || toolId === 'google/lyria') {
      const speech = toolId === 'google/tts';
      const what = speech ? 'voiceover' : 'music';
      const answer = await interact(key, speech ? speechBody(values) : musicBody(values), what, onStatus, signal);
      const block = mediaBlocks(answer).find((item) => item.type === 'audio');
      if (!block) throw emptyAnswerError(answer, what);
      outputs = [await blockOutput(block, 'audio')];
      raw = { tool: toolId, id: answerId(answer) };
    } else {
      let image: InlineMedia | null = null;
      if (toolId === 'google/veo-image') {
        const first = references(values, 'image')[0];
        if (first === undefined) throw new Error('Add the start image.');
        image = await inlineMedia(first);
      }
      const video = await makeVideo(key, values, image, onStatus, signal);
      outputs = [video.output];
      raw = video.raw;
    }
    return { outputs, raw };
  });
}

export const googleAdapter = keyedAdapter('google', TOOLS, { checkKey, fields, run });
