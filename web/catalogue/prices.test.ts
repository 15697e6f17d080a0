import { describe, expect, it } from 'vitest';
import {
  characterPrice,
  countField,
  durationText,
  estimateCost,
  fieldSeconds,
  fieldValueFor,
  isMeteredPrice,
  isPriceField,
  perItemPrice,
  pixelsFor,
  quickPrice,
  requestedCount,
  resolveDuration,
  scriptLength,
  secondsInRequest,
  timedPrice,
  unitScale,
} from './prices';
import { emptyInputField, emptyModelCard, type FieldKind, type InputField, type ModelCard } from '../core/modelCards';

function card(unit_price: number | null, unit: string | null, extra: Partial<ModelCard> = {}): ModelCard {
  return { ...emptyModelCard(), provider: 'fal', unit_price, unit, ...extra };
}

function field(name: string, kind: FieldKind, extra: Partial<InputField> = {}): InputField {
  return { ...emptyInputField(name, name, kind), ...extra };
}

const close = (value: number | null, expected: number) => expect(value).toBeCloseTo(expected, 10);

describe('prices', () => {
  it.each([
    ['1M tokens', 1e6],
    ['1 million characters', 1e6],
    ['1,000,000 chars', 1e6],
    ['1 000 000 chars', 1e6],
    ['1000 characters', 1000],
    ['1,000 chars', 1000],
    ['1k chars', 1000],
    ['1 minute', 1],
    ['image', 1],
  ])('unit %j scales by %d', (unit, scale) => {
    expect(unitScale(unit)).toBe(scale);
  });

  it('prices per item, case-sensitively', () => {
    const image = card(0.04, 'image');
    expect(perItemPrice(image, 1)).toBe(0.04);
    close(estimateCost(image, 3), 0.12);
    expect(perItemPrice(card(0.04, 'Image'), 1)).toBeNull();
    expect(perItemPrice(card(0.04, 'video second'), 1)).toBeNull();
    expect(quickPrice(card(0.04, 'Image'), 'text-to-image')).toBeNull();
  });

  it('prices video tokens by pixels and length', () => {
    const video = card(1.2, '1M tokens', { category: 'text-to-video' });
    close(quickPrice(video, 'text-to-video'), 0.1296);
    close(timedPrice(video, 10, pixelsFor([field('resolution', 'enum')], '1080P')), 0.5832);
    expect(quickPrice(card(1.2, '1M tokens', { category: 'text-to-image' }), 'text-to-image')).toBeNull();
  });

  it('prices time per second or minute against the capability’s default length', () => {
    close(quickPrice(card(0.1, 'second'), 'music'), 3);
    close(quickPrice(card(0.1, 'minute'), 'music'), 0.05);
    close(quickPrice(card(0.1, 'seconds'), 'describe'), 0.5);
    expect(timedPrice(card(0.1, 'second'), -1)).toBeNull();
  });

  it('prices characters on a script or on 100 characters', () => {
    const voice = card(30, '1M characters');
    close(quickPrice(voice, 'text-to-speech'), 0.003);
    close(characterPrice(voice, '[calm] Hello there'), 30e-6 * 11);
    expect(characterPrice(voice, '[calm]  ')).toBeNull();
    expect(scriptLength(' [whisper]  héllo 👋 ')).toBe(7);
    expect(isMeteredPrice(voice)).toBe(true);
  });

  it('is free on the device and unknown without a price', () => {
    expect(quickPrice({ ...emptyModelCard(), provider: 'local' }, 'trim-video')).toBe(0);
    expect(quickPrice(card(null, null), 'music')).toBeNull();
    expect(estimateCost(card(null, null))).toBeNull();
  });

  it('uses the agent’s estimate for metered cards only', () => {
    close(estimateCost(card(0.1, 'second', { est_usd: 0.8 }), 2), 1.6);
    expect(estimateCost(card(0.1, 'credits', { est_usd: 0.8 }))).toBeNull();
  });

  it('reads pixels from the resolution field, else 720p', () => {
    const fields = [field('image_url', 'media'), field('video_resolution', 'enum', { default: '480p' })];
    expect(pixelsFor(fields)).toBe(409920);
    expect(pixelsFor(fields, '4K')).toBe(8294400);
    expect(pixelsFor(fields, 'ultra')).toBe(921600);
    expect(pixelsFor([])).toBe(921600);
  });

  it('finds count and price fields', () => {
    const fields = [field('n', 'text'), field('NUM_IMAGES', 'integer'), field('duration', 'enum'), field('fps', 'media')];
    expect(countField(fields)?.name).toBe('NUM_IMAGES');
    expect(fields.map((f) => isPriceField(f, fields))).toEqual([true, true, true, false]);
  });
});

