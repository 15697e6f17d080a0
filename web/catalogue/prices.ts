// What one run of a model costs and how long a timed result will be, from a card's price and unit.

import type { InputField, ModelCard } from '../core/modelCards';

export const PER_ITEM_UNITS = ['image', 'images', 'request', 'requests', 'generation', 'video', 'videos', 'audio', 'unit', 'model', 'megapixel'];

/** Pixels per frame by resolution name. */
export const RESOLUTION_PIXELS: Record<string, number> = {
  '360p': 230400,
  '480p': 409920,
  '540p': 518400,
  '720p': 921600,
  '768p': 1049088,
  '1080p': 2073600,
  '1440p': 3686400,
  '2160p': 8294400,
  '4k': 8294400,
};
export const DEFAULT_PIXELS = 921600;
const VIDEO_FPS = 24;
const PIXELS_PER_TOKEN = 1024;

export const TIMED_CAPABILITIES = ['music', 'sound-effects', 'text-to-video', 'image-to-video'];
export const DEFAULT_SECONDS: Record<string, number> = {
  music: 30,
  'sound-effects': 5,
  'text-to-video': 5,
  'image-to-video': 5,
};
/** The length a quick price assumes for a capability without its own default. */
const QUICK_PRICE_SECONDS = 5;
/** The script length a per-character price is estimated on when no script is known. */
const QUICK_PRICE_CHARACTERS = 100;

const DURATION_FIELD_NAMES = [
  'duration',
  'duration_seconds',
  'duration_s',
  'duration_ms',
  'seconds',
  'seconds_total',
  'total_seconds',
  'num_seconds',
  'length',
  'length_seconds',
  'length_ms',
  'music_length_ms',
  'audio_length',
  'audio_length_seconds',
  'audio_duration',
  'video_length',
  'video_duration',
];

export const PRICE_FIELDS = [
  'resolution',
  'video_resolution',
  'output_resolution',
  'quality',
  'video_quality',
  'image_quality',
  'num_images',
  'num_outputs',
  'num_samples',
  'num_videos',
  'n',
  'fps',
  'frames',
  'num_frames',
  'generate_audio',
  'enable_audio',
  'with_audio',
];

const RESOLUTION_FIELDS = ['resolution', 'video_resolution', 'output_resolution'];
const COUNT_FIELDS = ['num_images', 'num_outputs', 'num_samples', 'num_videos', 'n'];

export type DurationSource = 'model' | 'request' | 'default' | 'unknown';

/** How long a timed output will be, and where that length came from. */
export type DurationAnswer = {
  seconds: number | null;
  field: InputField | null;
  /** The field value giving these seconds, only when the system chose it. */
  value?: unknown;
  source: DurationSource;
};

const isMediaField = (field: InputField) => field.kind === 'media' || field.kind === 'media_list';

/** A million, a thousand or one, as the unit words it ("1M tokens", "1,000 characters", "1k chars"). */
export function unitScale(unit: string): number {
  const lower = unit.toLowerCase();
  if (/1\s*(?:m|million)\b/.test(lower) || /1[, ]?000[, ]?000/.test(lower)) return 1_000_000;
  if (/1[, ]?000/.test(lower) || /1\s*k\b/.test(lower)) return 1000;
  return 1;
}

function priced(card: ModelCard): card is ModelCard & { unit_price: number; unit: string } {
  return typeof card.unit_price === 'number' && typeof card.unit === 'string' && card.unit !== '';
}

export function timeUnitOf(card: ModelCard): 'minute' | 'second' | null {
  if (!priced(card)) return null;
  const lower = card.unit.toLowerCase();
  if (lower.includes('minute')) return 'minute';
  if (lower.includes('second')) return 'second';
  return null;
}

/** A price per image, request or similar item (the unit as written, case counts). */
export function perItemPrice(card: ModelCard, count: number): number | null {
  if (!priced(card) || timeUnitOf(card)) return null;
  const unit = card.unit;
  if (!PER_ITEM_UNITS.some((item) => unit.includes(item))) return null;
  return card.unit_price * Math.max(count, 1);
}

export function timePrice(card: ModelCard, seconds: number): number | null {
  const timeUnit = timeUnitOf(card);
  if (!timeUnit || !(seconds >= 0)) return null;
  const price = card.unit_price as number;
  return timeUnit === 'second' ? price * seconds : (price * seconds) / 60;
}

/** Dollars per video token, for a video card priced in tokens. */
export function videoTokenPrice(card: ModelCard): number | null {
  if (!priced(card)) return null;
  if (!card.unit.toLowerCase().includes('token') || !card.category.toLowerCase().includes('video')) return null;
  return card.unit_price / unitScale(card.unit);
}

