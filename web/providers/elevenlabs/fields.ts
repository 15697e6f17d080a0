// The settings each ElevenLabs tool offers.
import { type InputField } from '../../core/modelCards';
import { enumField, inputField } from '../mediaAdapterRoutines';
import { DEFAULT_TTS_MODEL, MUSIC_MODELS, TTS_MODEL_LIMITS, VOICE_CHANGER_MODELS } from './catalogue';
import { DUBBING_LANGUAGES } from './dubbing';
import { DEFAULT_VOICE_ID, type ElevenLabsVoice, asVoices, voiceChoices } from './voices';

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