describe('counts and lengths in a request', () => {
  it.each([
    ['Make 3 different versions of the logo', 3],
    ['make twelve different options', 1],
    ['make 12 different options', 8],
    ['MAKE  two  different  variations', 2],
    ['make 0 different options', 1],
    ['make 3 different versionsx', 1],
    ['three versions', 1],
  ])('requestedCount(%j) is %d', (text, count) => {
    expect(requestedCount(text)).toBe(count);
  });

  it.each([
    ['a 2-minute song', 120],
    ['half a minute', 30],
    ['about 0 seconds', null],
    ['a minute and 30 seconds', 90],
    ['2.5 secs', 2.5],
    ['ten seconds', 10],
    ['a song', null],
    ['5 minutemen', null],
  ])('secondsInRequest(%j) is %j', (text, seconds) => {
    expect(secondsInRequest(text)).toBe(seconds);
  });

  it.each([
    [59.6, '1 min'],
    [150, '2 min 30 s'],
    [75, '1 min 15 s'],
    [45.2, '45 s'],
    [120, '2 min'],
    [5, '5 s'],
    [60, '1 min'],
    [95.4, '1 min 35 s'],
  ])('durationText(%d) is %j', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});

describe('length fields', () => {
  it('reads and writes milliseconds and options', () => {
    const ms = field('music_length_ms', 'integer', { minimum: 10000, maximum: 300000 });
    expect(fieldSeconds(ms, 45000)).toBe(45);
    expect(fieldValueFor(ms, 2.0004)).toBe(10000);
    expect(fieldValueFor(ms, 61.2345)).toBe(61235);
    const options = field('duration', 'enum', { enum_values: ['auto', '5s', '10', '15'] });
    expect(fieldValueFor(options, 8)).toBe('10');
    expect(fieldValueFor(options, 7.5)).toBe('5s');
    expect(fieldValueFor(field('duration', 'enum', { enum_values: ['auto'] }), 5)).toBeNull();
    expect(fieldValueFor(field('duration', 'text'), 5)).toBeNull();
    expect(fieldValueFor(field('duration', 'number', { maximum: 4 }), 5.5)).toBe(4);
    expect(fieldSeconds(ms, 'Infinity')).toBeNull();
    expect(fieldSeconds(ms, true)).toBeNull();
  });

  it.each([
    ['music, no length asked', 'music', '', undefined, { seconds: 30, value: 30, source: 'default' }],
    ['music, 90 s asked', 'music', 'a 90 second track', undefined, { seconds: 90, value: 90, source: 'request' }],
    ['music, the user set 120', 'music', 'a 90 second track', 120, { seconds: 120, source: 'model' }],
    ['a video keeps the model default', 'text-to-video', '', undefined, { seconds: 60, source: 'model' }],
    ['not a timed capability', 'text-to-speech', 'a 90 second read', undefined, { seconds: 60, source: 'model' }],
  ])('%s', (_, capability, request, current, expected) => {
    const fields = [field('duration', 'integer', { default: 60, maximum: 180 })];
    const answer = resolveDuration(fields, capability, request, current);
    expect(answer).toMatchObject(expected);
    expect(answer.field?.name).toBe('duration');
    if (!('value' in expected)) expect(answer).not.toHaveProperty('value');
  });

  it('picks the closest option for a requested length', () => {
    const fields = [field('duration', 'enum', { enum_values: ['5', '10'], default: '5' })];
    expect(resolveDuration(fields, 'text-to-video', 'make it 8 seconds')).toMatchObject({ seconds: 10, value: '10', source: 'request' });
  });

  it('falls back without a length field', () => {
    expect(resolveDuration([], 'music', 'a 2-minute song')).toEqual({ seconds: 120, field: null, source: 'request' });
    expect(resolveDuration([], 'sound-effects', '')).toEqual({ seconds: 5, field: null, source: 'default' });
    expect(resolveDuration([], 'describe', '10 seconds')).toEqual({ seconds: null, field: null, source: 'unknown' });
  });

  it('uses the capability default when the field has none', () => {
    const fields = [field('seconds', 'enum', { enum_values: ['4', '8'] })];
    expect(resolveDuration(fields, 'image-to-video', '')).toMatchObject({ seconds: 4, value: '4', source: 'default' });
    const text = [field('duration', 'text')];
    expect(resolveDuration(text, 'image-to-video', '')).toMatchObject({ seconds: 5, source: 'default' });
    expect(resolveDuration(text, 'image-edit', '')).toMatchObject({ seconds: null, source: 'unknown' });
  });
});
