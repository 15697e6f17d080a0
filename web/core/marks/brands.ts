// Which company made a model, read from its id, and how providers are named.

/** Substrings of a lower-cased model id and the brand they give; the first matching row wins. */
export const BRAND_TABLE: readonly (readonly [readonly string[], string])[] = [
  [['sync-lipsync', 'sync/', 'lipsync-2'], 'sync'],
  [['omnihuman', 'latentsync'], 'bytedance'],
  [['scribe', 'elevenlabs'], 'elevenlabs'],
  [['wizper', 'whisper'], 'openai'],
  [['trellis', 'florence'], 'microsoft'],
  [['demucs', 'sam-audio', 'sam-3', 'musicgen', 'audiocraft'], 'meta'],
  [['nemotron', 'nvidia'], 'nvidia'],
  [['assemblyai'], 'assemblyai'],
  [['udio'], 'udio'],
  [['nano-banana', 'nano_banana', 'nanobanana'], 'nanobanana'],
  [['gemini'], 'gemini'],
  [['imagen', 'veo', 'google/'], 'google'],
  [['flux', 'black-forest-labs', 'bfl'], 'flux'],
  [['kling', 'kwaivgi'], 'kling'],
  [['hailuo'], 'hailuo'],
  [['minimax', 'h3-max'], 'minimax'],
  [['topaz'], 'topaz'],
  [['elevenlabs'], 'elevenlabs'],
  [['ideogram'], 'ideogram'],
  [['recraft'], 'recraft'],
  [['runway', 'gen-4', 'gen4', 'aleph'], 'runway'],
  [['luma', 'ray-', 'ray2', 'ray3', 'dream-machine'], 'luma'],
  [['wan-', 'wan2', 'wan/', '/wan'], 'alibaba'],
  [['qwen'], 'qwen'],
  [['hunyuan', 'tencent'], 'hunyuan'],
  [['seedream', 'seedance', 'bytedance', 'doubao'], 'bytedance'],
  [['sora'], 'sora'],
  [['openai', 'gpt-image', 'dall-e', 'dalle'], 'openai'],
  [['stability', 'stable-diffusion', 'sdxl', 'sd3', 'sd-'], 'stability'],
  [['pixverse'], 'pixverse'],
  [['vidu'], 'vidu'],
  [['pika'], 'pika'],
  [['ltx', 'lightricks'], 'lightricks'],
  [['hedra'], 'hedra'],
  [['sync/', 'lipsync-', 'sync-lipsync'], 'sync'],
  [['tripo'], 'tripo'],
  [['meshy'], 'meshy'],
  [['suno'], 'suno'],
  [['bria'], 'bria'],
  [['anthropic', 'claude'], 'claude'],
  [['xai', 'grok'], 'grok'],
  [['midjourney'], 'midjourney'],
  [['krea'], 'krea'],
];

export const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  fal: 'fal',
  replicate: 'Replicate',
  elevenlabs: 'ElevenLabs',
  cartesia: 'Cartesia',
  openai: 'OpenAI',
  google: 'Google',
  minimax: 'MiniMax',
  xai: 'xAI',
  deepgram: 'Deepgram',
  assemblyai: 'AssemblyAI',
  runware: 'Runware',
  wavespeed: 'WaveSpeed',
};

export function brandOf(modelId: string, provider: string): string {
  const id = modelId.toLowerCase();
  for (const [needles, brand] of BRAND_TABLE) {
    if (needles.some((needle) => id.includes(needle))) return brand;
  }
  return provider;
}

/** "via <provider>" when the provider that runs the model is not the model's maker. */
export function viaLabel(modelId: string, provider: string): string | null {
  if (!provider || provider === 'local' || provider === brandOf(modelId, provider)) return null;
  return `via ${PROVIDER_NAMES[provider] ?? provider}`;
}
