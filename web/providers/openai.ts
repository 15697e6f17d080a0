// OpenAI: image generation and editing, speech in parts, and transcription. Also home of
// speechParts, which every speech adapter uses to cut a long script.
import { base64ToBytes } from '../bridge/bytes';
import type { InputField } from '../core/modelCards';
import { findTool, timedRun, toolCards, checkReadable } from './adapterFrame';
import { isPlainRecord } from './extraction';
import { providerFetch } from './http';
import {
  asList,
  asRecord,
  asText,
  enumField,
  inputField,
  numberParam,
  pickOption,
  promptField,
  readInput,
  readReplyBody,
  referenceList,
  textParam,
} from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { keyCheckFault, mediaBlob, oneSentence, requireShape, unexpectedReply } from './replyText';
import { boolParam, heldFile, refusedReply, speakerLines, speakParts, timedWords } from './speechRoutines';
import type { ProviderAdapter, ProviderTool, RunInput, RunOutput, RunResult, StatusCallback, WordTiming } from './types';

const API = `${PROVIDER_API_ORIGINS.openai![0]}/v1`;
const CREDIT_PAGE = 'platform.openai.com/settings/organization/billing';
const KEYS_PAGE = 'platform.openai.com/api-keys';
const DOCS = 'https://platform.openai.com/docs/guides';

const MAX_SPEECH_CHARS = 4096;
const EDIT_IMAGE_LIMIT = 10;
const TRANSCRIPTION_SIZE_LIMIT = 26214400;

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  {
    id: 'openai/image',
    name: 'GPT Image (OpenAI)',
    capability: 'text-to-image',
    output: 'image',
    description: "OpenAI's image models: GPT Image 2.5 Flare for fast everyday images, Sunburst for precision, with strong text and instruction following.",
    price: 'about $0.04 / image (medium)',
    unit_price: 0.04,
    unit: 'image',
    page: `${DOCS}/image-generation`,
  },
  {
    id: 'openai/image-edit',
    name: 'GPT Image Edit (OpenAI)',
    capability: 'image-edit',
    output: 'image',
    description: 'Edits and combines images from words; Sunburst is the most precise editor. Transparent backgrounds too.',
    price: 'about $0.04 / image (medium)',
    unit_price: 0.04,
    unit: 'image',
    page: `${DOCS}/image-generation`,
  },
  {
    id: 'openai/text-to-speech',
    name: 'OpenAI Text to Speech',
    capability: 'text-to-speech',
    output: 'audio',
    description: 'Natural voiceovers in 13 voices (Marin and Cedar sound best). You can say how to speak: tone, pace, accent, emotion.',
    price: '$0.015 / 1000 characters',
    unit_price: 0.015,
    unit: '1000 characters',
    page: `${DOCS}/text-to-speech`,
  },
  {
    id: 'openai/transcribe',
    name: 'OpenAI Transcribe',
    capability: 'speech-to-text',
    output: 'text',
    description: 'Accurate transcription of speech in its own language, with optional speaker labels or timestamps. Audio or video up to 25 MB.',
    price: '$0.0045 / minute',
    unit_price: 0.0045,
    unit: 'minute',
    page: `${DOCS}/speech-to-text`,
  },
]);

// Model and option ids in one place, so a retired id is a one-line change (OpenAI's API
// reference for images, audio speech and transcriptions).
export const VOICES = ['marin', 'cedar', 'coral', 'alloy', 'ash', 'ballad', 'echo', 'fable', 'nova', 'onyx', 'sage', 'shimmer', 'verse'];
const CLASSIC_VOICES = ['alloy', 'ash', 'coral', 'echo', 'fable', 'onyx', 'nova', 'sage', 'shimmer'];
export const TTS_MODELS = ['gpt-4o-mini-tts', 'tts-1-hd', 'tts-1'];
export const IMAGE_MODELS = ['gpt-image-2.5-flare', 'gpt-image-2.5-sunburst', 'gpt-image-2'];
export const IMAGE_SIZES = ['auto', '1024x1024', '1536x1024', '1024x1536'];
const IMAGE_QUALITIES = ['medium', 'low', 'high', 'auto'];
export const TRANSCRIBE_MODELS = ['gpt-transcribe', 'gpt-4o-transcribe-diarize', 'whisper-1', 'gpt-4o-mini-transcribe'];
const BACKGROUNDS = ['transparent', 'opaque'];

