// Deepgram: pre-recorded transcription with a time for every word, and Aura voices spoken in parts.
import { failedText, keyCheckFault, mediaBlob, recordReply, unexpectedReply } from './replyText';
import { isPlainRecord } from './extraction';
import type { InputField } from '../core/modelCards';
import { checkReadable, findTool, timedRun, toolCards } from './adapterFrame';
import { providerFetch } from './http';
import { asList, asRecord, asText, enumField, inputField, numberParam, readInput, readReplyBody, textParam } from './mediaAdapterRoutines';
import { speechParts } from './openai';
import { PROVIDER_API_ORIGINS } from './origins';
import { boolParam, refusedReply, replyDetail, speakerLines, speakParts, timedWords } from './speechRoutines';
import type { ProviderAdapter, ProviderTool, RunInput, RunOutput, RunResult, StatusCallback, WordTiming } from './types';

const API = `${PROVIDER_API_ORIGINS.deepgram![0]}/v1`;
const CONSOLE = 'console.deepgram.com';
const DOCS = 'https://developers.deepgram.com/reference';
const SPEECH_PART_LIMIT = 1900;

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  {
    id: 'deepgram/nova',
    name: 'Deepgram Nova-3',
    capability: 'speech-to-text',
    output: 'text',
    description: 'Fast, accurate transcription with a time for every word and optional speaker labels. Also a medical model.',
    price: '$0.0043 / minute',
    unit_price: 0.0043,
    unit: 'minute',
    page: `${DOCS}/speech-to-text/listen-pre-recorded`,
  },
  {
    id: 'deepgram/aura',
    name: 'Deepgram Aura-2',
    capability: 'text-to-speech',
    output: 'audio',
    description: 'Clear, natural voices for narration in English, Spanish, German, Dutch, French, Italian and Japanese.',
    price: '$0.03 / 1000 characters',
    unit_price: 0.03,
    unit: '1000 characters',
    page: `${DOCS}/text-to-speech/speak-request`,
  },
]);

// Model and voice ids in one place, so a retired id is a one-line change. The voices follow the
// model enum of the speak request in Deepgram's SDKs and API reference (V1SpeakPostParametersModel).
export const STT_MODELS = ['nova-3', 'nova-3-medical'];
const VOICE_NAMES: readonly (readonly [string, string])[] = [
  [
    'en',
    'amalthea andromeda apollo arcas aries asteria athena atlas aurora callista cora cordelia delia draco electra harmonia helena hera hermes hyperion iris janus juno jupiter luna mars minerva neptune odysseus ophelia orion orpheus pandora phoebe pluto saturn selene thalia theia vesta zeus',
  ],
  ['es', 'agustina alvaro antonia aquila carina celeste diana estrella gloria javier luciano nestor olivia selena silvia sirio valerio'],
  ['de', 'aurelia elara fabian julius kara lara viktoria'],
  ['nl', 'beatrix cornelia daphne hestia lars leda rhea roman sander'],
  ['fr', 'agathe hector'],
  ['it', 'cesare cinzia demetra dionisio elio flavio livia maia melia perseo'],
  ['ja', 'ama ebisu fujin izanami uzume'],
];
const DEFAULT_VOICE = 'aura-2-thalia-en';
export const VOICES: readonly string[] = Object.freeze([
  DEFAULT_VOICE,
  ...VOICE_NAMES.flatMap(([language, names]) => names.split(' ').map((name) => `aura-2-${name}-${language}`)).filter((voice) => voice !== DEFAULT_VOICE),
]);

export const tool = (id: string) => findTool(TOOLS, id);
export const cardsFor = (capability: string) => toolCards('deepgram', TOOLS, capability);
export const upload = checkReadable;

