// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, friendlyError, mediaBlocks, musicBody, run, speechBody, videoBody, wavFromPcm } from './google';
import { adapterFor } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'gk-test';
const PNG_DATA = 'data:image/png;base64,iVBORw0KGgo=';

describe('friendlyError', () => {
  it.each([
    [401, {}, 'Google turned down your Gemini API key. Replace it under Providers.'],
    [400, { error: { message: 'API key not valid. Please pass a valid API key.' } }, 'Google turned down your Gemini API key. Replace it under Providers.'],
    [
      403,
      {},
      "Your Gemini key may not use the video. Check the key's project has the Gemini API enabled and billing on (Veo and the newest models need the paid tier).",
    ],
    [
      400,
      { error: { status: 'RESOURCE_EXHAUSTED', message: 'quota' } },
      "Google's rate limit or quota for your key was reached. Wait a minute, or raise the limit in Google AI Studio.",
    ],
    [404, { error: { message: 'no such model' } }, 'Google could not find the model for the video: no such model. It may not be available to your key yet.'],
    [404, '', 'Google could not find the model for the video. It may not be available to your key yet.'],
    [400, { error: { message: ' bad prompt ' } }, 'Google could not run the video: bad prompt'],
    [503, '', 'Google had a problem (503). Try again shortly.'],
    [418, {}, 'Google answered unexpectedly (418). Try again in a moment.'],
    [418, 'teapot', 'Google answered unexpectedly (418). Try again in a moment.'],
    [409, { error: { message: 'Busy.  Another operation runs on this model. Try later.' } }, 'Google the video failed (409): Busy.'],
  ])('%i %j', (status, body, sentence) => {
    expect(friendlyError(status, body, 'the video')).toBe(sentence);
  });
});

describe('checkKey', () => {
  it.each([
    [200, { models: [] }, null],
    [200, {}, 'Google answered unexpectedly (200 OK). Try again in a moment.'],
    [403, { error: { message: 'Generative Language API has not been used in project 1.' } }, null],
    [403, { error: { message: 'Method does not allow unregistered callers (API key missing).' } }, 'refused'],
    [400, { error: { message: 'anything' } }, 'refused'],
    [401, {}, 'refused'],
    [500, {}, 'Google could not be reached (500 Internal Server Error). Check your connection, then try again.'],
  ])('%i %j', async (status, body, outcome) => {
    await bed.fakes.queue({ path: '/v1beta/models', status, body });
    const checked = checkKey(KEY);
    if (outcome === null) await expect(checked).resolves.toBeUndefined();
    else if (outcome === 'refused') await expect(checked).rejects.toThrow(/^Google did not accept that key\. Copy it again from https:\/\/\S+\.$/);
    else await expect(checked).rejects.toThrow(outcome);
    const [request] = await bed.fakes.requests();
    expect(request).toMatchObject({ path: '/v1beta/models?pageSize=1', headers: expect.objectContaining({ 'x-goog-api-key': KEY }) });
  });
});