export function isTimedPrice(card: ModelCard): boolean {
  return timeUnitOf(card) !== null || videoTokenPrice(card) !== null;
}

/** Dollars per character of a script. */
export function perCharacterPrice(card: ModelCard): number | null {
  if (!priced(card)) return null;
  if (!/\b(?:char|chars|character|characters)\b/.test(card.unit.toLowerCase())) return null;
  return card.unit_price / unitScale(card.unit);
}

/** Characters of a script, a leading bracketed tag such as "[calm]" not counted. */
export function scriptLength(text: string): number {
  return [...text.replace(/^\s*\[[^\]]*\]\s*/, '').trim()].length;
}

export function characterPrice(card: ModelCard, script: string): number | null {
  const perCharacter = perCharacterPrice(card);
  const length = scriptLength(script);
  if (perCharacter === null || length === 0) return null;
  return perCharacter * length;
}

export function isMeteredPrice(card: ModelCard): boolean {
  return isTimedPrice(card) || perCharacterPrice(card) !== null;
}

/** Pixels per frame from the resolution field's value, else its default; 720p when unknown. */
export function pixelsFor(fields: readonly InputField[], value?: unknown): number {
  const field = fields.find((entry) => !isMediaField(entry) && RESOLUTION_FIELDS.includes(entry.name));
  const chosen = value !== undefined && value !== null ? value : field?.default;
  if (typeof chosen !== 'string') return DEFAULT_PIXELS;
  return RESOLUTION_PIXELS[chosen.toLowerCase()] ?? DEFAULT_PIXELS;
}

export function timedPrice(card: ModelCard, seconds: number, pixels = DEFAULT_PIXELS): number | null {
  const tokenPrice = videoTokenPrice(card);
  if (tokenPrice !== null) {
    if (!(seconds >= 0)) return null;
    return (tokenPrice * pixels * VIDEO_FPS * seconds) / PIXELS_PER_TOKEN;
  }
  return timePrice(card, seconds);
}

/** A price for ranking, without the call's settings: free on the device, else per item, per time or per character. */
export function quickPrice(card: ModelCard, capabilityId: string): number | null {
  if (card.provider === 'local') return 0;
  const perItem = perItemPrice(card, 1);
  if (perItem !== null) return perItem;
  const timed = timedPrice(card, DEFAULT_SECONDS[capabilityId] ?? QUICK_PRICE_SECONDS);
  if (timed !== null) return timed;
  const perCharacter = perCharacterPrice(card);
  return perCharacter === null ? null : perCharacter * QUICK_PRICE_CHARACTERS;
}

/** The cost of `count` runs: per item, or the agent's estimate for a metered card. */
export function estimateCost(card: ModelCard, count = 1): number | null {
  let one = perItemPrice(card, 1);
  if (one === null && isMeteredPrice(card) && typeof card.est_usd === 'number') one = card.est_usd;
  if (one === null) return null;
  return one * Math.max(count, 1);
}

const COUNT_WORDS: Record<string, number> = { two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8 };
const COUNT_PATTERN = /make\s+(\d+(?:\.\d+)?|two|three|four|five|six|seven|eight)\s+different\s+(?:options|versions|variations)\b/i;

/** How many different results a request asks for ("make 3 different versions"), 1 to 8. */
export function requestedCount(text: string): number {
  const found = COUNT_PATTERN.exec(text)?.[1];
  if (found === undefined) return 1;
  const count = COUNT_WORDS[found.toLowerCase()] ?? Number(found);
  if (!Number.isFinite(count)) return 1;
  return Math.min(8, Math.max(1, Math.round(count)));
}

export function countField(fields: readonly InputField[]): InputField | null {
  return fields.find((field) => (field.kind === 'integer' || field.kind === 'number') && COUNT_FIELDS.includes(field.name.toLowerCase())) ?? null;
}

export function durationField(fields: readonly InputField[]): InputField | null {
  return fields.find((field) => !isMediaField(field) && DURATION_FIELD_NAMES.includes(field.name.toLowerCase())) ?? null;
}

export function isPriceField(field: InputField, fields: readonly InputField[]): boolean {
  if (isMediaField(field)) return false;
  return PRICE_FIELDS.includes(field.name.toLowerCase()) || durationField(fields) === field;
}

const inMilliseconds = (field: InputField) => field.name.toLowerCase().endsWith('_ms');

/** The seconds a value of a length field stands for. */
export function fieldSeconds(field: InputField, value: unknown): number | null {
  let amount: number;
  if (typeof value === 'number') amount = value;
  else if (typeof value === 'string') amount = Number.parseFloat(value);
  else return null;
  if (!Number.isFinite(amount) || amount <= 0) return null;
  return inMilliseconds(field) ? amount / 1000 : amount;
}