export function friendlyError(status: number, body: unknown, what: string): string {
  const detail = replyDetail(body, ['err_msg'], ['message'], ['reason']);
  const lower = detail.toLowerCase();
  if (status === 401) return 'Deepgram turned down your API key. Replace it under Providers.';
  if (status === 402 || ['insufficient', 'balance', 'credit'].some((word) => lower.includes(word))) {
    return `Your Deepgram account is out of credit. Add credit at ${CONSOLE}, then try again.`;
  }
  if (status === 403) return `Your Deepgram key may not use ${what}. Give it Member access or higher in the Deepgram console.`;
  if (status === 413) return 'That recording is too large for Deepgram. Trim it or use a shorter clip.';
  if (status === 429) return "Deepgram is busy: your account's rate limit was reached. Try again in a moment.";
  if (status === 400 && detail !== '') return `Deepgram could not run ${what}: ${detail}`;
  if (status >= 500) return `Deepgram had a problem (${status}). Try again shortly.`;
  return failedText('Deepgram', what, status, detail, body);
}

const authHeaders = (key: string, type: string) => ({ authorization: `Token ${key}`, 'content-type': type });

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('deepgram', `${API}/listen?model=nova-3`, { method: 'POST', headers: authHeaders(key, 'audio/wav'), body: '' });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('Deepgram', reply.status, body);
  if (fault) throw new Error(fault);
  // The empty recording is refused too; only an auth refusal says the key is wrong.
  if (reply.status === 401 || reply.status === 403) {
    throw new Error(`Deepgram did not accept that key. Copy it again from ${CONSOLE} (API Keys).`);
  }
  // Any other answer must be Deepgram's own: a transcript, or its refusal of the empty recording.
  const record = isPlainRecord(body) ? body : {};
  const deepgramShaped = reply.ok ? isPlainRecord(record.results) : typeof (record.err_msg ?? record.message) === 'string';
  if (!deepgramShaped) throw new Error(unexpectedReply('Deepgram', reply.status));
}

/** A list entry equal to the value ignoring case, else the English voice of that bare name. */
function choose(value: string | null, options: readonly string[], fallback: string, label: string): string {
  if (value === null) return fallback;
  const wanted = value.toLowerCase();
  const found = options.find((option) => option === wanted) ?? options.find((option) => option === `aura-2-${wanted}-en`);
  if (found === undefined) throw new Error(`Deepgram has no ${label} "${value}". Pick one in Adjust.`);
  return found;
}

export function listenQuery(input: RunInput): string {
  const query = new URLSearchParams();
  query.set('model', choose(textParam(input, 'model'), STT_MODELS, STT_MODELS[0]!, 'transcription model'));
  query.set('smart_format', 'true');
  query.set('punctuate', 'true');
  const language = textParam(input, 'language');
  if (language !== null) query.set('language', language);
  else query.set('detect_language', 'true');
  if (boolParam(input, 'speakers') === true) {
    query.set('diarize_model', 'latest');
    query.set('utterances', 'true');
  }
  return query.toString();
}

const firstAlternative = (reply: unknown) => asRecord(asList(asRecord(asList(asRecord(asRecord(reply).results).channels)[0]).alternatives)[0]);

export function transcriptText(reply: unknown): string | null {
  const utterances = asList(asRecord(asRecord(reply).results).utterances);
  if (utterances.some((item) => asRecord(item).speaker !== undefined && asRecord(item).speaker !== null)) {
    const turns = utterances.map((item) => {
      const record = asRecord(item);
      const speaker = typeof record.speaker === 'number' ? record.speaker : 0;
      return [String(speaker + 1), asText(record.transcript)?.trim() ?? ''] as const;
    });
    const lines = speakerLines(turns, true);
    if (lines !== null) return lines;
  }
  return asText(firstAlternative(reply).transcript)?.trim() || null;
}

export function wordTimings(reply: unknown): WordTiming[] {
  const words = asList(firstAlternative(reply).words).map((word) => {
    const record = asRecord(word);
    return { ...record, text: asText(record.punctuated_word) ?? record.word };
  });
  return timedWords(words, 'text');
}

