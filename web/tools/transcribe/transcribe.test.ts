// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../../bridge/platformAdapter';
import type { Node } from '../../bridge/records';
import { providerTestBed } from '../../providers/testing/providerTestBed';
import { hear, transcribeVoice, transcribeWords, voiceProvider } from '.';
import { elevenLabsWords, whisperWords } from './words';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform, { service: true });
beforeEach(async () => {
  bed.testClock();
  // Credits are off unless a test turns them on.
  await bed.service.setState({ credits: { enabled: false } });
});

const recording = () => new Blob([new Uint8Array([82, 73, 70, 70, 1, 2, 3, 4])], { type: 'audio/webm' });
const SPOKEN = [
  { start: 0.1, end: 0.5, text: 'Hello' },
  { start: 0.6, end: 0.9, text: 'there' },
  { start: 1.2, end: 1.6, text: 'friend.' },
];

const connect = (...providers: string[]) => {
  for (const provider of providers) bed.keys.set(provider, `${provider}-key`);
};
const providersAsked = async () => (await bed.fakes.requests()).map((request) => request.provider);
const hostsAsked = async () => [...new Set((await bed.fakes.requests()).map((request) => request.host))];

describe('transcribeVoice', () => {
  it('sends the recording to OpenAI only, even when OpenAI fails', async () => {
    connect('openai', 'elevenlabs');
    expect(await voiceProvider()).toBe('openai');
    expect(await transcribeVoice(recording())).toBe('Hello there friend.');
    const [request] = await bed.fakes.requests();
    expect(request).toMatchObject({ provider: 'openai', path: '/v1/audio/transcriptions' });
    expect(request!.body).toContain('gpt-4o-mini-transcribe');

    await bed.fakes.clearRequests();
    await bed.fakes.queue({ path: '/v1/audio/transcriptions', status: 401, body: { error: { message: 'bad key' } } });
    await expect(transcribeVoice(recording())).rejects.toThrow(/OpenAI/);
    expect(await providersAsked()).toEqual(['openai']);
  });

  it('runs fal-ai/wizper on the own fal key first', async () => {
    connect('fal', 'openai');
    await bed.fakes.setState({ fal: { results: { 'fal-ai/wizper': { text: ' Hi there. ', chunks: [] } } } });
    expect(await transcribeVoice(recording(), 'note.webm')).toBe('Hi there.');
    const requests = await bed.fakes.requests();
    expect(new Set(requests.map((r) => r.provider))).toEqual(new Set(['fal']));
    const submit = requests.find((r) => r.host === 'queue.fal.run' && r.method === 'POST')!;
    expect(submit.path).toBe('/fal-ai/wizper');
    expect(JSON.parse(submit.body)).toEqual({ audio_url: expect.stringMatching(/^https:\/\//), task: 'transcribe' });
  });

  it('answers ElevenLabs when it is the only one, and fails on a blank transcript', async () => {
    connect('elevenlabs');
    expect(await transcribeVoice(recording())).toBe('Hello there friend.');
    bed.keys.set('fal', 'fal-key');
    await bed.fakes.setState({ fal: { results: { 'fal-ai/wizper': { text: '  ', chunks: [] } } } });
    await expect(transcribeVoice(recording())).rejects.toThrow("I couldn't hear any words in that.");
  });

  it('reports the missing provider with credits only, and asks nobody', async () => {
    await bed.service.setState({ credits: { enabled: true, balance: 500, daily_limit: 100, daily_left: 80, run_max: 200 } });
    expect(await voiceProvider()).toBeNull();
    await expect(transcribeVoice(recording())).rejects.toThrow('Connect fal, OpenAI or ElevenLabs to use the microphone here.');
    expect(await bed.fakes.requests()).toEqual([]);
  });
});

describe('transcribeWords', () => {
  it('moves past a provider that gives no timings and stops at the first that does', async () => {
    connect('deepgram', 'assemblyai', 'openai');
    await bed.fakes.queue({
      path: '/v1/listen',
      body: { metadata: {}, results: { channels: [{ alternatives: [{ transcript: 'Hello there friend.', words: [] }] }] } },
    });
    expect(await transcribeWords(recording())).toEqual(SPOKEN);
    const asked = await providersAsked();
    expect(asked[0]).toBe('deepgram');
    expect(new Set(asked.slice(1))).toEqual(new Set(['assemblyai']));
  });

  it('moves past a failing provider', async () => {
    connect('cartesia', 'openai');
    await bed.fakes.queue({ path: '/stt', status: 500, body: { error: 'down' } });
    expect(await transcribeWords(recording())).toEqual(SPOKEN);
    expect(await providersAsked()).toEqual(['cartesia', 'openai']);
  });

  it('ends at once with the abort when stopped during Deepgram', async () => {
    connect('deepgram', 'assemblyai', 'elevenlabs');
    await bed.fakes.queue({ path: '/v1/listen', delayMs: 120_000, body: {} });
    const stop = new AbortController();
    const words = transcribeWords(recording(), 'speech.mp3', stop.signal);
    while (!(await providersAsked()).includes('deepgram')) await new Promise((r) => setTimeout(r, 10));
    stop.abort();
    await expect(words).rejects.toMatchObject({ name: 'AbortError' });
    expect(await providersAsked()).toEqual(['deepgram']);
  });

  it('keeps only ElevenLabs words of type word with an end after the start', async () => {
    connect('elevenlabs');
    expect(await transcribeWords(recording())).toEqual(SPOKEN);
    expect(
      elevenLabsWords({
        words: [
          { type: 'word', text: ' a ', start: 0, end: 1 },
          { type: 'spacing', text: ' ', start: 1, end: 1.1 },
          { type: 'audio_event', text: '(laughs)', start: 1, end: 2 },
          { type: 'word', text: 'b', start: 2, end: 2 },
          { type: 'word', text: '', start: 3, end: 4 },
          { type: 'word', text: 'c', start: 'x', end: 4 },
        ],
      }),
    ).toEqual([{ start: 0, end: 1, text: 'a' }]);
  });

  it('reaches fal-ai/whisper through the credits service with credits only', async () => {
    await bed.service.setState({ credits: { enabled: true, balance: 500, daily_limit: 100, daily_left: 80, run_max: 200 } });
    expect(await transcribeWords(recording())).toBeNull();
    const runs = await bed.service.requestsTo('managed/run');
    expect(runs).toHaveLength(1);
    expect(JSON.parse(runs[0]!.body)).toMatchObject({ endpoint_id: 'fal-ai/whisper', input: { task: 'transcribe', chunk_level: 'word' } });
    // The stand-in key never travels to a provider as a key header.
    for (const request of await bed.fakes.requests()) expect(JSON.stringify(request.headers)).not.toContain('uwtfq-xwmezio');
  });

  it('reads whisper chunks on the own fal key, dropping those without a timestamp pair', async () => {
    connect('fal');
    const chunks = [
      { text: ' one ', timestamp: [0, 0.4] },
      { text: 'two', timestamp: [0.5] },
      { text: 'three' },
      { text: 'four', timestamp: [1, null] },
      { text: 'five', timestamp: [1.2, 1.5] },
    ];
    await bed.fakes.setState({ fal: { results: { 'fal-ai/whisper': { text: 'one two', chunks } } } });
    expect(await transcribeWords(recording())).toEqual([
      { start: 0, end: 0.4, text: 'one' },
      { start: 1.2, end: 1.5, text: 'five' },
    ]);
    expect(whisperWords({ chunks: 'none' })).toEqual([]);
  });

  it('answers null without any transcriber', async () => {
    expect(await transcribeWords(recording())).toBeNull();
    expect(await hostsAsked()).toEqual([]);
  });
});

describe('hear', () => {
  const node = (output_path: string | null) => ({ id: 'n', output_path, output_kind: 'audio', status: 'done' }) as Node;

  it('is null without a stored file or a voice provider, and null when the transcription fails', async () => {
    expect(await hear(node(null))).toBeNull();
    const dataUrl = `data:audio/wav;base64,${Buffer.from('RIFFfake').toString('base64')}`;
    expect(await hear(node(dataUrl))).toBeNull();
    connect('openai');
    expect(await hear(node(dataUrl))).toBe('Hello there friend.');
    await bed.fakes.queue({ path: '/v1/audio/transcriptions', status: 500, body: {} });
    expect(await hear(node(dataUrl))).toBeNull();
  });
});
