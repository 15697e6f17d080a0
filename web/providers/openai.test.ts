// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, friendlyError, imageSettings, run, speechBody, speechParts } from './openai';
import { adapterFor } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'sk-test';
const WAV = `data:audio/wav;base64,${Buffer.from('RIFFfakeaudio').toString('base64')}`;
const nothing = () => undefined;

describe('speechParts', () => {
  it('keeps 4096 code units whole and cuts 4097 at sentence ends', () => {
    const sentence = 'Word word word word. ';
    const exact = 'x'.repeat(4096);
    expect(speechParts(exact)).toEqual([exact]);
    const long = sentence.repeat(196).slice(0, 4097 - 1) + 'y';
    expect(long.length).toBe(4097);
    const parts = speechParts(long);
    expect(parts.length).toBeGreaterThanOrEqual(2);
    expect(parts.every((part) => part.length <= 4096)).toBe(true);
    expect(parts[0]!.endsWith('.')).toBe(true);
  });

  it('gives nothing for a blank script and cuts an over-long word at its limit', () => {
    expect(speechParts('   \n ')).toEqual([]);
    expect(speechParts(`${'a'.repeat(12)} bb cc`, 10)).toEqual(['a'.repeat(10), 'bb cc']);
    expect(speechParts('one two three four. five six', 9)).toEqual(['one two', 'three', 'four.', 'five six']);
  });

  it('never splits a surrogate pair when it cuts a word', () => {
    const word = `${'a'.repeat(9)}😀${'b'.repeat(5)}`;
    const [first] = speechParts(`${word} end`, 10);
    expect(first).toBe('a'.repeat(9));
  });
});

describe('request bodies', () => {
  it.each([
    [
      { voice: 'Marin', model: 'tts-1' },
      { model: 'tts-1', voice: 'coral' },
    ],
    [{ voice: 'ballad' }, { model: 'gpt-4o-mini-tts', voice: 'ballad' }],
    [{ speed: 9 }, { speed: 4 }],
    [{ speed: '1.5' }, { speed: 1.5 }],
    [
      { instructions: 'calm', model: 'tts-1-hd' },
      { model: 'tts-1-hd', voice: 'coral' },
    ],
  ])('speech %j', (input, expected) => {
    const body = speechBody(input, 'Hi');
    expect(body).toMatchObject({ input: 'Hi', response_format: 'mp3', ...expected });
    if (!('speed' in expected)) expect(body).not.toHaveProperty('speed');
    if ('instructions' in input) expect(body).not.toHaveProperty('instructions');
  });

  it('refuses voices and models outside its lists', () => {
    expect(() => speechBody({ voice: 'Robot' }, 'x')).toThrow('OpenAI has no voice called "robot". Pick one in Adjust.');
    expect(() => speechBody({ model: 'tts-2' }, 'x')).toThrow('OpenAI has no speech model called tts-2. Pick one in Adjust.');
  });

  it.each([
    [{ aspect_ratio: '16:9' }, { size: '1536x1024' }],
    [{ aspect_ratio: '9:16' }, { size: '1024x1536' }],
    [{ aspect_ratio: '1:1' }, { size: '1024x1024' }],
    [{ aspect_ratio: 'wide' }, { size: 'auto' }],
    [{ background: 'transparent' }, { background: 'transparent', output_format: 'png' }],
    [{ background: 'auto', quality: 'HIGH' }, { quality: 'high' }],
  ])('image settings %j', (input, expected) => {
    const settings = imageSettings({ prompt: 'a cat', ...input });
    expect(settings).toMatchObject({ model: 'gpt-image-2.5-flare', prompt: 'a cat', ...expected });
    if (!('background' in expected)) expect(settings).not.toHaveProperty('background');
  });
});

describe('friendlyError', () => {
  it.each([
    [401, {}, 'OpenAI turned down your API key. Replace it under Providers.'],
    [429, { error: { code: 'insufficient_quota', message: 'x' } }, 'Your OpenAI account is out of credit.'],
    [502, { error: { message: 'You exceeded your quota' } }, 'Your OpenAI account is out of credit.'],
    [403, {}, 'Your OpenAI key may not use the image. Set its Model capabilities permission'],
    [400, { error: { code: 'moderation_blocked', message: 'no' } }, "OpenAI's safety system blocked this image request."],
    [413, '', 'That recording is too large for OpenAI (25 MB at most).'],
    [429, {}, "OpenAI is busy: your account's rate limit was reached."],
    [404, { error: { message: 'No such model' } }, 'OpenAI could not run the image: No such model'],
    [502, {}, 'OpenAI had a problem (502). Try again shortly.'],
    [409, { error: { message: 'Conflict' } }, 'OpenAI the image failed (409): Conflict'],
    [409, '', 'OpenAI answered unexpectedly (409 Conflict). Try again in a moment.'],
    [409, '<!DOCTYPE html><html>proxy</html>', 'OpenAI answered unexpectedly (409 Conflict). Try again in a moment.'],
  ])('%i %j', (status, body, sentence) => {
    const text = friendlyError(status, body, 'the image');
    expect(text.startsWith(sentence)).toBe(true);
    if (status === 409) expect(text).toBe(sentence);
  });
});

