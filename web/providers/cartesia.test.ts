// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, DEFAULT_VOICE_ID, friendlyError, resolveVoice, run, speechBody, voiceOptions, voices, type CartesiaVoice } from './cartesia';
import { adapterFor } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

let keyCount = 0;
/** A key of its own per test: the voice lists are kept per key for the page's life. */
const freshKey = () => `sk_car_${(keyCount += 1)}`;
const WAV = `data:audio/wav;base64,${Buffer.from('RIFFfake').toString('base64')}`;
const nothing = () => undefined;
const NARRATOR_2 = '22222222-2222-4222-8222-222222222222';

describe('voices', () => {
  it('lists owned voices first and English shared ones, each once, without asking by language', async () => {
    const list = await voices(freshKey());
    expect(list.map((v) => [v.name, v.owned])).toEqual([
      ['Narrator', true],
      ['Narrator', true],
      ['Katie', false],
      ['Ronald', false],
    ]);
    const queries = (await bed.fakes.requests()).map((r) => r.query);
    expect(queries).toEqual(expect.arrayContaining([{ limit: '100', is_owner: 'true' }, { limit: '100' }]));
  });

  it('labels twins and resolves labels, names and ids', () => {
    const list: CartesiaVoice[] = [
      { id: 'a', name: 'Narrator', owned: true },
      { id: 'b', name: 'Narrator', owned: true },
      { id: 'c', name: 'Katie', owned: false },
    ];
    expect(voiceOptions(list)).toEqual([
      ['Narrator · Yours', 'a'],
      ['Narrator · Yours (2)', 'b'],
      ['Katie', 'c'],
    ]);
    expect(resolveVoice('Narrator · Yours (2)', list)).toBe('b');
    expect(resolveVoice('narrator · yours', list)).toBe('a');
    expect(resolveVoice('Nobody', list)).toBeNull();
    expect(resolveVoice(DEFAULT_VOICE_ID.toUpperCase(), [])).toBe(DEFAULT_VOICE_ID.toUpperCase());
  });

  it('shares one list per key for ten minutes and asks again after a failure', async () => {
    const testClock = bed.testClock();
    const key = freshKey();
    await Promise.all([voices(key), voices(key)]);
    testClock.advance(599_999);
    await voices(key);
    expect(await bed.fakes.requests()).toHaveLength(2);
    testClock.advance(1);
    await bed.fakes.queue({ path: '/voices?limit=100&is_owner=true', status: 500, body: {} });
    await expect(voices(key)).rejects.toThrow('Cartesia had a problem (500). Try again shortly.');
    expect(await voices(key)).toHaveLength(4);
  });

  it('counts a failed shared page as empty', async () => {
    await bed.fakes.queue({ path: '/voices?limit=100', status: 500, body: {} });
    expect((await voices(freshKey())).map((v) => v.owned)).toEqual([true, true]);
  });

  it('gives the registry fields the key voice list, and an empty one when it fails', async () => {
    const entry = adapterFor('cartesia')!;
    expect(entry.voiceRank).toBe(820);
    const [, voice] = await entry.fields('cartesia/sonic', freshKey());
    expect(voice).toMatchObject({ kind: 'enum', default: 'Narrator · Yours' });
    const [, plain] = await entry.fields('cartesia/sonic', 'refused-key');
    expect(plain).toMatchObject({ kind: 'text', default: DEFAULT_VOICE_ID });
  });
});

describe('speechBody', () => {
  it.each([
    [{ speed: 0.2 }, { speed: 0.6 }],
    [{ speed: 1, emotion: 'SAD' }, { emotion: 'sad' }],
  ])('%j', (input, config) => {
    expect(speechBody(input, 'Hi', 'v')).toEqual({
      model_id: 'sonic-3.6',
      transcript: 'Hi',
      voice: { id: 'v' },
      output_format: { container: 'mp3', sample_rate: 44100, bit_rate: 128000 },
      generation_config: config,
    });
  });

  it('sends no generation_config without speed and emotion, and refuses unknown emotions', () => {
    expect(speechBody({ language: 'de' }, 'Hi', 'v')).not.toHaveProperty('generation_config');
    expect(() => speechBody({ emotion: 'joyful' }, 'Hi', 'v')).toThrow('Cartesia has no emotion "joyful". Pick one in Adjust.');
  });
});

