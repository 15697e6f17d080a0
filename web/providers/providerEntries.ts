// The twelve providers in their display order. Plain data, so views can show the providers
// before the key functions and the bridge are loaded.

export type ProviderGroup = 'models' | 'media' | 'voice';

export interface ProviderEntry {
  id: string;
  name: string;
  group: ProviderGroup;
  description: string;
  key_hint: string;
  docs_url: string;
}

export const providerDirectory: readonly ProviderEntry[] = Object.freeze(
  [
    {
      id: 'fal',
      name: 'fal',
      group: 'models',
      description: 'Image, video, audio and 3D models',
      key_hint: "Create a key with the API scope. It also keeps the agent going past today's included requests.",
      docs_url: 'https://fal.ai/dashboard/keys',
    },
    {
      id: 'replicate',
      name: 'Replicate',
      group: 'models',
      description: 'Community and open-source models',
      key_hint: 'Tokens start with r8_ and have no scopes or spend limits, so treat it like a password.',
      docs_url: 'https://replicate.com/account/api-tokens',
    },
    {
      id: 'runware',
      name: 'Runware',
      group: 'models',
      description: 'Seedream, Nano Banana, FLUX, Kling, Veo, Seedance and more, often below list price',
      key_hint: 'Create a key at my.runware.ai under API Keys.',
      docs_url: 'https://my.runware.ai/keys',
    },
    {
      id: 'wavespeed',
      name: 'WaveSpeed',
      group: 'models',
      description: 'Fast image and video models: Seedream, Nano Banana, Kling, Seedance, Veo, Hailuo',
      key_hint: 'Create a key on wavespeed.ai under API Keys (top up first; keys need a balance).',
      docs_url: 'https://wavespeed.ai/accesskey',
    },
    {
      id: 'elevenlabs',
      name: 'ElevenLabs',
      group: 'voice',
      description: 'Voices, sound effects, music, dubbing',
      key_hint: 'Scoped keys work too. Keep Voices and User read access on so Talvo can list your voices and credits.',
      docs_url: 'https://elevenlabs.io/app/settings/api-keys',
    },
    {
      id: 'openai',
      name: 'OpenAI',
      group: 'media',
      description: 'Images, voiceovers and transcription',
      key_hint: 'A project key works. A restricted key needs Model capabilities set to Write (images and audio).',
      docs_url: 'https://platform.openai.com/api-keys',
    },
    {
      id: 'google',
      name: 'Google Gemini',
      group: 'media',
      description: 'Veo video, Nano Banana images, voices, Lyria music',
      key_hint: "Create a key in Google AI Studio. Veo and the newest models need billing on for the key's project.",
      docs_url: 'https://aistudio.google.com/apikey',
    },
    {
      id: 'minimax',
      name: 'MiniMax',
      group: 'media',
      description: 'Hailuo H3 video and expressive voices',
      key_hint: 'Create a pay-as-you-go key under API Keys on platform.minimax.io (international site).',
      docs_url: 'https://platform.minimax.io/user-center/basic-information/interface-key',
    },
    {
      id: 'xai',
      name: 'xAI',
      group: 'media',
      description: 'Grok Imagine images, edits and video',
      key_hint: 'Create a key at console.x.ai under API Keys.',
      docs_url: 'https://console.x.ai',
    },
    {
      id: 'cartesia',
      name: 'Cartesia',
      group: 'voice',
      description: 'Fast natural voices and transcription with word timings',
      key_hint: 'Create a key at play.cartesia.ai/keys. Keys start with sk_car_.',
      docs_url: 'https://play.cartesia.ai/keys',
    },
    {
      id: 'deepgram',
      name: 'Deepgram',
      group: 'voice',
      description: 'Nova-3 transcription with word timings, Aura voices',
      key_hint: 'Create a key in the Deepgram console under API Keys, with Member access.',
      docs_url: 'https://console.deepgram.com',
    },
    {
      id: 'assemblyai',
      name: 'AssemblyAI',
      group: 'voice',
      description: 'Highly accurate transcription in 99 languages',
      key_hint: 'Copy the API key from your AssemblyAI dashboard.',
      docs_url: 'https://www.assemblyai.com/app/api-keys',
    },
  ].map((entry) => Object.freeze(entry as ProviderEntry)),
);

export function directoryEntry(provider: string): ProviderEntry | undefined {
  return providerDirectory.find((entry) => entry.id === provider);
}