/** A value of the length field for that many seconds: the closest option, or the clamped amount. */
export function fieldValueFor(field: InputField, seconds: number): unknown {
  if (field.kind === 'enum') {
    let best: unknown = null;
    let bestDistance = Infinity;
    for (const option of field.enum_values) {
      const optionSeconds = fieldSeconds(field, option);
      if (optionSeconds === null) continue;
      const distance = Math.abs(optionSeconds - seconds);
      if (distance < bestDistance) {
        best = option;
        bestDistance = distance;
      }
    }
    return best;
  }
  if (field.kind !== 'integer' && field.kind !== 'number') return null;
  let amount = inMilliseconds(field) ? seconds * 1000 : seconds;
  if (field.minimum !== null) amount = Math.max(amount, field.minimum);
  if (field.maximum !== null) amount = Math.min(amount, field.maximum);
  return field.kind === 'integer' || inMilliseconds(field) ? Math.round(amount) : amount;
}

const AMOUNT_WORDS: Record<string, number> = { a: 1, an: 1, one: 1, two: 2, three: 3, four: 4, five: 5, ten: 10 };
const AMOUNT = '\\b(\\d+(?:\\.\\d+)?|a|an|one|two|three|four|five|ten)[\\s-]*';
const MINUTES_PATTERN = new RegExp(`${AMOUNT}(?:minutes|minute|mins|min)\\b`);
const SECONDS_PATTERN = new RegExp(`${AMOUNT}(?:seconds|second|secs|sec)\\b`);

function amountOf(word: string): number {
  return AMOUNT_WORDS[word] ?? Number(word);
}

/** A length named in a request ("a 2-minute song", "a minute and 30 seconds"), else null. */
export function secondsInRequest(text: string): number | null {
  const lower = text.toLowerCase();
  if (lower.includes('half a minute')) return 30;
  let total = 0;
  let found = false;
  const minutes = MINUTES_PATTERN.exec(lower)?.[1];
  if (minutes !== undefined) {
    total += amountOf(minutes) * 60;
    found = true;
  }
  const seconds = SECONDS_PATTERN.exec(lower)?.[1];
  if (seconds !== undefined) {
    total += amountOf(seconds);
    found = true;
  }
  return found && total > 0 ? total : null;
}

/** The length of a timed output: the model's value, the request's, or the capability's default. */
export function resolveDuration(fields: readonly InputField[], capabilityId: string, request: string, current?: unknown): DurationAnswer {
  const field = durationField(fields);
  const timed = TIMED_CAPABILITIES.includes(capabilityId);
  const requested = timed ? secondsInRequest(request) : null;
  const capabilityDefault = DEFAULT_SECONDS[capabilityId] ?? null;
  const fallback = (): DurationAnswer =>
    capabilityDefault !== null ? { seconds: capabilityDefault, field, source: 'default' } : { seconds: null, field, source: 'unknown' };
  if (!field) {
    if (requested !== null) return { seconds: requested, field: null, source: 'request' };
    return fallback();
  }
  const currentSeconds = fieldSeconds(field, current);
  if (currentSeconds !== null) return { seconds: currentSeconds, field, source: 'model' };
  const chose = (seconds: number, source: DurationSource): DurationAnswer | null => {
    const value = fieldValueFor(field, seconds);
    const valueSeconds = fieldSeconds(field, value);
    return valueSeconds === null ? null : { seconds: valueSeconds, field, value, source };
  };
  if (requested !== null) {
    const answer = chose(requested, 'request');
    if (answer) return answer;
  }
  const defaultSeconds = fieldSeconds(field, field.default);
  const musicShorter = capabilityId === 'music' && capabilityDefault !== null && defaultSeconds !== null && capabilityDefault < defaultSeconds;
  if (defaultSeconds !== null && !musicShorter) return { seconds: defaultSeconds, field, source: 'model' };
  if (timed && capabilityDefault !== null) {
    const answer = chose(capabilityDefault, 'default');
    if (answer) return answer;
  }
  if (defaultSeconds !== null) return { seconds: defaultSeconds, field, source: 'model' };
  return fallback();
}

/** A length for people: "45 s", "2 min", "1 min 15 s". */
export function durationText(seconds: number): string {
  const whole = Math.round(seconds);
  if (whole < 60) return `${whole} s`;
  if (whole % 60 === 0) return `${whole / 60} min`;
  return `${Math.floor(whole / 60)} min ${whole % 60} s`;
}
