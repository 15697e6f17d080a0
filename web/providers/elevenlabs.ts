// ElevenLabs: speech in the user's own voices, sound effects, music, voice changing and
// isolation, transcription and dubbing, plus the key's account. Outside the keyed registry:
// the catalogue reads its tools and voices by rules of its own.
import { emptyModelCard, type InputField, type ModelCard } from '../core/modelCards';
import { checkReadable, findTool } from './adapterFrame';
import { clock } from './clock';
import { isPlainRecord } from './extraction';
import { downloadMedia, isStopped, providerFetch, waitOrStop } from './http';
import { asList, asRecord, asText, enumField, inputField, numberParam, readInput, readReplyBody, textParam } from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { isTextInsteadOfMedia, keyCheckFault, mediaBlob, notMediaText, oneSentence, recordReply, requireShape, unexpectedReply } from './replyText';
import { boolParam, clampNumber, heldFile } from './speechRoutines';
import type { OutputKind, ProviderAdapter, ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const API = PROVIDER_API_ORIGINS.elevenlabs![0]!;
const SITE = 'elevenlabs.io/pricing';
const KEY_SETTINGS_PAGE = 'elevenlabs.io/app/settings/api-keys';
const DOCS = 'https://elevenlabs.io/docs/api-reference';

const OUTPUT_FORMAT = 'output_format=mp3_44100_128';
export const DEFAULT_VOICE_ID = 'JBFqnCBsd6RMkjVDRZzb';
const MAX_VOICE_CHOICES = 80;
const VOICE_PAGE_SIZE = '100';
const VOICE_PAGES = 3;
const DUB_POLL_MS = 5000;
const DUB_TIME_LIMIT_MS = 3_600_000;
const DUB_FAILED_POLLS = 5;

export type ElevenLabsTool = Omit<ProviderTool, 'unit_price' | 'unit'>;

const tool = (id: string, name: string, capability: string, output: OutputKind, description: string, price: string, page: string) =>
  Object.freeze({ id: `elevenlabs/${id}`, name, capability, output, description, price, page: `${DOCS}/${page}` });
const CREDITS = 'Uses your ElevenLabs credits';

export const ELEVENLABS_TOOLS: readonly ElevenLabsTool[] = Object.freeze([
  tool(
    'text-to-speech',
    'ElevenLabs Text to Speech',
    'text-to-speech',
    'audio',
    'Lifelike speech in your ElevenLabs voices, including your own clones. Eleven v3, Multilingual v2 or Flash v2.5.',
    `${CREDITS} · about 1 per character`,
    'text-to-speech/convert',
  ),
  tool(
    'sound-effects',
    'ElevenLabs Sound Effects',
    'sound-effects',
    'audio',
    'Sound effects and ambience from a description, up to 30 seconds, optionally looping.',
    CREDITS,
    'text-to-sound-effects/convert',
  ),
  tool('music', 'Eleven Music', 'music', 'audio', 'Studio-grade songs or instrumentals from a prompt, from 3 seconds to 10 minutes.', CREDITS, 'music/compose'),
  tool(
    'voice-changer',
    'ElevenLabs Voice Changer',
    'voice-change',
    'audio',
    'Re-voices a recording in another voice while keeping its emotion, timing and delivery.',
    CREDITS,
    'speech-to-speech/convert',
  ),
  tool(
    'speech-to-text',
    'ElevenLabs Scribe',
    'speech-to-text',
    'text',
    'Accurate transcription in 90+ languages with optional speaker labels.',
    CREDITS,
    'speech-to-text/convert',
  ),
  tool(
    'voice-isolator',
    'ElevenLabs Voice Isolator',
    'audio-separate',
    'audio',
    'Pulls clean speech out of background noise, music and ambience.',
    CREDITS,
    'audio-isolation/convert',
  ),
  tool(
    'dubbing',
    'ElevenLabs Dubbing',
    'dubbing',
    'audio',
    'Translates the speech into another language in the original voices and keeps the background. Returns the dubbed audio track.',
    `${CREDITS} · per minute of source`,
    'dubbing/create',
  ),
]);

// Model ids in one place, so a retired id is a one-line change. Checked against elevenlabs-python
// (the text_to_speech, text_to_sound_effects, music, speech_to_speech and speech_to_text clients).
export const TTS_MODEL_LIMITS: readonly (readonly [string, number, string])[] = [
  ['eleven_multilingual_v2', 10_000, 'Multilingual v2'],
  ['eleven_v3', 5_000, 'Eleven v3'],
  ['eleven_flash_v2_5', 40_000, 'Flash v2.5'],
];
const DEFAULT_TTS_MODEL = 'eleven_multilingual_v2';
const SOUND_MODEL = 'eleven_text_to_sound_v2';
const MUSIC_MODELS = ['music_v2_5', 'music_v2', 'music_v1'];
const VOICE_CHANGER_MODELS = ['eleven_multilingual_sts_v2', 'eleven_english_sts_v2'];
const TRANSCRIBE_MODEL = 'scribe_v2';

export const DUBBING_LANGUAGES: readonly (readonly [string, string])[] = [
  ['English', 'en'],
  ['Spanish', 'es'],
  ['French', 'fr'],
  ['German', 'de'],
  ['Portuguese', 'pt'],
  ['Italian', 'it'],
  ['Japanese', 'ja'],
  ['Korean', 'ko'],
  ['Chinese', 'zh'],
  ['Hindi', 'hi'],
  ['Arabic', 'ar'],
  ['Russian', 'ru'],
  ['Dutch', 'nl'],
  ['Polish', 'pl'],
  ['Turkish', 'tr'],
  ['Swedish', 'sv'],
  ['Norwegian', 'no'],
  ['Danish', 'da'],
  ['Finnish', 'fi'],
  ['Greek', 'el'],
  ['Czech', 'cs'],
  ['Romanian', 'ro'],
  ['Hungarian', 'hu'],
  ['Ukrainian', 'uk'],
  ['Indonesian', 'id'],
  ['Malay', 'ms'],
  ['Filipino', 'fil'],
  ['Vietnamese', 'vi'],
  ['Thai', 'th'],
  ['Hebrew', 'he'],
  ['Tamil', 'ta'],
  ['Swahili', 'sw'],
  ['Yoruba', 'yo'],
];

export interface ElevenLabsVoice {
  name: string;
  owned: boolean;
  voice_id: string;
  category: string;
}

export interface ElevenLabsAccount {
  plan: string;
  credits_used: number | null;
  credits_limit: number | null;
  resets_at: string | null;
}

export const elevenLabsTool = (id: string): ElevenLabsTool | undefined => findTool(ELEVENLABS_TOOLS as ProviderTool[], id);

export function elevenLabsCards(capability: string): ModelCard[] {
  return ELEVENLABS_TOOLS.filter((entry) => entry.capability === capability).map((entry) => ({
    ...emptyModelCard(),
    provider: 'elevenlabs',
    model_id: entry.id,
    display_name: entry.name,
    category: entry.capability,
    description: entry.description,
    tags: [entry.output],
    page_url: entry.page,
    price_label: entry.price,
  }));
}

const CATEGORY_LABELS: Readonly<Record<string, string>> = {
  premade: 'Default',
  cloned: 'Cloned',
  professional: 'Professional clone',
  generated: 'Designed',
  famous: 'Iconic',
  high_quality: 'Studio',
  '': 'Voice',
};

export function voiceCategoryLabel(category: string): string {
  if (Object.hasOwn(CATEGORY_LABELS, category)) return CATEGORY_LABELS[category]!;
  const spaced = category.replaceAll('_', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const PLAN_NAMES: Readonly<Record<string, string>> = {
  '': 'ElevenLabs',
  free: 'Free',
  starter: 'Starter',
  creator: 'Creator',
  pro: 'Pro',
  growing_business: 'Business',
  scale: 'Scale',
  enterprise: 'Enterprise',
  trial: 'Trial',
  go: 'Go',
};

export function planName(tier: string): string {
  const parts = tier.split('_');
  const end = parts.findIndex((part) => /^[0-9]*$/.test(part));
  const base = (end < 0 ? parts : parts.slice(0, end)).join('_');
  if (Object.hasOwn(PLAN_NAMES, base)) return PLAN_NAMES[base]!;
  if (base.startsWith('grant')) return 'Grant';
  return voiceCategoryLabel(base);
}

function wholeOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) ? value : null;
}

/** RFC 3339 has four-digit years: a time outside years 0000 to 9999 is no reset date. */
function resetTime(value: unknown): string | null {
  if (typeof value !== 'number' || !Number.isInteger(value)) return null;
  const time = new Date(value * 1000);
  if (Number.isNaN(time.getTime())) return null;
  const year = time.getUTCFullYear();
  if (year < 0 || year > 9999) return null;
  return `${time.toISOString().slice(0, 19)}+00:00`;
}

export function accountFromSubscription(subscription: unknown): ElevenLabsAccount {
  const record = asRecord(subscription);
  return {
    plan: planName(asText(record.tier) ?? ''),
    credits_used: wholeOrNull(record.character_count),
    credits_limit: wholeOrNull(record.character_limit),
    resets_at: resetTime(record.next_character_count_reset_unix),
  };
}

function errorDetail(body: unknown): unknown {
  const record = asRecord(body);
  return Object.hasOwn(record, 'detail') ? record.detail : body;
}

export function elevenLabsCode(body: unknown): string {
  const detail = asRecord(errorDetail(body));
  const code = Object.hasOwn(detail, 'code') ? detail.code : detail.status;
  return typeof code === 'string' ? code.toLowerCase() : '';
}

export function elevenLabsDetail(body: unknown): string {
  const detail = errorDetail(body);
  if (Array.isArray(detail)) {
    return detail
      .map((entry) => {
        const record = asRecord(entry);
        const field = asList(record.loc)
          .filter((part): part is string => typeof part === 'string' && part !== 'body')
          .at(-1);
        const message = asText(record.msg) ?? '';
        return field === undefined ? message : `${field}: ${message}`;
      })
      .join('; ');
  }
  if (typeof detail === 'string') return isPlainRecord(body) ? detail : '';
  const record = asRecord(detail);
  const message = asText(record.message) ?? '';
  const param = asText(record.param);
  return param !== null && message !== '' && !message.includes(param) ? `${param}: ${message}` : message;
}

export function elevenLabsError(status: number, body: unknown, what: string): string {
  const code = elevenLabsCode(body);
  const detail = oneSentence(elevenLabsDetail(body));
  const permission = `Your ElevenLabs key is not allowed to use ${what}. Turn that permission on for the key at ${KEY_SETTINGS_PAGE}.`;
  if (status === 402 || (status === 401 && (code.includes('quota') || code.includes('credit')))) {
    return `Out of ElevenLabs credits. Top up or upgrade your plan at ${SITE}, then run it again.`;
  }
  if (status === 401 && code.includes('permission')) return permission;
  if (status === 401) return `ElevenLabs rejected the API key. Paste a fresh one from ${KEY_SETTINGS_PAGE}.`;
  if (status === 403 && (code.includes('feature') || code.includes('subscription'))) {
    return `Your ElevenLabs plan does not include ${what}. Upgrade at ${SITE} to use it.`;
  }
  if (status === 403 && (code.includes('permission') || detail === '')) return permission;
  if (status === 403) return `ElevenLabs refused ${what}: ${detail}`;
  if (status === 404 && code.includes('voice')) return 'ElevenLabs could not find that voice. Pick another one in Adjust.';
  if (status === 429) return "ElevenLabs is busy: your plan's limit of requests at once was reached. Try again in a moment.";
  if ((status === 400 || status === 422) && detail !== '') return `ElevenLabs could not run ${what}: ${detail}`;
  if (status >= 500) return `ElevenLabs had a problem (${status}). Try again shortly.`;
  if (detail === '') return unexpectedReply('ElevenLabs', status);
  return `ElevenLabs ${what} failed (${status}): ${detail}`;
}

async function refused(reply: Response, what: string): Promise<Error> {
  return new Error(elevenLabsError(reply.status, await readReplyBody(reply), what));
}

interface Send {
  method?: string;
  query?: string;
  json?: unknown;
  form?: FormData;
  signal?: AbortSignal;
  retry?: boolean;
}

function send(key: string, path: string, options: Send = {}): Promise<Response> {
  const headers: Record<string, string> = { 'xi-api-key': key };
  let body: BodyInit | undefined;
  if (options.json !== undefined) {
    headers['content-type'] = 'application/json';
    body = JSON.stringify(options.json);
  } else if (options.form) body = options.form;
  const url = `${API}${path}${options.query ? `?${options.query}` : ''}`;
  const init: RequestInit = { method: options.method ?? (body === undefined ? 'GET' : 'POST'), headers };
  if (body !== undefined) init.body = body;
  if (options.signal) init.signal = options.signal;
  return providerFetch('elevenlabs', url, init, options.retry === false ? { retry: false } : {});
}

// Voices.

export function parseElevenLabsVoices(list: unknown): ElevenLabsVoice[] {
  const voices: ElevenLabsVoice[] = [];
  for (const item of asList(list)) {
    const record = asRecord(item);
    const id = asText(record.voice_id);
    if (id === null) continue;
    const category = asText(record.category) ?? '';
    voices.push({
      name: asText(record.name)?.trim() || id,
      owned: record.is_owner === true || ['cloned', 'generated', 'professional'].includes(category),
      voice_id: id,
      category,
    });
  }
  return [...voices.filter((voice) => voice.owned), ...voices.filter((voice) => !voice.owned)];
}

/** The key's voice library, always asked of ElevenLabs: up to three pages of 100. */
export async function elevenLabsVoices(key: string): Promise<ElevenLabsVoice[]> {
  const collected: unknown[] = [];
  let token: string | null = null;
  for (let page = 0; page < VOICE_PAGES; page += 1) {
    const query = new URLSearchParams({ page_size: VOICE_PAGE_SIZE, include_total_count: 'false' });
    if (token !== null) query.set('next_page_token', token);
    const reply = await send(key, '/v2/voices', { query: query.toString() });
    if (!reply.ok) throw await refused(reply, 'the voice list');
    const body = asRecord(await readReplyBody(reply));
    collected.push(...asList(body.voices));
    token = asText(body.next_page_token);
    if (body.has_more !== true || !token) break;
  }
  return parseElevenLabsVoices(collected);
}

function asVoices(voices: unknown): ElevenLabsVoice[] {
  return asList(voices).filter((voice): voice is ElevenLabsVoice => typeof asRecord(voice).voice_id === 'string');
}

export function voiceChoices(voices: readonly ElevenLabsVoice[]): [string, string][] {
  const given = new Set<string>();
  return voices.slice(0, MAX_VOICE_CHOICES).map((voice) => {
    let label = `${voice.name} · ${voiceCategoryLabel(voice.category)}`;
    if (given.has(label)) label = `${label} (${voice.voice_id.slice(0, 4)})`;
    given.add(label);
    return [label, voice.voice_id];
  });
}

const looksLikeVoiceId = (text: string) => /^[A-Za-z0-9]{16,32}$/.test(text);

/** The voice id a typed value names: a choice label, an id, a name (or its part before " - "), else none. */
export function matchVoice(text: string, voices: readonly ElevenLabsVoice[]): string | null {
  const value = text.trim();
  const choice = voiceChoices(voices).find(([label]) => label === value);
  if (choice) return choice[1];
  if (voices.some((voice) => voice.voice_id === value)) return value;
  const wanted = value.toLowerCase();
  const named = voices.find((voice) => voice.name.toLowerCase() === wanted || (voice.name.split(' - ')[0] ?? '').trim().toLowerCase() === wanted);
  if (named) return named.voice_id;
  return looksLikeVoiceId(value) ? value : null;
}

export async function resolveElevenLabsVoice(key: string, input: RunInput): Promise<string> {
  const voice = textParam(input, 'voice') ?? DEFAULT_VOICE_ID;
  if (looksLikeVoiceId(voice)) return voice;
  const found = matchVoice(voice, await elevenLabsVoices(key));
  if (found === null) throw new Error(`ElevenLabs has no voice called "${voice}" in your library. Pick one in Adjust.`);
  return found;
}

// Request bodies.

const roundHalfAway = (value: number) => Math.sign(value) * Math.round(Math.abs(value));

function required(input: RunInput, name: string, label: string): string {
  const text = textParam(input, name);
  if (text === null) throw new Error(`${label} is empty.`);
  return text;
}

function setNumber(body: Record<string, unknown>, input: RunInput, name: string, min: number, max: number, as = name) {
  const value = numberParam(input, name);
  if (value !== null) body[as] = clampNumber(value, min, max);
}

function setBoolean(body: Record<string, unknown>, input: RunInput, name: string) {
  const value = boolParam(input, name);
  if (value !== null) body[name] = value;
}

export function voiceSettings(input: RunInput, model: string): Record<string, unknown> | null {
  const settings: Record<string, unknown> = {};
  const stability = numberParam(input, 'stability');
  if (stability !== null) {
    const held = clampNumber(stability, 0, 1);
    // Eleven v3 takes three stability steps only: creative, natural, robust.
    settings.stability = model === 'eleven_v3' ? Math.round(held * 2) / 2 : held;
  }
  setNumber(settings, input, 'similarity_boost', 0, 1);
  setNumber(settings, input, 'style', 0, 1);
  setNumber(settings, input, 'speed', 0.7, 1.2);
  setBoolean(settings, input, 'use_speaker_boost');
  return Object.keys(settings).length > 0 ? settings : null;
}

export function elevenLabsSpeechBody(input: RunInput): Record<string, unknown> {
  const text = required(input, 'text', 'The script');
  const model = textParam(input, 'model_id') ?? DEFAULT_TTS_MODEL;
  const limit = TTS_MODEL_LIMITS.find(([id]) => id === model);
  const length = [...text].length;
  if (limit && length > limit[1]) {
    const grouped = (n: number) => n.toLocaleString('en-US');
    throw new Error(
      `The script is ${grouped(length)} characters and ${limit[2]} takes up to ${grouped(limit[1])}. Split it, or pick Flash v2.5 for long reads.`,
    );
  }
  const body: Record<string, unknown> = { text, model_id: model };
  const settings = voiceSettings(input, model);
  if (settings) body.voice_settings = settings;
  const language = textParam(input, 'language_code');
  if (language !== null && model !== DEFAULT_TTS_MODEL) body.language_code = language;
  return body;
}

export function elevenLabsSoundBody(input: RunInput): Record<string, unknown> {
  const body: Record<string, unknown> = { text: required(input, 'text', 'The description'), model_id: SOUND_MODEL };
  setNumber(body, input, 'duration_seconds', 0.5, 30);
  setNumber(body, input, 'prompt_influence', 0, 1);
  setBoolean(body, input, 'loop');
  return body;
}

export function elevenLabsMusicBody(input: RunInput): Record<string, unknown> {
  const body: Record<string, unknown> = {
    prompt: required(input, 'prompt', 'The music prompt'),
    model_id: textParam(input, 'model_id') ?? MUSIC_MODELS[0],
  };
  const seconds = numberParam(input, 'duration_seconds');
  if (seconds !== null) body.music_length_ms = roundHalfAway(clampNumber(seconds, 3, 600) * 1000);
  setBoolean(body, input, 'force_instrumental');
  return body;
}

// Replies.

function audioExtension(type: string, head: Uint8Array): string {
  const starts = (magic: string) => [...magic].every((char, index) => head[index] === char.charCodeAt(0));
  if (type.includes('flac') || starts('fLaC')) return 'flac';
  if (type.includes('wav') || starts('RIFF')) return 'wav';
  if (type.includes('ogg') || type.includes('opus') || starts('OggS')) return 'ogg';
  if (type.includes('mp4') || type.includes('m4a')) return 'm4a';
  return 'mp3';
}

export async function elevenLabsAudioOutput(bytes: Blob, contentType: string, field: string): Promise<RunOutput> {
  if (bytes.size === 0) throw new Error('ElevenLabs returned an empty file.');
  const head = new Uint8Array(await bytes.slice(0, 4).arrayBuffer());
  return heldFile(bytes, audioExtension(contentType.toLowerCase(), head), field);
}

async function audioReply(reply: Response, what: string): Promise<RunOutput> {
  if (!reply.ok) throw await refused(reply, what);
  return elevenLabsAudioOutput(await mediaBlob(reply, 'ElevenLabs', 'audio'), reply.headers.get('content-type') ?? '', 'audio');
}

export function elevenLabsTranscript(reply: unknown, withSpeakers: boolean): string | null {
  const record = asRecord(reply);
  if (Array.isArray(record.transcripts)) {
    const texts = record.transcripts.map((item) => elevenLabsTranscript(item, withSpeakers)).filter((text) => text !== null);
    return texts.length > 0 ? texts.join('\n\n') : null;
  }
  const words = asList(record.words);
  if (withSpeakers && words.length > 0) {
    const speakers: unknown[] = [];
    const groups: [number, string][] = [];
    let speaker = 0;
    for (const word of words) {
      const entry = asRecord(word);
      if (entry.speaker_id !== undefined && entry.speaker_id !== null) {
        if (!speakers.includes(entry.speaker_id)) speakers.push(entry.speaker_id);
        speaker = speakers.indexOf(entry.speaker_id);
      }
      const text = asText(entry.text) ?? '';
      const last = groups.at(-1);
      if (last && last[0] === speaker) last[1] += text;
      else groups.push([speaker, text]);
    }
    const lines = groups.filter(([, text]) => text.trim() !== '').map(([index, text]) => `Speaker ${index + 1}: ${text.trim()}`);
    if (lines.length > 0) return lines.join('\n');
  }
  return asText(record.text)?.trim() || null;
}

// Dubbing.

export function dubbingLanguage(text: string | null): string | null {
  const value = text?.trim() ?? '';
  if (value === '') return null;
  const lower = value.toLowerCase();
  const known = DUBBING_LANGUAGES.find(([name, code]) => name.toLowerCase() === lower || code === lower);
  if (known) return known[1];
  const [first, ...rest] = value.split('-');
  return /^[A-Za-z]{2,3}$/.test(first ?? '') && rest.every((part) => /^[A-Za-z0-9]{2,8}$/.test(part)) ? value : null;
}

/**
 * Why a dubbing project or language target failed: its `error` member, {code, message,
 * retryable}, as the SDKs describe DubbingLanguageResponse and DubbingProjectResponse.
 */
function dubbingError(body: unknown): { code: string; message: string } {
  const error = asRecord(asRecord(body).error);
  return { code: asText(error.code)?.trim() ?? '', message: oneSentence(asText(error.message) ?? '') };
}

async function dubbingFailure(key: string, project: string, body: unknown, signal?: AbortSignal): Promise<Error> {
  const failed = dubbingError(body);
  let message = failed.message;
  // "project_failed", or no reason at all, sends the reader to the project for the cause.
  if (failed.code === 'project_failed' || message === '') {
    message = 'the source could not be prepared';
    try {
      const reply = await send(key, `/v1/dubbing/project/${encodeURIComponent(project)}`, { signal, retry: false });
      const found = dubbingError(await readReplyBody(reply)).message;
      if (found) message = found;
    } catch (failure) {
      if (isStopped(failure)) throw failure;
    }
  }
  return new Error(`ElevenLabs could not dub this: ${message}`);
}

async function runElevenLabsDubbing(key: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) {
  const target = dubbingLanguage(textParam(input, 'target_language'));
  if (target === null) throw new Error('Choose the language to dub into in Adjust.');
  const source = dubbingLanguage(textParam(input, 'source_language'));
  const video = await readInput(required(input, 'video', 'The video'));
  const form = new FormData();
  form.append('file', video.bytes, video.name);
  form.append('target_language', target);
  if (source !== null) form.append('source_language', source);
  form.append('reference', 'Talvo');
  const created = await send(key, '/v1/dubbing/project', { form, signal });
  if (!created.ok) throw await refused(created, 'dubbing');
  const project = asRecord(await readReplyBody(created));
  const projectId = asText(project.project_id);
  if (projectId === null) throw new Error('ElevenLabs did not return a dubbing project');
  const languageId = asText(asList(project.language_ids)[0]);
  if (languageId === null) throw new Error('ElevenLabs did not queue the language');
  onStatus('preparing the dub');

  const began = clock().now();
  const pollPath = `/v1/dubbing/project/${encodeURIComponent(projectId)}/language/${encodeURIComponent(languageId)}`;
  let failedPolls = 0;
  let audio: string | null = null;
  while (audio === null) {
    await waitOrStop(DUB_POLL_MS, signal);
    if (clock().now() - began > DUB_TIME_LIMIT_MS) {
      throw new Error('ElevenLabs dubbing timed out after an hour. The project stays in your ElevenLabs account.');
    }
    let reply: Response;
    try {
      reply = await send(key, pollPath, { signal, retry: false });
    } catch (failure) {
      if (isStopped(failure) || signal?.aborted) throw failure;
      failedPolls += 1;
      if (failedPolls >= DUB_FAILED_POLLS) throw failure;
      continue;
    }
    if (!reply.ok) {
      const body = await readReplyBody(reply);
      const passing = reply.status === 429 || reply.status >= 500;
      failedPolls += passing ? 1 : DUB_FAILED_POLLS;
      if (failedPolls >= DUB_FAILED_POLLS) throw new Error(elevenLabsError(reply.status, body, 'dubbing'));
      continue;
    }
    failedPolls = 0;
    const body = asRecord(await readReplyBody(reply));
    const status = asText(body.status) ?? '';
    if (status === 'completed' || status === 'stale') {
      audio = asText(asRecord(body.outputs).lossless_audio);
      if (audio === null) throw new Error('ElevenLabs finished the dub but returned no audio');
    } else if (status === 'failed') {
      throw await dubbingFailure(key, projectId, body, signal);
    } else {
      onStatus(status === 'processing' ? 'dubbing' : 'queued');
    }
  }
  onStatus('downloading the dub');
  const bytes = await downloadMedia(audio, signal);
  if (await isTextInsteadOfMedia(bytes, bytes.type)) throw new Error(notMediaText('ElevenLabs', 200, 'audio'));
  const type = bytes.type.startsWith('audio/') ? bytes.type : 'audio/flac';
  const output = await elevenLabsAudioOutput(bytes, type, 'lossless_audio');
  return { output, raw: { project_id: projectId, language_id: languageId, target_language: target } };
}

// Runs.

async function fileForm(input: RunInput, name: string, label: string, part: string): Promise<FormData> {
  const file = await readInput(required(input, name, label));
  const form = new FormData();
  form.append(part, file.bytes, file.name);
  return form;
}

const flag = (value: boolean) => (value ? 'true' : 'false');

async function transcribe(key: string, input: RunInput, signal?: AbortSignal) {
  const file = await readInput(required(input, 'file', 'The audio'));
  const form = new FormData();
  form.append('model_id', TRANSCRIBE_MODEL);
  form.append('file', file.bytes, file.name);
  const language = textParam(input, 'language_code');
  if (language !== null) form.append('language_code', language);
  const diarize = boolParam(input, 'diarize');
  if (diarize !== null) form.append('diarize', flag(diarize));
  const speakers = numberParam(input, 'num_speakers');
  if (speakers !== null) form.append('num_speakers', String(roundHalfAway(clampNumber(speakers, 1, 32))));
  const events = boolParam(input, 'tag_audio_events');
  if (events !== null) form.append('tag_audio_events', flag(events));
  const reply = await send(key, '/v1/speech-to-text', { form, signal });
  if (!reply.ok) throw await refused(reply, 'transcription');
  const raw = await recordReply(reply, 'ElevenLabs');
  const text = elevenLabsTranscript(raw, diarize === true);
  if (text === null) throw new Error('ElevenLabs heard no speech in that audio.');
  return { text, raw };
}

export async function runElevenLabs(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  if (!elevenLabsTool(toolId)) throw new Error(`unknown ElevenLabs tool ${toolId}`);
  const started = clock().now();
  onStatus('running');
  const values = asRecord(input);
  let raw: unknown = { tool: toolId };
  let text: string | null = null;
  let outputs: RunOutput[] = [];
  switch (toolId) {
    case 'elevenlabs/text-to-speech': {
      const body = elevenLabsSpeechBody(values);
      const voice = await resolveElevenLabsVoice(key, values);
      const reply = await send(key, `/v1/text-to-speech/${encodeURIComponent(voice)}`, { query: OUTPUT_FORMAT, json: body, signal });
      outputs = [await audioReply(reply, 'text to speech')];
      break;
    }
    case 'elevenlabs/sound-effects': {
      const reply = await send(key, '/v1/sound-generation', { query: OUTPUT_FORMAT, json: elevenLabsSoundBody(values), signal });
      outputs = [await audioReply(reply, 'sound effects')];
      break;
    }
    case 'elevenlabs/music': {
      const reply = await send(key, '/v1/music', { json: elevenLabsMusicBody(values), signal });
      outputs = [await audioReply(reply, 'music')];
      break;
    }
    case 'elevenlabs/voice-changer': {
      const form = await fileForm(values, 'audio', 'The recording', 'audio');
      const voice = await resolveElevenLabsVoice(key, values);
      form.append('model_id', textParam(values, 'model_id') ?? VOICE_CHANGER_MODELS[0]!);
      const noise = boolParam(values, 'remove_background_noise');
      if (noise !== null) form.append('remove_background_noise', flag(noise));
      const reply = await send(key, `/v1/speech-to-speech/${encodeURIComponent(voice)}`, { query: OUTPUT_FORMAT, form, signal });
      outputs = [await audioReply(reply, 'the voice changer')];
      break;
    }
    case 'elevenlabs/voice-isolator': {
      const form = await fileForm(values, 'audio', 'The audio', 'audio');
      outputs = [await audioReply(await send(key, '/v1/audio-isolation', { form, signal }), 'voice isolation')];
      break;
    }
    case 'elevenlabs/speech-to-text':
      ({ text, raw } = await transcribe(key, values, signal));
      break;
    default: {
      const dub = await runElevenLabsDubbing(key, values, onStatus, signal);
      outputs = [dub.output];
      raw = dub.raw;
    }
  }
  return { outputs, text, raw, duration_ms: clock().now() - started, model_version: null };
}

// The account.

/** The key's plan and credits; none when the key may not read them. */
export async function readElevenLabsAccount(key: string, signal?: AbortSignal): Promise<ElevenLabsAccount | null> {
  const reply = await send(key, '/v1/user/subscription', signal ? { signal } : {});
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('ElevenLabs', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.ok) {
    // The subscription names its tier and counts its characters; anything else is no answer.
    requireShape('ElevenLabs', reply.status, body, (record) => typeof record.tier === 'string' || typeof record.character_count === 'number');
    return accountFromSubscription(body);
  }
  if (reply.status === 403 || (reply.status === 401 && elevenLabsCode(body).includes('permission'))) return null;
  throw new Error(elevenLabsError(reply.status, body, 'the key check'));
}

// Fields.

function voiceField(voices: readonly ElevenLabsVoice[]): InputField {
  const choices = voiceChoices(voices);
  if (choices.length === 0) {
    return inputField('voice', 'Voice', 'text', {
      default: DEFAULT_VOICE_ID,
      description: 'A voice name or ID from your ElevenLabs library.',
    });
  }
  const labels = choices.map(([label]) => label);
  return enumField('voice', 'Voice', labels, labels[0], 'Your own voices first, then the ElevenLabs defaults.');
}

const number = (name: string, label: string, min: number, max: number, fallback: number | null, description: string, advanced = false) =>
  inputField(name, label, 'number', { minimum: min, maximum: max, default: fallback, description, advanced });
const toggle = (name: string, label: string, fallback: boolean, description: string, advanced = false) =>
  inputField(name, label, 'boolean', { default: fallback, description, advanced });
const media = (name: string, label: string, kind: 'audio' | 'video') => inputField(name, label, 'media', { media_kind: kind, required: true });
const script = (name: string, label: string, description: string) => inputField(name, label, 'longtext', { required: true, description });

export function elevenLabsFields(toolId: string, voices: unknown = []): InputField[] {
  const voice = () => voiceField(asVoices(voices));
  switch (toolId) {
    case 'elevenlabs/text-to-speech':
      return [
        script('text', 'Script', 'What the voice says. Eleven v3 also follows audio tags like [whispers] or [laughs].'),
        voice(),
        enumField(
          'model_id',
          'Model',
          TTS_MODEL_LIMITS.map(([id]) => id),
          DEFAULT_TTS_MODEL,
          'Eleven v3 is the most expressive, Multilingual v2 the most consistent, Flash v2.5 the fastest and cheapest.',
        ),
        number('stability', 'Stability', 0, 1, 0.5, 'Lower is more expressive, higher more even. Eleven v3 uses 0 (creative), 0.5 (natural) or 1 (robust).'),
        number('speed', 'Speed', 0.7, 1.2, 1, '1 is natural pace.'),
        number('similarity_boost', 'Similarity', 0, 1, 0.75, 'How closely to match the original voice.', true),
        number('style', 'Style exaggeration', 0, 1, 0, "Amplifies the speaker's style; slower above 0.", true),
        toggle('use_speaker_boost', 'Speaker boost', true, 'Boosts similarity to the original speaker.', true),
        inputField('language_code', 'Language', 'text', {
          advanced: true,
          description: 'ISO 639-1 code such as en or es to enforce a language. Multilingual v2 detects it itself.',
        }),
      ];
    case 'elevenlabs/sound-effects':
      return [
        script('text', 'Description', 'The sound to create, as specific as you like.'),
        number('duration_seconds', 'Duration (seconds)', 0.5, 30, null, 'Leave empty to let the model choose.'),
        number('prompt_influence', 'Prompt influence', 0, 1, 0.3, 'Higher follows the description more closely and varies less.'),
        toggle('loop', 'Loop seamlessly', false, 'Make a sound that loops without a seam.'),
      ];
    case 'elevenlabs/music':
      return [
        script('prompt', 'Prompt', 'Genre, mood, instruments, tempo and any lyrics.'),
        number('duration_seconds', 'Length (seconds)', 3, 600, null, 'Leave empty to let the model choose.'),
        toggle('force_instrumental', 'Instrumental only', false, 'Guarantee a track without vocals.'),
        enumField('model_id', 'Model', MUSIC_MODELS, MUSIC_MODELS[0], 'Music v2.5 is the newest and most faithful to the prompt.', { advanced: true }),
      ];
    case 'elevenlabs/voice-changer':
      return [
        media('audio', 'Recording', 'audio'),
        voice(),
        toggle('remove_background_noise', 'Remove background noise', false, 'Clean the recording before changing the voice.'),
        enumField('model_id', 'Model', VOICE_CHANGER_MODELS, VOICE_CHANGER_MODELS[0], 'The English model can sound more natural for English speech.', {
          advanced: true,
        }),
      ];
    case 'elevenlabs/speech-to-text':
      return [
        media('file', 'Audio', 'audio'),
        inputField('language_code', 'Language', 'text', { description: 'ISO 639 code such as en or es. Leave empty to detect it.' }),
        toggle('diarize', 'Label speakers', false, 'Mark who is speaking.'),
        inputField('num_speakers', 'Max speakers', 'integer', {
          minimum: 1,
          maximum: 32,
          advanced: true,
          description: 'The most speakers that talk, when known.',
        }),
        toggle('tag_audio_events', 'Tag sounds', true, 'Note sounds like (laughter) in the transcript.', true),
      ];
    case 'elevenlabs/voice-isolator':
      return [media('audio', 'Audio', 'audio')];
    case 'elevenlabs/dubbing':
      return [
        media('video', 'Video', 'video'),
        enumField(
          'target_language',
          'Dub into',
          DUBBING_LANGUAGES.map(([name]) => name),
          null,
          'The language of the new voices.',
        ),
        inputField('source_language', 'Source language', 'text', {
          advanced: true,
          description: 'BCP-47 tag such as en. Leave empty to detect it.',
        }),
      ];
    default:
      return [];
  }
}

/** ElevenLabs as a provider adapter; runs send the file itself, so an upload only checks it. */
export const elevenLabsAdapter: ProviderAdapter = Object.freeze({
  TOOLS: ELEVENLABS_TOOLS,
  tool: elevenLabsTool,
  cardsFor: elevenLabsCards,
  checkKey: async (key: string) => {
    await readElevenLabsAccount(key);
  },
  fields: (toolId: string, voices?: unknown) => elevenLabsFields(toolId, voices ?? []),
  run: (key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) => runElevenLabs(key, toolId, input, onStatus, signal),
  upload: (path: string) => checkReadable(path),
  voices: elevenLabsVoices,
  account: readElevenLabsAccount,
});