export const tool = (id: string) => findTool(TOOLS, id);
export const cardsFor = (capability: string) => toolCards('openai', TOOLS, capability);
export const upload = checkReadable;

export function friendlyError(status: number, body: unknown, what: string): string {
  const error = asRecord(asRecord(body).error);
  const detail = oneSentence(asText(error.message) ?? '');
  const code = asText(error.code) ?? '';
  const lower = detail.toLowerCase();
  if (status === 401) return 'OpenAI turned down your API key. Replace it under Providers.';
  if (code === 'insufficient_quota' || lower.includes('quota') || lower.includes('billing')) {
    return `Your OpenAI account is out of credit. Add credit at ${CREDIT_PAGE}, then try again.`;
  }
  if (status === 403) {
    return `Your OpenAI key may not use ${what}. Set its Model capabilities permission to Write (or use an unrestricted key), then try again.`;
  }
  if (code === 'moderation_blocked') return "OpenAI's safety system blocked this image request. Reword the prompt or use other images.";
  if (status === 413) return 'That recording is too large for OpenAI (25 MB at most). Trim it or use a shorter clip.';
  if (status === 429) return "OpenAI is busy: your account's rate limit was reached. Try again in a moment.";
  if ((status === 400 || status === 404) && detail !== '') return `OpenAI could not run ${what}: ${detail}`;
  if (status >= 500) return `OpenAI had a problem (${status}). Try again shortly.`;
  if (detail === '') return unexpectedReply('OpenAI', status);
  return `OpenAI ${what} failed (${status}): ${detail}`;
}

const authHeaders = (key: string, extra: Record<string, string> = {}) => ({ authorization: `Bearer ${key}`, ...extra });

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('openai', `${API}/models?limit=1`, { headers: authHeaders(key) });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('OpenAI', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.status === 401) throw new Error(`OpenAI did not accept that key. Copy it again from ${KEYS_PAGE}.`);
  if (reply.ok) return requireShape('OpenAI', reply.status, body, (record) => Array.isArray(record.data));
  // A restricted key may not list models and still runs them; the refusal must be OpenAI's own.
  if (reply.status === 403) return requireShape('OpenAI', reply.status, body, (record) => isPlainRecord(record.error));
  throw new Error(friendlyError(reply.status, body, 'the key check'));
}

// A chunk is a sentence with its closing marks and the white space after it, or a run of line feeds.
export const SPEECH_CHUNK = /[^.!?\n]+[.!?]*\s*|\n+/g;
const SPACE = /\s/;

const isSpace = (text: string, at: number) => SPACE.test(text.charAt(at));

/** Whether a word and a white-space run meet at this index. */
const pieceBoundary = (text: string, at: number) => isSpace(text, at - 1) !== isSpace(text, at);

function pieceEnd(text: string, from: number): number {
  const space = isSpace(text, from);
  let end = from + 1;
  while (end < text.length && isSpace(text, end) === space) end += 1;
  return end;
}