describe('checkKey', () => {
  it('asks for one model with the Bearer key; 403 passes, 401 refuses', async () => {
    await checkKey(KEY);
    const [request] = await bed.fakes.requests();
    expect(request).toMatchObject({ method: 'GET', path: '/v1/models?limit=1', headers: { authorization: `Bearer ${KEY}` } });
    await bed.fakes.queue({ path: '/v1/models', status: 403, body: { error: { message: 'restricted' } } });
    await checkKey(KEY);
    await bed.fakes.queue({ path: '/v1/models', status: 401, body: {} });
    await expect(checkKey(KEY)).rejects.toThrow('OpenAI did not accept that key. Copy it again from platform.openai.com/api-keys.');
  });

  it('is the registry row with voiceRank 900', () => {
    expect(adapterFor('openai')).toMatchObject({ voiceRank: 900 });
  });
});

describe('run', () => {
  it('speaks a long script in parts joined in order', async () => {
    const statuses: string[] = [];
    const script = `${'Sentence one is here. '.repeat(190)}${'Sentence two is here. '.repeat(10)}`;
    const result = await run(KEY, 'openai/text-to-speech', { input: script, voice: 'cedar' }, (s) => statuses.push(s));
    const speech = (await bed.fakes.requests()).filter((r) => r.path === '/v1/audio/speech');
    expect(speech).toHaveLength(2);
    expect(statuses).toEqual(['running', 'speaking part 1 of 2', 'speaking part 2 of 2']);
    expect(result.raw).toEqual({ tool: 'openai/text-to-speech', parts: 2 });
    expect(result.outputs[0]).toMatchObject({ kind: 'audio', content_type: 'audio/mpeg', field: 'audio' });
    const bytes = Buffer.from(await (await readReference(result.outputs[0]!.url)).arrayBuffer());
    expect(bytes.toString('latin1')).toMatch(/part-1[\s\S]*part-2$/);
    expect(result.outputs[0]!.url).toMatch(/-[0-9a-f]{16}\.mp3$/);
  });

  it('drops the spoken parts when a later part is refused, and fails a blank script first', async () => {
    await bed.fakes.queue({ path: '/v1/audio/speech', status: 200, fixture: 'mp3' });
    await bed.fakes.queue({ path: '/v1/audio/speech', status: 400, body: { error: { message: 'Bad part' } } });
    const script = 'Sentence. '.repeat(500);
    await expect(run(KEY, 'openai/text-to-speech', { input: script }, nothing)).rejects.toThrow('OpenAI could not run text to speech: Bad part');
    await expect(run(KEY, 'openai/text-to-speech', { input: '  ' }, nothing)).rejects.toThrow('The script is empty.');
    await expect(run(KEY, 'openai/nope', {}, nothing)).rejects.toThrow('unknown OpenAI tool openai/nope');
  });

  it('transcribes with whisper word timings when timestamps are asked for', async () => {
    const result = await run(KEY, 'openai/transcribe', { file: WAV, model: 'gpt-transcribe', timestamps: true, language: 'EN-us' }, nothing);
    expect(result.text).toBe('Hello there friend.');
    expect((result.raw as { timings: unknown }).timings).toEqual([
      { start: 0.1, end: 0.5, text: 'Hello' },
      { start: 0.6, end: 0.9, text: 'there' },
      { start: 1.2, end: 1.6, text: 'friend.' },
    ]);
    const [request] = await bed.fakes.requests();
    expect(request!.body).toContain('whisper-1');
    expect(request!.body).toMatch(/name="language"\r\n\r\nen\r\n/);
    expect(request!.body.match(/timestamp_granularities\[\]/g)).toHaveLength(2);
  });

  it('labels speakers of the diarize model and keeps plain transcripts without timings', async () => {
    const diarized = await run(KEY, 'openai/transcribe', { audio: WAV, model: 'gpt-4o-transcribe-diarize', prompt: 'x' }, nothing);
    expect(diarized.text).toBe('Speaker A: Hello there\nSpeaker B: friend.');
    expect((await bed.fakes.requests())[0]!.body).not.toContain('name="prompt"');
    const plain = await run(KEY, 'openai/transcribe', { file: WAV }, nothing);
    expect(plain.raw).toEqual({ text: 'Hello there friend.' });
  });

  it('makes and edits images, sending at most ten references', async () => {
    const made = await run(KEY, 'openai/image', { prompt: 'a cat' }, nothing);
    expect(made.outputs[0]).toMatchObject({ kind: 'image', content_type: 'image/png', field: 'image' });
    const png = `data:image/png;base64,${Buffer.from('png').toString('base64')}`;
    await run(KEY, 'openai/image-edit', { prompt: 'blue', image: Array(12).fill(png) }, nothing);
    const edit = (await bed.fakes.requests()).find((r) => r.path === '/v1/images/edits')!;
    expect(edit.body.match(/name="image\[\]"/g)).toHaveLength(10);
    await expect(run(KEY, 'openai/image-edit', { prompt: 'blue' }, nothing)).rejects.toThrow('Add the image to edit.');
  });
});
