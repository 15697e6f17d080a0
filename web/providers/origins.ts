// Where every provider is reached. Each host here is on the native HTTP bridge's allow-list;
// nothing else in the provider layer writes a provider address.

/** The origins that may receive a provider's key, by provider id. */
export const PROVIDER_API_ORIGINS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  fal: ['https://api.fal.ai', 'https://queue.fal.run', 'https://fal.run', 'https://rest.fal.ai', 'https://rest.alpha.fal.ai'],
  replicate: ['https://api.replicate.com'],
  elevenlabs: ['https://api.elevenlabs.io'],
  openai: ['https://api.openai.com'],
  google: ['https://generativelanguage.googleapis.com'],
  minimax: ['https://api.minimax.io'],
  cartesia: ['https://api.cartesia.ai'],
  deepgram: ['https://api.deepgram.com'],
  assemblyai: ['https://api.assemblyai.com'],
  xai: ['https://api.x.ai'],
  runware: ['https://api.runware.ai'],
  wavespeed: ['https://api.wavespeed.ai'],
});

/** fal's five addresses: platform API base (with "/v1"), queue, synchronous runs, storage, web site. */
export const FAL = Object.freeze({
  platformApi: 'https://api.fal.ai/v1',
  queue: 'https://queue.fal.run',
  run: 'https://fal.run',
  rest: 'https://rest.fal.ai',
  site: 'https://fal.ai',
});

export const REPLICATE = Object.freeze({
  api: 'https://api.replicate.com/v1',
  site: 'https://replicate.com',
});

/** Domains of the hosts that serve result files; an address on them is a file. */
export const RESULT_HOST_DOMAINS = Object.freeze({
  replicate: 'replicate.delivery',
  fal: 'fal.media',
});

/** True when the address's origin is one of the provider's API origins. */
export function isProviderApiOrigin(provider: string, url: string): boolean {
  const origins = Object.hasOwn(PROVIDER_API_ORIGINS, provider) ? PROVIDER_API_ORIGINS[provider] : undefined;
  if (!origins) return false;
  let origin: string;
  try {
    origin = new URL(url).origin;
  } catch {
    return false;
  }
  return origins.includes(origin);
}
