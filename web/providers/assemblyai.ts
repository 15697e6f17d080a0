// AssemblyAI: the recording is uploaded, a transcript job started on it and polled until done.
// Word timings come with every transcript; the provider counts milliseconds.
import { failedText, keyCheckFault, recordReply, requireShape } from './replyText';
import type { InputField } from '../core/modelCards';
import { checkReadable, findTool, toolCards, unknownToolError } from './adapterFrame';
import { clock } from './clock';
import { providerFetch, waitOrStop } from './http';
import { asList, asRecord, asText, enumField, inputField, readInput, readReplyBody, textParam } from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { boolParam, refusedReply, replyDetail, speakerLines, timedWords } from './speechRoutines';
import type { ProviderAdapter, ProviderTool, RunInput, RunResult, StatusCallback, WordTiming } from './types';

const API = `${PROVIDER_API_ORIGINS.assemblyai![0]}/v2`;
const DASHBOARD = 'www.assemblyai.com/dashboard';
const POLL_MS = 3000;
const TIME_LIMIT_MS = 1_800_000;
const KEY_TERM_LIMIT = 1000;

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  {
    id: 'assemblyai/universal',
    name: 'AssemblyAI Universal',
    capability: 'speech-to-text',
    output: 'text',
    description: 'Highly accurate transcription in 99 languages with word timings, speaker labels and your own key terms.',
    price: '$0.21 / hour',
    unit_price: 0.0035,
    unit: 'minute',
    page: 'https://www.assemblyai.com/docs/api-reference/transcripts/submit',
  },
]);

// Model ids in one place, so a retired id is a one-line change (AssemblyAI's transcript
// reference, speech_models).
export const MODELS = ['universal-3-5-pro', 'universal-2'];

export const tool = (id: string) => findTool(TOOLS, id);
export const cardsFor = (capability: string) => toolCards('assemblyai', TOOLS, capability);
export const upload = checkReadable;

export function friendlyError(status: number, body: unknown, what: string): string {
  const detail = replyDetail(body, ['error']);
  const lower = detail.toLowerCase();
  if (status === 401) return 'AssemblyAI turned down your API key. Replace it under Providers.';
  if (status === 402 || ['balance', 'credit', 'payment'].some((word) => lower.includes(word))) {
    return `Your AssemblyAI account is out of credit. Add credit at ${DASHBOARD}, then try again.`;
  }
  if (status === 429) return "AssemblyAI is busy: your account's rate limit was reached. Try again in a moment.";
  if (status === 400 && detail !== '') return `AssemblyAI could not run ${what}: ${detail}`;
  if (status >= 500) return `AssemblyAI had a problem (${status}). Try again shortly.`;
  return failedText('AssemblyAI', what, status, detail, body);
}

// AssemblyAI takes the bare key, without a scheme word.
const authHeaders = (key: string, extra: Record<string, string> = {}) => ({ authorization: key, ...extra });

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('assemblyai', `${API}/transcript?limit=1`, { headers: authHeaders(key) });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('AssemblyAI', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.ok) return requireShape('AssemblyAI', reply.status, body, (record) => Array.isArray(record.transcripts));
  if (reply.status === 401 || reply.status === 403) throw new Error(`AssemblyAI did not accept that key. Copy it again from ${DASHBOARD}.`);
  throw new Error(friendlyError(reply.status, body, 'the key check'));
}

export function transcriptBody(input: RunInput, audioUrl: string): Record<string, unknown> {
  const model = textParam(input, 'model') ?? MODELS[0]!;
  if (!MODELS.includes(model)) throw new Error(`AssemblyAI has no model called ${model}. Pick one in Adjust.`);
  const body: Record<string, unknown> = { audio_url: audioUrl, speech_models: [model] };
  const language = textParam(input, 'language');
  if (language !== null) body.language_code = language.toLowerCase();
  else body.language_detection = true;
  if (boolParam(input, 'speakers') === true) body.speaker_labels = true;
  const terms = (textParam(input, 'key_terms') ?? '')
    .split(/[,\n]/)
    .map((term) => term.trim())
    .filter((term) => term !== '');
  if (terms.length > 0) body.keyterms_prompt = terms.slice(0, KEY_TERM_LIMIT);
  return body;
}