describe('request bodies', () => {
  it.each([
    [{ duration: '5s' }, '720p', 4],
    [{ duration: '7' }, '720p', 6],
    [{ duration: '12' }, '720p', 8],
    [{ duration: '6' }, '720p', 6],
    [{ duration: 'soon' }, '720p', 8],
    [{ duration: 4 }, '720p', 8],
    [{ duration: '4', resolution: '1080p' }, '1080p', 8],
    [{ duration: '4', resolution: '4K', model: 'veo-3.1-lite-generate-preview' }, '1080p', 8],
    [{ duration: '4', resolution: '4k' }, '4k', 8],
  ])('Veo with %j sends %s for %s seconds', (values, resolution, length) => {
    const { body } = videoBody({ prompt: 'a fox', ...values }, null);
    expect(body.parameters).toEqual({ aspectRatio: '16:9', durationSeconds: length, resolution });
  });

  it('Veo refuses a square and an empty prompt without a picture', () => {
    expect(() => videoBody({ prompt: 'x', aspect_ratio: '1:1' }, null)).toThrow('Google has no aspect ratio for Veo (16:9 or 9:16) "1:1". Pick one in Adjust.');
    expect(() => videoBody({ prompt: '  ' }, null)).toThrow('The prompt is empty.');
    expect(videoBody({}, { mime: 'image/png', data: 'AA==' }).body.instances).toEqual([
      { prompt: '', image: { bytesBase64Encoded: 'AA==', mimeType: 'image/png' } },
    ]);
  });

  it.each([
    [
      { text: ' Hi. <laugh> ', style: 'warm and upbeat.' },
      { type: 'text', text: 'Hi. <laugh>', annotations: [{ type: 'speech_metadata', style: 'warm and upbeat.' }] },
    ],
    [
      { text: 'Hi.', style: '  ' },
      { type: 'text', text: 'Hi.' },
    ],
    [{ text: 'Hi.' }, { type: 'text', text: 'Hi.' }],
  ])('speech with %j sends the script as it is and the style beside it', (values, part) => {
    expect(speechBody(values).input).toEqual([{ type: 'user_input', content: [part] }]);
  });

  it.each([
    ['calm piano', true, 'calm piano. Instrumental only, no vocals.'],
    ['calm piano', 'true', 'calm piano. Instrumental only, no vocals.'],
    ['An INSTRUMENTAL piece', true, 'An INSTRUMENTAL piece'],
    ['drums, no vocals', true, 'drums, no vocals'],
    ['calm piano', false, 'calm piano'],
    ['calm piano', 'yes', 'calm piano'],
  ])('Lyria with %j and instrumental %j sends %j', (prompt, instrumental, sent) => {
    expect(musicBody({ prompt, instrumental })).toEqual({ model: 'lyria-3.5', input: sent, response_format: { type: 'audio' } });
  });
});

