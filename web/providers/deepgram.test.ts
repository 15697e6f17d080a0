// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, friendlyError, listenQuery, run, transcriptText, VOICES } from './deepgram';
import { adapterFor } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'dg-test';
const WAV = `data:audio/wav;base64,${Buffer.from('RIFFfake').toString('base64')}`;
const nothing = () => undefined;

it('lists 91 voices, thalia once and first, uzume last', () => {
  expect(VOICES).toHaveLength(91);
  expect(VOICES[0]).toBe('aura-2-thalia-en');
  expect(VOICES.filter((v) => v.includes('thalia'))).toHaveLength(1);
  expect(VOICES).toContain('aura-2-perseo-it');
  expect(VOICES.at(-1)).toBe('aura-2-uzume-ja');
  expect(adapterFor('deepgram')?.voiceRank).toBe(860);
});

describe('listenQuery', () => {
  it.each([
    [{ language: 'es' }, 'model=nova-3&smart_format=true&punctuate=true&language=es'],
    [{}, 'model=nova-3&smart_format=true&punctuate=true&detect_language=true'],
    [
      { speakers: true, model: 'NOVA-3-MEDICAL' },
      'model=nova-3-medical&smart_format=true&punctuate=true&detect_language=true&diarize_model=latest&utterances=true',
    ],
  ])('%j', (input, query) => expect(listenQuery(input)).toBe(query));
});

it('joins utterances of one speaker', () => {
  const reply = {
    results: {
      utterances: [
        { speaker: 0, transcript: 'a' },
        { speaker: 0, transcript: ' b ' },
        { speaker: 1, transcript: 'c' },
      ],
    },
  };
  expect(transcriptText(reply)).toBe('Speaker 1: a b\nSpeaker 2: c');
});

it.each([
  [401, {}, 'Deepgram turned down your API key. Replace it under Providers.'],
  [400, { err_msg: 'Insufficient balance' }, 'Your Deepgram account is out of credit. Add credit at console.deepgram.com, then try again.'],
  [403, {}, 'Your Deepgram key may not use transcription. Give it Member access or higher in the Deepgram console.'],
  [413, {}, 'That recording is too large for Deepgram. Trim it or use a shorter clip.'],
  [429, {}, "Deepgram is busy: your account's rate limit was reached. Try again in a moment."],
  [400, { reason: 'Bad audio' }, 'Deepgram could not run transcription: Bad audio'],
  [503, {}, 'Deepgram had a problem (503). Try again shortly.'],
  [404, 'Nope', 'Deepgram answered unexpectedly (404 Not Found). Try again in a moment.'],
  [404, {}, 'Deepgram transcription failed (404).'],
])('friendlyError %i %j', (status, body, sentence) => expect(friendlyError(status, body, 'transcription')).toBe(sentence));

describe('checkKey', () => {
  it('passes the empty recording refusal and refuses 401 and 403 only', async () => {
    await checkKey(KEY);
    const [request] = await bed.fakes.requests();
    expect(request).toMatchObject({
      method: 'POST',
      path: '/v1/listen?model=nova-3',
      size: 0,
      headers: { authorization: `Token ${KEY}`, 'content-type': 'audio/wav' },
    });
    await bed.fakes.queue({ path: '/v1/listen', status: 403, body: {} });
    await expect(checkKey(KEY)).rejects.toThrow('Deepgram did not accept that key. Copy it again from console.deepgram.com (API Keys).');
    await expect(checkKey('refused-key')).rejects.toThrow('Deepgram did not accept that key.');
  });
});

describe('run', () => {
  it('transcribes with word timings in seconds, keeping only metadata and timings', async () => {
    const result = await run(KEY, 'deepgram/nova', { file: WAV, timestamps: false }, nothing);
    expect(result.text).toBe('Hello there friend.');
    expect(result.raw).toEqual({
      metadata: { request_id: 'fake-request', duration: 1.7 },
      timings: [
        { start: 0.1, end: 0.5, text: 'Hello' },
        { start: 0.6, end: 0.9, text: 'there' },
        { start: 1.2, end: 1.6, text: 'friend.' },
      ],
    });
    const [request] = await bed.fakes.requests();
    expect(request!.headers['content-type']).toBe('audio/wav');
  });

  it('keeps a reply without words whole, and fails an unknown model after reading the file', async () => {
    const body = { results: { channels: [{ alternatives: [{ transcript: 'Hi' }] }] } };
    await bed.fakes.queue({ path: '/v1/listen', body });
    expect((await run(KEY, 'deepgram/nova', { audio: WAV }, nothing)).raw).toEqual(body);
    await expect(run(KEY, 'deepgram/nova', { file: WAV, model: 'nova-9' }, nothing)).rejects.toThrow(
      'Deepgram has no transcription model "nova-9". Pick one in Adjust.',
    );
    await expect(run(KEY, 'deepgram/nova', {}, nothing)).rejects.toThrow('The audio is empty.');
  });

  it('speaks 1901 code units in two parts joined in order', async () => {
    const statuses: string[] = [];
    const script = `${'a'.repeat(1000)}. ${'b'.repeat(899)}`;
    expect(script.length).toBe(1901);
    const result = await run(KEY, 'deepgram/aura', { text: script, voice: 'luna', speed: 2 }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'speaking part 1 of 2', 'speaking part 2 of 2']);
    const speech = await bed.fakes.requests();
    expect(speech.map((r) => r.path)).toEqual(Array(2).fill('/v1/speak?model=aura-2-luna-en&encoding=mp3&speed=1.5'));
    expect(result.raw).toEqual({ tool: 'deepgram/aura', parts: 2 });
    const bytes = Buffer.from(await (await readReference(result.outputs[0]!.url)).arrayBuffer()).toString('latin1');
    expect(bytes.indexOf('part-1')).toBeLessThan(bytes.indexOf('part-2'));
  });

  it.each([
    [{ voice: 'AURA-2-LUNA-EN' }, 'aura-2-luna-en'],
    [{ speed: 1 }, 'aura-2-thalia-en'],
  ])('chooses voice %j', async (input, model) => {
    await run(KEY, 'deepgram/aura', { text: 'Hi.', ...input }, nothing);
    expect((await bed.fakes.requests())[0]!.query).toEqual({ model, encoding: 'mp3' });
  });

  it('refuses sirio, which exists only in Spanish', async () => {
    await expect(run(KEY, 'deepgram/aura', { text: 'Hi', voice: 'sirio' }, nothing)).rejects.toThrow('Deepgram has no voice "sirio". Pick one in Adjust.');
    expect(await bed.fakes.requests()).toEqual([]);
  });
});