export function transcriptText(transcript: unknown): string | null {
  const record = asRecord(transcript);
  const utterances = asList(record.utterances);
  if (utterances.some((item) => asRecord(item).speaker !== undefined && asRecord(item).speaker !== null)) {
    const turns = utterances.map((item) => {
      const utterance = asRecord(item);
      return [asText(utterance.speaker) ?? '?', asText(utterance.text)?.trim() ?? ''] as const;
    });
    const lines = speakerLines(turns, false);
    if (lines !== null) return lines;
  }
  return asText(record.text)?.trim() || null;
}

export function wordTimings(transcript: unknown): WordTiming[] {
  return timedWords(asRecord(transcript).words, 'text', 1000);
}

async function ok(reply: Response, what: string): Promise<Record<string, unknown>> {
  if (!reply.ok) throw await refusedReply(reply, friendlyError, what);
  return recordReply(reply, 'AssemblyAI');
}

export async function run(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  const started = clock().now();
  if (!tool(toolId)) throw unknownToolError('AssemblyAI', toolId);
  const values = asRecord(input);
  const reference = textParam(values, 'file') ?? textParam(values, 'audio');
  if (reference === null) throw new Error('The audio is empty.');
  const file = await readInput(reference);
  onStatus('uploading');
  const uploaded = await ok(
    await providerFetch('assemblyai', `${API}/upload`, {
      method: 'POST',
      headers: authHeaders(key, { 'content-type': 'application/octet-stream' }),
      body: file.bytes,
      signal,
    }),
    'the upload',
  );
  const audioUrl = asText(uploaded.upload_url);
  if (audioUrl === null) throw new Error('AssemblyAI did not accept the recording.');
  let transcript = await ok(
    await providerFetch('assemblyai', `${API}/transcript`, {
      method: 'POST',
      headers: authHeaders(key, { 'content-type': 'application/json' }),
      body: JSON.stringify(transcriptBody(values, audioUrl)),
      signal,
    }),
    'transcription',
  );
  const id = asText(transcript.id);
  if (id === null) throw new Error('AssemblyAI did not start the transcript.');
  while (transcript.status !== 'completed') {
    if (transcript.status === 'error') {
      throw new Error(`AssemblyAI could not transcribe that: ${asText(transcript.error) ?? 'unknown error'}`);
    }
    if (clock().now() - started > TIME_LIMIT_MS) throw new Error('AssemblyAI is still transcribing after 30 minutes. Try again later.');
    onStatus('in progress');
    await waitOrStop(POLL_MS, signal);
    const reply = await providerFetch('assemblyai', `${API}/transcript/${encodeURIComponent(id)}`, { headers: authHeaders(key), signal });
    transcript = await ok(reply, 'transcription');
  }
  const text = transcriptText(transcript);
  if (text === null) throw new Error('AssemblyAI heard no speech in that audio.');
  const timings = wordTimings(transcript);
  const raw: Record<string, unknown> = {
    id,
    language_code: transcript.language_code ?? null,
    audio_duration: transcript.audio_duration ?? null,
  };
  if (timings.length > 0) raw.timings = timings;
  return { outputs: [], text, raw, duration_ms: clock().now() - started, model_version: null };
}

export function fields(toolId: string): InputField[] {
  if (toolId !== 'assemblyai/universal') return [];
  return [
    inputField('file', 'Audio or video', 'media', { media_kind: 'audio', required: true }),
    inputField('language', 'Language', 'text', { description: 'A code such as en or es. Leave empty to detect it.' }),
    inputField('speakers', 'Label speakers', 'boolean', { default: false, description: 'Mark who is speaking.' }),
    inputField('key_terms', 'Names and terms', 'text', {
      advanced: true,
      description: 'Comma-separated words to expect: product names, people, jargon.',
    }),
    enumField('model', 'Model', MODELS, MODELS[0], 'Universal-3.5 Pro is the most accurate.', { advanced: true }),
  ];
}

export const assemblyaiAdapter: ProviderAdapter = { TOOLS, tool, cardsFor, checkKey, fields, friendlyError, run, upload };