async function transcribe(key: string, input: RunInput, signal?: AbortSignal) {
  const reference = textParam(input, 'file') ?? textParam(input, 'audio');
  if (reference === null) throw new Error('The audio is empty.');
  const file = await readInput(reference);
  const reply = await providerFetch('deepgram', `${API}/listen?${listenQuery(input)}`, {
    method: 'POST',
    headers: authHeaders(key, file.bytes.type || 'application/octet-stream'),
    body: file.bytes,
    signal,
  });
  if (!reply.ok) throw await refusedReply(reply, friendlyError, 'transcription');
  const body = await recordReply(reply, 'Deepgram');
  const text = transcriptText(body);
  if (text === null) throw new Error('Deepgram heard no speech in that audio.');
  const timings = wordTimings(body);
  const raw = timings.length > 0 ? { metadata: asRecord(body).metadata ?? null, timings } : body;
  return { text, raw };
}

async function speak(key: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) {
  const script = textParam(input, 'text');
  if (script === null) throw new Error('The script is empty.');
  const query = new URLSearchParams({ model: choose(textParam(input, 'voice'), VOICES, DEFAULT_VOICE, 'voice'), encoding: 'mp3' });
  const speed = numberParam(input, 'speed');
  if (speed !== null && Number.isFinite(speed) && speed !== 1) query.set('speed', String(Math.min(1.5, Math.max(0.7, speed))));
  const parts = speechParts(script, SPEECH_PART_LIMIT);
  const output = await speakParts(
    parts,
    onStatus,
    async (part) => {
      const reply = await providerFetch('deepgram', `${API}/speak?${query.toString()}`, {
        method: 'POST',
        headers: authHeaders(key, 'application/json'),
        body: JSON.stringify({ text: part }),
        signal,
      });
      if (!reply.ok) throw await refusedReply(reply, friendlyError, 'text to speech');
      return mediaBlob(reply, 'Deepgram', 'audio');
    },
    'Deepgram returned an empty file.',
  );
  return { output, parts: parts.length };
}

export function run(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('Deepgram', TOOLS, toolId, onStatus, async () => {
    const values = asRecord(input);
    let outputs: RunOutput[] = [];
    let text: string | null = null;
    let raw: unknown;
    if (toolId === 'deepgram/nova') {
      ({ text, raw } = await transcribe(key, values, signal));
    } else {
      const { output, parts } = await speak(key, values, onStatus, signal);
      outputs = [output];
      raw = { tool: toolId, parts };
    }
    return { outputs, text, raw };
  });
}

export function fields(toolId: string): InputField[] {
  if (toolId === 'deepgram/nova') {
    return [
      inputField('file', 'Audio or video', 'media', { media_kind: 'audio', required: true }),
      inputField('language', 'Language', 'text', { description: 'A code such as en or es. Leave empty to detect it.' }),
      inputField('speakers', 'Label speakers', 'boolean', { default: false, description: 'Mark who is speaking.' }),
      enumField('model', 'Model', STT_MODELS, STT_MODELS[0], 'The medical model knows clinical terms.', { advanced: true }),
    ];
  }
  if (toolId === 'deepgram/aura') {
    return [
      inputField('text', 'Script', 'longtext', { required: true, description: 'What the voice says. Long scripts are spoken in parts and joined.' }),
      enumField('voice', 'Voice', VOICES, DEFAULT_VOICE, 'The last part of each name is its language.'),
      inputField('speed', 'Speed', 'number', {
        minimum: 0.7,
        maximum: 1.5,
        default: 1,
        advanced: true,
        description: '1 is natural pace; not every language takes it.',
      }),
    ];
  }
  return [];
}

export const deepgramAdapter: ProviderAdapter = { TOOLS, tool, cardsFor, checkKey, fields, friendlyError, run, upload };
