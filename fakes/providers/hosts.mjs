// The hosts of the native HTTP bridge's allow-list, in its order ("*." marks sub-domains),
// and the concrete name the fakes answer for each wildcard.

export const ALLOW_LISTED_HOSTS = Object.freeze([
  'api.fal.ai',
  'fal.ai',
  'queue.fal.run',
  'fal.run',
  'rest.fal.ai',
  'rest.alpha.fal.ai',
  'api.replicate.com',
  'api.elevenlabs.io',
  'api.openai.com',
  'generativelanguage.googleapis.com',
  '*.googleusercontent.com',
  'api.minimax.io',
  'cdn.hailuoai.video',
  'cdn.minimax.io',
  'api.cartesia.ai',
  'api.deepgram.com',
  'api.assemblyai.com',
  'api.x.ai',
  '*.x.ai',
  'api.runware.ai',
  '*.runware.ai',
  'api.wavespeed.ai',
  '*.wavespeed.ai',
  'fal.media',
  '*.fal.media',
  'replicate.delivery',
  '*.replicate.delivery',
  'storage.googleapis.com',
]);

/** @type {Readonly<Record<string, string>>} */
export const WILDCARD_STAND_INS = Object.freeze({
  '*.googleusercontent.com': 'lh3.googleusercontent.com',
  '*.x.ai': 'imgen.x.ai',
  '*.runware.ai': 'im.runware.ai',
  '*.wavespeed.ai': 'cdn.wavespeed.ai',
  '*.fal.media': 'v3.fal.media',
  '*.replicate.delivery': 'pbxt.replicate.delivery',
});

/** Every allow-listed host by a concrete name: what a test build maps to the fakes. */
export const CONCRETE_HOSTS = Object.freeze(ALLOW_LISTED_HOSTS.map((host) => WILDCARD_STAND_INS[host] ?? host));

/**
 * Whether a host name matches an allow-list pattern: the host itself, or for "*.domain" any
 * sub-domain of the domain (never the domain itself).
 * @param {string} pattern @param {string} host
 */
export function hostMatches(pattern, host) {
  const name = host.toLowerCase();
  if (!pattern.startsWith('*.')) return name === pattern;
  const domain = pattern.slice(2);
  return name.length > domain.length + 1 && name.endsWith(`.${domain}`);
}

/** @param {string} host */
export function isAllowListed(host) {
  return ALLOW_LISTED_HOSTS.some((pattern) => hostMatches(pattern, host));
}
