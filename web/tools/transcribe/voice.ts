// Plain text of a short recording (the microphone, and the agent hearing a spoken result), on the
// person's own fal, OpenAI or ElevenLabs key. Only the first connected provider is asked.
import { referenceToDataUrl } from '../../bridge/artifactRefs';
import { getProviderKey } from '../../providers/directory';
import { runElevenLabs } from '../../providers/elevenlabs';
import { extractText } from '../../providers/extraction';
import { runFal, uploadToFal } from '../../providers/fal';
import { adapterFor } from '../../providers/registry';
import type { RunResult } from '../../providers/types';

export type VoiceProvider = 'fal' | 'openai' | 'elevenlabs';

const VOICE_PROVIDERS: readonly VoiceProvider[] = ['fal', 'openai', 'elevenlabs'];
const FAL_VOICE_MODEL = 'fal-ai/wizper';
const OPENAI_VOICE_MODEL = 'gpt-4o-mini-transcribe';
const NO_WORDS = "I couldn't hear any words in that.";
const NO_PROVIDER = 'Connect fal, OpenAI or ElevenLabs to use the microphone here.';

const quiet = () => undefined;

async function firstVoiceKey(): Promise<[VoiceProvider, string] | null> {
  for (const provider of VOICE_PROVIDERS) {
    // getProviderKey never answers the credits stand-in, so fal counts only with the person's own key.
    const key = await getProviderKey(provider);
    if (key) return [provider, key];
  }
  return null;
}

/** The provider a recording would go to, or null when none of them has a key. */
export async function voiceProvider(): Promise<VoiceProvider | null> {
  return (await firstVoiceKey())?.[0] ?? null;
}

async function runVoice(provider: VoiceProvider, key: string, blob: Blob, name: string, signal?: AbortSignal): Promise<RunResult> {
  if (provider === 'fal') {
    const address = await uploadToFal(key, blob, name, signal);
    return runFal(key, FAL_VOICE_MODEL, { audio_url: address, task: 'transcribe' }, quiet, signal);
  }
  const file = await referenceToDataUrl(blob, name);
  if (provider === 'openai') {
    const openai = adapterFor('openai');
    if (!openai) throw new Error(NO_PROVIDER);
    return openai.run(key, 'openai/transcribe', { file, model: OPENAI_VOICE_MODEL }, quiet, signal);
  }
  return runElevenLabs(key, 'elevenlabs/speech-to-text', { file, tag_audio_events: false }, quiet, signal);
}

/** The trimmed transcript of a recording; fails with the provider's own text when it fails. */
export async function transcribeVoice(blob: Blob, name = 'voice.webm', signal?: AbortSignal): Promise<string> {
  const chosen = await firstVoiceKey();
  if (!chosen) throw new Error(NO_PROVIDER);
  const result = await runVoice(chosen[0], chosen[1], blob, name, signal);
  const text = result.text ?? extractText(result.raw);
  if (!text || text.trim() === '') throw new Error(NO_WORDS);
  return text.trim();
}