it.each([
  [401, {}, 'Cartesia turned down your API key. Replace it under Providers.'],
  [400, { message: 'Monthly quota used' }, 'Your Cartesia account is out of credits.'],
  [403, {}, 'Your Cartesia key may not use text to speech. Check the key at play.cartesia.ai/keys.'],
  [404, { error: { message: 'Voice not found' } }, 'Cartesia could not find that voice. Pick another one in Adjust.'],
  [404, { error: 'Model missing' }, 'Cartesia text to speech failed (404): Model missing.'],
  [429, {}, "Cartesia is busy: your plan's limit of requests at once was reached. Try again in a moment."],
  [422, { message: 'Bad transcript' }, 'Cartesia could not run text to speech: Bad transcript'],
  [502, {}, 'Cartesia had a problem (502). Try again shortly.'],
])('friendlyError %i %j', (status, body, sentence) => expect(friendlyError(status, body, 'text to speech').startsWith(sentence)).toBe(true));

it('checkKey sends Bearer and the version, refusing 401', async () => {
  await checkKey(freshKey());
  expect((await bed.fakes.requests())[0]!.headers).toMatchObject({ 'cartesia-version': '2026-08-14' });
  await expect(checkKey('refused-key')).rejects.toThrow('Cartesia did not accept that key. Copy it again from play.cartesia.ai/keys.');
});

describe('run', () => {
  it('finds a voice by its label when the language query is refused, and speaks 5001 units in two parts', async () => {
    const statuses: string[] = [];
    const script = `${'a'.repeat(3000)}. ${'b'.repeat(1999)}`;
    expect(script.length).toBe(5001);
    const result = await run(freshKey(), 'cartesia/sonic', { text: script, voice: 'Narrator · Yours (2)' }, (s) => statuses.push(s));
    expect(result.raw).toEqual({ tool: 'cartesia/sonic', parts: 2, voice: NARRATOR_2 });
    expect(statuses).toEqual(['running', 'speaking part 1 of 2', 'speaking part 2 of 2']);
    expect(result.outputs[0]).toMatchObject({ kind: 'audio', content_type: 'audio/mpeg', field: 'audio' });
  });

  it('uses the default voice without reading the list, and fails a name the library lacks', async () => {
    await run(freshKey(), 'cartesia/sonic', { text: 'Hi.' }, nothing);
    expect((await bed.fakes.requests()).map((r) => r.pathname)).toEqual(['/tts/bytes']);
    await expect(run(freshKey(), 'cartesia/sonic', { text: 'Hi.', voice: 'Bob' }, nothing)).rejects.toThrow(
      'Cartesia has no voice called "Bob" in your library. Pick one in Adjust.',
    );
  });

  it('transcribes in English by default with word timings', async () => {
    const result = await run(freshKey(), 'cartesia/ink', { file: WAV, language: 'en-GB' }, nothing);
    expect(result.text).toBe('Hello there friend.');
    expect((result.raw as { timings: unknown[] }).timings).toHaveLength(3);
    const [request] = await bed.fakes.requests();
    expect(request!.body).toMatch(/name="language"\r\n\r\nen\r\n/);
    expect(request!.body).toContain('filename="audio.wav"');
    const plain = await run(freshKey(), 'cartesia/ink', { file: WAV, timestamps: false }, nothing);
    expect(plain.raw).not.toHaveProperty('timings');
    expect((await bed.fakes.requests())[1]!.body).not.toContain('timestamp_granularities');
  });
});