describe('answers', () => {
  it('finds each file once, never under input and no deeper than eight levels', () => {
    const answer = {
      input: [{ type: 'image', data: 'SECRET' }],
      output: { type: 'image', data: 'AAA', mime_type: 'image/png' },
      outputs: [{ type: 'image', data: 'AAA' }, { parts: [{ inlineData: { mimeType: 'audio/mpeg', data: 'BBB' } }] }],
      deep: [[[[[[[[{ type: 'image', data: 'DEEP' }]]]]]]]],
    };
    expect(mediaBlocks(answer)).toEqual([
      { type: 'image', data: 'AAA', mime: 'image/png' },
      { type: 'audio', data: 'BBB', mime: 'audio/mpeg' },
    ]);
  });

  it('wraps 16-bit PCM in a WAV header', () => {
    const wav = wavFromPcm(new Uint8Array(10), 16000);
    const view = new DataView(wav.buffer);
    expect(wav.length).toBe(54);
    expect(new TextDecoder().decode(wav.subarray(0, 4))).toBe('RIFF');
    expect([
      view.getUint32(4, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(34, true),
      view.getUint32(40, true),
    ]).toEqual([46, 1, 16000, 32000, 16, 10]);
  });
});

describe('run', () => {
  it('speaks a script: PCM at 24000 Hz becomes a WAV file of 44 + n bytes', async () => {
    bed.testClock();
    const statuses: string[] = [];
    const result = await run(KEY, 'google/tts', { text: 'Hello there.', style: 'warm' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'in progress']);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'audio', content_type: 'audio/wav', field: 'audio' })]);
    const wav = new Uint8Array(await (await readReference(result.outputs[0]!.url)).arrayBuffer());
    expect(wav.length).toBe(44 + 24000);
    expect(new DataView(wav.buffer).getUint32(24, true)).toBe(24000);
    const [start, poll] = await bed.fakes.requests();
    expect(JSON.parse(start!.body)).toEqual({
      model: 'gemini-3.8-flash-tts',
      input: [{ type: 'user_input', content: [{ type: 'text', text: 'Hello there.', annotations: [{ type: 'speech_metadata', style: 'warm' }] }] }],
      response_format: { type: 'audio', mime_type: 'audio/wav' },
      generation_config: { speech_config: [{ voice: 'Kore' }] },
    });
    expect(poll!.method).toBe('GET');
    expect(poll!.pathname).toMatch(/^\/v1beta\/interactions\/v1_/);
  });

  it('does not poll an interaction whose first answer is final', async () => {
    const clock = bed.testClock();
    await bed.fakes.setState({ google: { interactionPolls: 0 } });
    const result = await run(KEY, 'google/nano-banana', { prompt: 'a fox', aspect_ratio: '16:9' }, () => undefined);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'image', content_type: 'image/png', field: 'image' })]);
    expect(clock.waits).toEqual([]);
    const requests = await bed.fakes.requests();
    expect(requests).toHaveLength(1);
    expect(JSON.parse(requests[0]!.body)).toEqual({
      model: 'gemini-nano-banana-2.1',
      input: 'a fox',
      response_format: { type: 'image', aspect_ratio: '16:9' },
    });
  });

  it('sends the first ten of twelve pictures to edit, inline', async () => {
    bed.testClock();
    const images = Array.from({ length: 12 }, (_, i) => `data:image/png;base64,${btoa(`img${i}`)}`);
    await run(KEY, 'google/nano-banana-edit', { prompt: 'merge', images }, () => undefined);
    const body = JSON.parse((await bed.fakes.requests())[0]!.body);
    expect(body.input).toHaveLength(11);
    expect(body.input[0]).toEqual({ type: 'text', text: 'merge' });
    expect(body.input[10]).toEqual({ type: 'image', mime_type: 'image/png', data: btoa('img9') });
    await expect(run(KEY, 'google/nano-banana-edit', { prompt: 'x', images: [' '] }, () => undefined)).rejects.toThrow('Add the image to edit.');
  });

  it('makes a Veo video: polls until done, downloads with the key header, holds the MP4', async () => {
    const clock = bed.testClock();
    await bed.fakes.setState({ google: { redirectDownloads: false } });
    const statuses: string[] = [];
    const result = await run(KEY, 'google/veo-image', { image: PNG_DATA, prompt: 'pan left' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'in progress', 'in progress', 'downloading']);
    expect(clock.waits).toEqual([5000, 5000]);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'video', content_type: 'video/mp4', field: 'video' })]);
    expect(result.raw).toMatchObject({ model: 'veo-3.1-fast-generate-preview', operation: expect.stringMatching(/^models\/veo/) });
    const requests = await bed.fakes.requests();
    expect(requests.map((r) => r.pathname)).toEqual([
      '/v1beta/models/veo-3.1-fast-generate-preview:predictLongRunning',
      expect.stringMatching(/operations\//),
      expect.stringMatching(/operations\//),
      expect.stringMatching(/^\/v1beta\/files\/.+:download$/),
    ]);
    expect(requests.every((r) => r.headers['x-goog-api-key'] === KEY && !('key' in r.query))).toBe(true);
    expect(JSON.parse(requests[0]!.body).instances[0].image).toEqual({ bytesBase64Encoded: 'iVBORw0KGgo=', mimeType: 'image/png' });
  });

  it.each([
    [{ done: true, error: { message: 'quota' } }, 'Veo could not make the video: quota'],
    [{ done: true, error: {} }, 'Veo could not make the video: unknown error'],
    [{ done: true, response: { generateVideoResponse: { raiMediaFilteredReasons: ['Unsafe', 'content.'] } } }, 'Veo held the video back: Unsafe content.'],
    [{ done: true, response: {} }, 'Veo returned no video. The request may have been blocked by its safety filters; try rewording it.'],
  ])('a finished operation %j fails with %j', async (answer, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1beta/models/veo-3.1-fast-generate-preview:predictLongRunning', body: { name: 'op/1', ...answer } });
    await expect(run(KEY, 'google/veo', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
    expect(await bed.fakes.requests()).toHaveLength(1);
  });

  it('gives up after 15 minutes and reports blocked or empty answers', async () => {
    const clock = bed.testClock();
    await bed.fakes.setDefault({ path: '/v1beta/interactions', method: 'POST', body: { id: 'i1', status: 'running' } });
    await bed.fakes.setDefault({ path: '/v1beta/interactions/i1', body: { id: 'i1', status: 'running' } });
    const running = run(KEY, 'google/lyria', { prompt: 'song' }, () => clock.advance(300_000));
    await expect(running).rejects.toThrow('Google is still making the music after 15 minutes. Try again later.');

    await bed.fakes.reset();
    await bed.fakes.queue({ path: '/v1beta/interactions', body: { id: 'i2', status: 'failed', error: { message: 'blocked' } } });
    await expect(run(KEY, 'google/nano-banana', { prompt: 'x' }, () => undefined)).rejects.toThrow('Google could not make the image: blocked');
    await bed.fakes.queue({ path: '/v1beta/interactions', body: { id: 'i3', status: 'completed', outputs: [] } });
    await expect(run(KEY, 'google/tts', { text: 'x' }, () => undefined)).rejects.toThrow(
      'Google returned no voiceover. The request may have been blocked by its safety filters; try rewording it.',
    );
  });

  const INTERACTIONS = '/v1beta/interactions';
  it.each([
    ['a first answer of another shape', [{ path: INTERACTIONS, body: { candidates: [] } }], 'Google answered unexpectedly (200 OK). Try again in a moment.'],
    ['an answer without its status', [{ path: INTERACTIONS, body: { id: 'i8' } }], 'Google answered unexpectedly (200 OK). Try again in a moment.'],
    [
      'a poll answer of another shape',
      [
        { path: INTERACTIONS, body: { id: 'i9', status: 'in_progress' } },
        { path: `${INTERACTIONS}/i9`, body: { name: 'operations/1' } },
      ],
      'Google answered unexpectedly (200 OK). Try again in a moment.',
    ],
    [
      'an error member in place of the interaction',
      [{ path: INTERACTIONS, body: { error: { message: 'Blocked.' } } }],
      'Google could not make the image: Blocked.',
    ],
    [
      'a finished interaction with no picture',
      [{ path: INTERACTIONS, body: { id: 'i7', status: 'completed', outputs: [] } }],
      'Google returned no image. The request may have been blocked by its safety filters; try rewording it.',
    ],
  ])('an image run given %s fails with %j', async (_, replies, sentence) => {
    bed.testClock();
    for (const reply of replies) await bed.fakes.queue(reply);
    await expect(run(KEY, 'google/nano-banana', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it('stops during a wait with the stopped error', async () => {
    const clock = bed.testClock({ hold: true });
    const controller = new AbortController();
    const running = run(KEY, 'google/veo', { prompt: 'x' }, () => undefined, controller.signal);
    await clock.nextWait();
    controller.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The run was stopped.' });
  });

  it('refuses unknown tools and wrong choices before sending', async () => {
    await expect(run(KEY, 'google/nope', {}, () => undefined)).rejects.toThrow('unknown Google tool google/nope');
    await expect(run(KEY, 'google/tts', { text: 'x', voice: 'Bob' }, () => undefined)).rejects.toThrow('Google has no voice "Bob". Pick one in Adjust.');
    await expect(run(KEY, 'google/veo-image', { prompt: 'x' }, () => undefined)).rejects.toThrow('Add the start image.');
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it('is in the registry with its voice rank and fields', async () => {
    const entry = adapterFor('google')!;
    expect(entry.voiceRank).toBe(850);
    expect((await entry.fields('google/veo', null)).map((f) => f.name)).toEqual(['prompt', 'model', 'aspect_ratio', 'duration', 'resolution']);
    expect(entry.cardsFor('music').map((c) => c.model_id)).toEqual(['google/lyria']);
  });
});