/** The first limit code units, one shorter when the cut would split a surrogate pair. */
function cutAtCodePoint(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

/** Cuts a script into parts of at most limit UTF-16 code units, at sentence ends, else between words. */
export function speechParts(text: string, limit: number = MAX_SPEECH_CHARS): string[] {
  const script = text.trim();
  if (script.length <= limit) return script === '' ? [] : [script];
  const chunks = script.match(SPEECH_CHUNK) ?? [script];
  const parts: string[] = [];
  let current = '';
  const close = () => {
    const part = current.trim();
    if (part !== '') parts.push(part);
    current = '';
  };
  // A chunk too long for one part goes in word by word: as many whole words and spaces as fit,
  // found by stepping back from the room left to where a word meets a space.
  const addLong = (chunk: string) => {
    let at = 0;
    while (at < chunk.length) {
      let end = Math.min(chunk.length, at + limit - current.length);
      if (end < chunk.length) while (end > at && !pieceBoundary(chunk, end)) end -= 1;
      if (end > at) {
        current += chunk.slice(at, end);
        at = end;
      } else if (current !== '') {
        close();
      } else {
        // One word longer than a part: only its first limit code units are kept.
        const wordEnd = pieceEnd(chunk, at);
        current = cutAtCodePoint(chunk.slice(at, wordEnd), limit);
        at = wordEnd;
      }
    }
  };
  for (const chunk of chunks) {
    if (current.length + chunk.length <= limit) {
      current += chunk;
      continue;
    }
    close();
    if (chunk.length <= limit) current = chunk;
    else addLong(chunk);
  }
  close();
  return parts;
}

export function speechBody(input: RunInput, text: string): Record<string, unknown> {
  const model = textParam(input, 'model') ?? 'gpt-4o-mini-tts';
  if (!TTS_MODELS.includes(model)) throw new Error(`OpenAI has no speech model called ${model}. Pick one in Adjust.`);
  let voice = (textParam(input, 'voice') ?? 'marin').toLowerCase();
  if (!VOICES.includes(voice)) throw new Error(`OpenAI has no voice called "${voice}". Pick one in Adjust.`);
  if (model !== 'gpt-4o-mini-tts' && !CLASSIC_VOICES.includes(voice)) voice = 'coral';
  const body: Record<string, unknown> = { model, voice, input: text, response_format: 'mp3' };
  const instructions = textParam(input, 'instructions');
  if (instructions !== null && model === 'gpt-4o-mini-tts') body.instructions = instructions;
  const speed = numberParam(input, 'speed');
  if (speed !== null && Number.isFinite(speed) && speed !== 1) body.speed = Math.min(4, Math.max(0.25, speed));
  return body;
}

function sizeFromAspect(ratio: string | null): string {
  const [w, h, ...rest] = (ratio ?? '').split(':').map((part) => Number(part.trim()));
  if (rest.length > 0 || w === undefined || h === undefined || !(w > 0) || !(h > 0)) return 'auto';
  return w > h ? '1536x1024' : w < h ? '1024x1536' : '1024x1024';
}

export function imageSettings(input: RunInput): Record<string, unknown> {
  const prompt = textParam(input, 'prompt');
  if (prompt === null) throw new Error('The prompt is empty.');
  const model = pickOption('OpenAI', textParam(input, 'model'), IMAGE_MODELS, IMAGE_MODELS[0]!, 'image model');
  const sizeText = textParam(input, 'size');
  const size = sizeText !== null ? pickOption('OpenAI', sizeText, IMAGE_SIZES, 'auto', 'image size') : sizeFromAspect(textParam(input, 'aspect_ratio'));
  const quality = pickOption('OpenAI', textParam(input, 'quality'), IMAGE_QUALITIES, 'medium', 'quality');
  const settings: Record<string, unknown> = { model, prompt, size, quality };
  const background = textParam(input, 'background');
  if (background !== null && background !== 'auto') {
    settings.background = pickOption('OpenAI', background, BACKGROUNDS, 'transparent', 'background');
    if (settings.background === 'transparent') settings.output_format = 'png';
  }
  return settings;
}

async function imageOutputs(reply: Response): Promise<RunOutput[]> {
  if (!reply.ok) throw await refusedReply(reply, friendlyError, 'the image');
  const answer = await readReplyBody(reply);
  if (!isPlainRecord(answer) || !Array.isArray(answer.data)) throw new Error(unexpectedReply('OpenAI', reply.status));
  const outputs: RunOutput[] = [];
  for (const item of answer.data) {
    const data = asText(asRecord(item).b64_json);
    if (data === null) continue;
    const bytes = base64ToBytes(data);
    const ext = bytes[0] === 0xff ? 'jpg' : bytes[0] === 0x52 ? 'webp' : 'png';
    outputs.push(await heldFile(new Blob([bytes]), ext, 'image'));
  }
  if (outputs.length === 0) {
    throw new Error('OpenAI returned no image. The request may have been blocked by its safety system; try rewording it.');
  }
  return outputs;
}

export function transcriptText(reply: unknown): string | null {
  const segments = asList(asRecord(reply).segments);
  if (segments.some((segment) => typeof asRecord(segment).speaker === 'string')) {
    const turns = segments.map((segment) => {
      const record = asRecord(segment);
      return [asText(record.speaker) ?? '?', asText(record.text)?.trim() ?? ''] as const;
    });
    const lines = speakerLines(turns, true);
    if (lines !== null) return lines;
  }
  return asText(asRecord(reply).text)?.trim() || null;
}

function timedSegments(reply: unknown): WordTiming[] {
  const words = timedWords(asRecord(reply).words, 'word');
  return words.length > 0 ? words : timedWords(asRecord(reply).segments, 'text');
}

async function speak(key: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) {
  const script = textParam(input, 'input') ?? textParam(input, 'text') ?? textParam(input, 'prompt');
  if (script === null) throw new Error('The script is empty.');
  const parts = speechParts(script);
  const output = await speakParts(
    parts,
    onStatus,
    async (part) => {
      const reply = await providerFetch('openai', `${API}/audio/speech`, {
        method: 'POST',
        headers: authHeaders(key, { 'content-type': 'application/json' }),
        body: JSON.stringify(speechBody(input, part)),
        signal,
      });
      if (!reply.ok) throw await refusedReply(reply, friendlyError, 'text to speech');
      return mediaBlob(reply, 'OpenAI', 'audio');
    },
    'OpenAI returned an empty file.',
  );
  return { output, parts: parts.length };
}

async function transcribe(key: string, input: RunInput, signal?: AbortSignal): Promise<{ text: string; raw: unknown }> {
  const reference = textParam(input, 'file') ?? textParam(input, 'audio');
  if (reference === null) throw new Error('The audio is empty.');
  const file = await readInput(reference);
  if (file.bytes.size > TRANSCRIPTION_SIZE_LIMIT) throw new Error(friendlyError(413, '', 'transcription'));
  const timestamps = boolParam(input, 'timestamps') === true;
  const model = timestamps ? 'whisper-1' : (textParam(input, 'model') ?? 'gpt-transcribe');
  if (!TRANSCRIBE_MODELS.includes(model)) throw new Error(`OpenAI has no transcription model called ${model}. Pick one in Adjust.`);
  const form = new FormData();
  form.append('file', file.bytes, file.name);
  form.append('model', model);
  const language = textParam(input, 'language');
  if (language !== null) form.append('language', language.slice(0, 2).toLowerCase());
  const prompt = textParam(input, 'prompt');
  if (prompt !== null && model !== 'gpt-4o-transcribe-diarize') form.append('prompt', prompt);
  if (model === 'gpt-4o-transcribe-diarize') {
    form.append('response_format', 'diarized_json');
    form.append('chunking_strategy', 'auto');
  } else if (model === 'whisper-1') {
    form.append('response_format', 'verbose_json');
    form.append('timestamp_granularities[]', 'word');
    form.append('timestamp_granularities[]', 'segment');
  } else {
    form.append('response_format', 'json');
  }
  const reply = await providerFetch('openai', `${API}/audio/transcriptions`, {
    method: 'POST',
    headers: authHeaders(key),
    body: form,
    signal,
  });
  if (!reply.ok) throw await refusedReply(reply, friendlyError, 'transcription');
  let raw = await readReplyBody(reply);
  if (!isPlainRecord(raw)) throw new Error(unexpectedReply('OpenAI', reply.status));
  const text = transcriptText(raw);
  if (text === null) throw new Error('OpenAI heard no speech in that audio.');
  const timings = timestamps ? timedSegments(raw) : [];
  if (timings.length > 0) raw = { ...asRecord(raw), timings };
  return { text, raw };
}

async function editImages(key: string, input: RunInput, signal?: AbortSignal): Promise<RunOutput[]> {
  const images = referenceList(input, 'image', 'images').slice(0, EDIT_IMAGE_LIMIT);
  if (images.length === 0) throw new Error('Add the image to edit.');
  const settings = imageSettings(input);
  const form = new FormData();
  for (const [name, value] of Object.entries(settings)) form.append(name, String(value));
  for (const reference of images) {
    const file = await readInput(reference);
    form.append('image[]', file.bytes, file.name);
  }
  const reply = await providerFetch('openai', `${API}/images/edits`, { method: 'POST', headers: authHeaders(key), body: form, signal });
  return imageOutputs(reply);
}

export function run(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('OpenAI', TOOLS, toolId, onStatus, async () => {
    const values = asRecord(input);
    let outputs: RunOutput[] = [];
    let text: string | null = null;
    let raw: unknown = { tool: toolId };
    if (toolId === 'openai/image') {
      const reply = await providerFetch('openai', `${API}/images/generations`, {
        method: 'POST',
        headers: authHeaders(key, { 'content-type': 'application/json' }),
        body: JSON.stringify(imageSettings(values)),
        signal,
      });
      outputs = await imageOutputs(reply);
    } else if (toolId === 'openai/image-edit') {
      outputs = await editImages(key, values, signal);
    } else if (toolId === 'openai/text-to-speech') {
      const { output, parts } = await speak(key, values, onStatus, signal);
      outputs = [output];
      raw = { tool: toolId, parts };
    } else {
      ({ text, raw } = await transcribe(key, values, signal));
    }
    return { outputs, text, raw };
  });
}

const IMAGE_SETTING_FIELDS: InputField[] = [
  enumField('model', 'Model', IMAGE_MODELS, IMAGE_MODELS[0], 'Flare is fast for everyday images; Sunburst is the most precise, especially for edits.'),
  enumField('size', 'Size', IMAGE_SIZES, 'auto', 'Square, landscape or portrait; auto picks from the prompt.'),
  enumField('quality', 'Quality', IMAGE_QUALITIES, 'medium', 'High costs about three times medium; low about a quarter.'),
  enumField('background', 'Background', ['auto', 'transparent', 'opaque'], 'auto', 'Transparent gives a PNG cut-out.', { advanced: true }),
];

export function fields(toolId: string): InputField[] {
  switch (toolId) {
    case 'openai/image':
      return [promptField('What to make, including any words to show.'), ...IMAGE_SETTING_FIELDS];
    case 'openai/image-edit':
      return [
        promptField('The change to make, and what must stay the same.'),
        inputField('image', 'Images', 'media_list', {
          media_kind: 'image',
          required: true,
          description: 'The image to edit first, then any references.',
        }),
        ...IMAGE_SETTING_FIELDS,
      ];
    case 'openai/text-to-speech':
      return [
        inputField('input', 'Script', 'longtext', {
          required: true,
          description: 'What the voice says. Long scripts are spoken in parts and joined.',
        }),
        enumField('voice', 'Voice', VOICES, 'marin', 'Marin and Cedar sound the most natural.'),
        inputField('instructions', 'How to speak', 'text', {
          description: 'Tone, pace, accent or emotion, such as "warm and upbeat, a little fast". GPT-4o mini TTS only.',
        }),
        enumField('model', 'Model', TTS_MODELS, 'gpt-4o-mini-tts', 'GPT-4o mini TTS follows how-to-speak notes; TTS-1 HD and TTS-1 are the classic voices.'),
        inputField('speed', 'Speed', 'number', { minimum: 0.25, maximum: 4, default: 1, advanced: true, description: '1 is natural pace.' }),
      ];
    case 'openai/transcribe':
      return [
        inputField('file', 'Audio or video', 'media', { media_kind: 'audio', required: true }),
        enumField(
          'model',
          'Model',
          TRANSCRIBE_MODELS,
          'gpt-transcribe',
          'GPT Transcribe is the most accurate; the diarize model labels speakers; Whisper gives timestamps.',
        ),
        inputField('language', 'Language', 'text', { description: 'ISO 639-1 code such as en or es. Leave empty to detect it.' }),
        inputField('prompt', 'Names and terms', 'text', {
          advanced: true,
          description: 'Spellings to expect: product names, people, jargon.',
        }),
        inputField('timestamps', 'Timestamps', 'boolean', {
          default: false,
          advanced: true,
          description: 'Times for each piece, for captions. Uses Whisper.',
        }),
      ];
    default:
      return [];
  }
}

export const openaiAdapter: ProviderAdapter = { TOOLS, tool, cardsFor, checkKey, fields, friendlyError, run, upload };
