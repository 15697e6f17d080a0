// ElevenLabs: speech in the user's own voices, sound effects, music, voice changing and
// isolation, transcription and dubbing, plus the key's account. Outside the keyed registry:
// the catalogue reads its tools and voices by rules of its own. This module runs the tools and
// is the adapter; each other job (the catalogue, requests, voices, account, bodies, replies,
// dubbing, fields) has a module of its own beside it.
import { checkReadable } from '../adapterFrame';
import { clock } from '../clock';
import { asRecord, numberParam, readInput, textParam } from '../mediaAdapterRoutines';
import { recordReply } from '../replyText';
import { boolParam, clampNumber } from '../speechRoutines';
import type { ProviderAdapter, RunInput, RunOutput, RunResult, StatusCallback } from '../types';
import { readElevenLabsAccount } from './account';
import { OUTPUT_FORMAT, elevenLabsMusicBody, elevenLabsSoundBody, elevenLabsSpeechBody, required, roundHalfAway } from './bodies';
import { ELEVENLABS_TOOLS, TRANSCRIBE_MODEL, VOICE_CHANGER_MODELS, elevenLabsCards, elevenLabsTool } from './catalogue';
import { refused, send } from './client';
import { runElevenLabsDubbing } from './dubbing';
import { elevenLabsFields } from './fields';
import { audioReply, elevenLabsTranscript } from './replies';
import { elevenLabsVoices, resolveElevenLabsVoice } from './voices';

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

export { type ElevenLabsAccount, accountFromSubscription, planName, readElevenLabsAccount } from './account';
export { elevenLabsMusicBody, elevenLabsSoundBody, elevenLabsSpeechBody, voiceSettings } from './bodies';
export { ELEVENLABS_TOOLS, type ElevenLabsTool, TTS_MODEL_LIMITS, elevenLabsCards, elevenLabsTool } from './catalogue';
export { elevenLabsCode, elevenLabsDetail, elevenLabsError } from './client';
export { DUBBING_LANGUAGES, dubbingLanguage } from './dubbing';
export { elevenLabsFields } from './fields';
export { elevenLabsAudioOutput, elevenLabsTranscript } from './replies';
export {
  DEFAULT_VOICE_ID,
  type ElevenLabsVoice,
  elevenLabsVoices,
  matchVoice,
  parseElevenLabsVoices,
  resolveElevenLabsVoice,
  voiceCategoryLabel,
  voiceChoices,
} from './voices';
