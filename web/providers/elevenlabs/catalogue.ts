// What ElevenLabs offers: its tools as model cards, and the model ids behind them.
import { emptyModelCard, type ModelCard } from '../../core/modelCards';
import { findTool } from '../adapterFrame';
import type { OutputKind, ProviderTool } from '../types';

const DOCS = 'https://elevenlabs.io/docs/api-reference';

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
export const DEFAULT_TTS_MODEL = 'eleven_multilingual_v2';
export const SOUND_MODEL = 'eleven_text_to_sound_v2';
export const MUSIC_MODELS = ['music_v2_5', 'music_v2', 'music_v1'];
export const VOICE_CHANGER_MODELS = ['eleven_multilingual_sts_v2', 'eleven_english_sts_v2'];
export const TRANSCRIBE_MODEL = 'scribe_v2';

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
