// @vitest-environment node
// The fake providers themselves: they must answer exactly the hosts the app may reach, and
// refuse a request the way each provider refuses it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ALLOW_LISTED_HOSTS, CONCRETE_HOSTS } from '../../fakes/providers/hosts.mjs';
import { startProviderFakes, type ProviderFakes } from '../../fakes/providerFake';

let fakes: ProviderFakes;
beforeAll(async () => {
  fakes = await startProviderFakes();
});
afterAll(async () => {
  await fakes?.stop();
});
beforeEach(() => fakes.reset());

it('names exactly the hosts of the native allow-list', () => {
  const source = readFileSync(join(import.meta.dirname, '../../src/platform/permissions.cpp'), 'utf8');
  const table = /kProviderHosts = \{([\s\S]*?)\};/.exec(source)![1]!;
  const native = [...table.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  expect([...ALLOW_LISTED_HOSTS]).toEqual(native);
  expect(CONCRETE_HOSTS.every((host) => !host.includes('*'))).toBe(true);
  expect(fakes.hosts).toEqual(expect.arrayContaining([...CONCRETE_HOSTS]));
});

describe('auth checks', () => {
  it.each([
    ['fal', 'https://queue.fal.run/x', { authorization: 'Bearer k' }, { detail: expect.any(String) }],
    ['replicate', 'https://api.replicate.com/v1/account', { authorization: 'Token k' }, { title: 'Unauthenticated', status: 401 }],
    ['elevenlabs', 'https://api.elevenlabs.io/v1/user', { authorization: 'Bearer k' }, { detail: { status: 'invalid_api_key' } }],
    ['openai', 'https://api.openai.com/v1/models', { authorization: 'Key k' }, { error: { code: 'invalid_api_key' } }],
    ['google', 'https://generativelanguage.googleapis.com/v1beta/models', { authorization: 'Bearer k' }, { error: { status: 'UNAUTHENTICATED' } }],
    ['minimax', 'https://api.minimax.io/v1/files', {}, { base_resp: { status_code: 1004 } }],
    ['cartesia', 'https://api.cartesia.ai/voices', { authorization: 'Bearer k' }, { error: 'unauthorized' }],
    ['deepgram', 'https://api.deepgram.com/v1/projects', { authorization: 'Bearer k' }, { err_code: 'INVALID_AUTH' }],
    ['assemblyai', 'https://api.assemblyai.com/v2/transcript', { authorization: 'Bearer k' }, { error: expect.any(String) }],
    ['xai', 'https://api.x.ai/v1/models', { 'x-api-key': 'k' }, { error: expect.any(String) }],
    ['runware', 'https://api.runware.ai/v1', { authorization: 'k' }, { errors: [{ code: 'invalidApiKey' }] }],
    ['wavespeed', 'https://api.wavespeed.ai/api/v3/balance', { authorization: 'Basic k' }, { code: 401 }],
  ])('%s answers 401 in its own shape to a wrong header form', async (provider, url, headers, shape) => {
    const reply = await fakes.http.fetch(url, { headers });
    expect(reply.status).toBe(401);
    expect(await reply.json()).toMatchObject(shape);
    const [logged] = await fakes.requests();
    expect(logged).toMatchObject({ provider, host: new URL(url).hostname });
  });

  it.each([
    ['fal', 'https://queue.fal.run/x', { authorization: 'Key k' }],
    ['assemblyai', 'https://api.assemblyai.com/v2/unrouted', { authorization: 'k' }],
    ['cartesia', 'https://api.cartesia.ai/unrouted', { authorization: 'Bearer k', 'cartesia-version': '2026-08-14' }],
    ['google', 'https://generativelanguage.googleapis.com/v1beta/unrouted?key=k', {}],
    ['deepgram', 'https://api.deepgram.com/v1/projects', { authorization: 'Token k' }],
  ])('%s takes its own form past the auth check', async (_, url, headers) => {
    expect((await fakes.http.fetch(url, { headers })).status).toBe(404);
  });

  it('refuses a key listed as refused, and a queued reply skips the check', async () => {
    const url = 'https://api.openai.com/v1/models';
    expect((await fakes.http.fetch(url, { headers: { authorization: 'Bearer refused-key' } })).status).toBe(401);
    await fakes.queue({ path: '/v1/models', status: 200, body: { data: [] } });
    expect((await fakes.http.fetch(url)).status).toBe(200);
  });
});

it.each([
  ['a header', 'https://queue.fal.run/fal-ai/flux/dev', { authorization: 'Key uwtfq-xwmezio' }],
  ['the address', 'https://api.fal.ai/v1/models?key=uwtfq-xwmezio', {}],
])('the fake fal fails a request carrying the credits stand-in in %s', async (_, url, headers) => {
  const reply = await fakes.http.fetch(url, { method: 'GET', headers });
  expect([reply.status, await reply.json()]).toEqual([400, { detail: 'The Talvo credits stand-in reached fal.' }]);
});

describe('speech fakes refuse what their providers refuse', () => {
  const json = (key: Record<string, string>, body: unknown) => ({
    method: 'POST',
    headers: { ...key, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  it.each([
    [
      'openai',
      'https://api.openai.com/v1/audio/speech',
      json({ authorization: 'Bearer k' }, { model: 'tts-9', voice: 'marin', input: 'x' }),
      400,
      { error: { type: 'invalid_request_error' } },
    ],
    [
      'elevenlabs',
      'https://api.elevenlabs.io/v1/music',
      json({ 'xi-api-key': 'k' }, { prompt: 'x', model_id: 'music_v9' }),
      400,
      { detail: { status: 'error' } },
    ],
    ['deepgram', 'https://api.deepgram.com/v1/speak?model=aura-9-x-en', json({ authorization: 'Token k' }, { text: 'x' }), 400, { err_code: 'Bad Request' }],
    [
      'assemblyai',
      'https://api.assemblyai.com/v2/transcript',
      json({ authorization: 'k' }, { audio_url: 'u', speech_models: ['best'] }),
      400,
      { error: expect.any(String) },
    ],
    [
      'cartesia',
      'https://api.cartesia.ai/voices?limit=100&language=en',
      { headers: { authorization: 'Bearer k', 'cartesia-version': '2026-08-14' } },
      400,
      { error: 'bad_request' },
    ],
    [
      'cartesia',
      'https://api.cartesia.ai/tts/bytes',
      json(
        { authorization: 'Bearer k', 'cartesia-version': '2026-08-14' },
        { model_id: 'sonic-9', transcript: 'x', voice: { id: 'v' }, output_format: { container: 'mp3' } },
      ),
      400,
      { error: 'bad_request' },
    ],
    [
      'elevenlabs',
      'https://api.elevenlabs.io/v1/user/subscription',
      { headers: { authorization: 'Bearer k' } },
      401,
      { detail: { status: 'invalid_api_key' } },
    ],
  ])('%s: %s', async (_, url, init, status, shape) => {
    const reply = await fakes.http.fetch(url, init);
    expect(reply.status).toBe(status);
    expect(await reply.json()).toMatchObject(shape);
  });
});

const post = (key: Record<string, string>, body: unknown) => ({
  method: 'POST',
  headers: { ...key, 'content-type': 'application/json' },
  body: JSON.stringify(body),
});
const google = { 'x-goog-api-key': 'k' };
const bearer = { authorization: 'Bearer k' };

describe('media fakes refuse model ids their providers do not list', () => {
  it.each([
    [
      'google',
      'https://generativelanguage.googleapis.com/v1beta/interactions',
      post(google, { model: 'gemini-9-image', input: 'x' }),
      404,
      { error: { status: 'NOT_FOUND' } },
    ],
    [
      'google',
      'https://generativelanguage.googleapis.com/v1beta/models/veo-9:predictLongRunning',
      post(google, { instances: [{ prompt: 'x' }] }),
      404,
      { error: { status: 'NOT_FOUND' } },
    ],
    ['minimax', 'https://api.minimax.io/v2/video_generation', post(bearer, { model: 'MiniMax-H9', content: [] }), 200, { base_resp: { status_code: 2013 } }],
    ['minimax', 'https://api.minimax.io/v1/t2a_v2', post(bearer, { model: 'speech-9', text: 'x' }), 200, { base_resp: { status_code: 2013 } }],
    ['xai', 'https://api.x.ai/v1/images/generations', post(bearer, { model: 'grok-9', prompt: 'x' }), 404, { error: expect.any(String) }],
    ['xai', 'https://api.x.ai/v1/videos/generations', post(bearer, { model: 'grok-imagine-image', prompt: 'x' }), 404, { error: expect.any(String) }],
    [
      'runware',
      'https://api.runware.ai/v1',
      post(bearer, [{ taskType: 'imageInference', taskUUID: 'u', model: 'klingai:kling-video@3-pro' }]),
      400,
      { errors: [{ code: 'invalidRequest' }] },
    ],
    ['wavespeed', 'https://api.wavespeed.ai/api/v3/acme/unknown-model', post(bearer, { prompt: 'x' }), 404, { code: 404 }],
  ])('%s: %s', async (_, url, init, status, shape) => {
    const reply = await fakes.http.fetch(url, init);
    expect(reply.status).toBe(status);
    expect(await reply.json()).toMatchObject(shape);
  });

  it.each([
    ['google', 'https://generativelanguage.googleapis.com/v1beta/interactions', post(google, { model: 'lyria-3.5', input: 'x' })],
    ['minimax', 'https://api.minimax.io/v1/t2a_v2', post(bearer, { model: 'speech-2.8-turbo', text: 'x' })],
    ['xai', 'https://api.x.ai/v1/images/generations', post(bearer, { model: 'grok-imagine-image', prompt: 'x' })],
    ['runware', 'https://api.runware.ai/v1', post(bearer, [{ taskType: 'videoInference', taskUUID: 'u', model: 'minimax:4@1' }])],
    ['wavespeed', 'https://api.wavespeed.ai/api/v3/bytedance/seedance-2.0/text-to-video', post(bearer, { prompt: 'x' })],
  ])('%s takes a listed model', async (_, url, init) => {
    const reply = await fakes.http.fetch(url, init);
    expect(reply.status).toBe(200);
    expect(await reply.json()).not.toHaveProperty('base_resp.status_code', 2013);
  });
});

describe('strict fakes refuse request shapes their services refuse', () => {
  const interactions = 'https://generativelanguage.googleapis.com/v1beta/interactions';
  const veo = 'https://generativelanguage.googleapis.com/v1beta/models/veo-3.1-fast-generate-preview:predictLongRunning';
  const speech = (part: Record<string, unknown>) => ({
    model: 'gemini-3.8-flash-tts',
    input: [{ type: 'user_input', content: [{ type: 'text', text: 'Hi.', ...part }] }],
  });
  const veoBody = (instance: Record<string, unknown>, parameters: Record<string, unknown>) => ({ instances: [{ prompt: 'x', ...instance }], parameters });
  const xaiImage = (members: Record<string, unknown>) => ({ model: 'grok-imagine-image-2.0', prompt: 'x', ...members });
  const xaiVideo = (members: Record<string, unknown>) => ({ model: 'grok-imagine-video-1.5', prompt: 'x', duration: 8, ...members });
  const runwareVideo = (model: string, members: Record<string, unknown>) => ({ taskType: 'videoInference', taskUUID: 'u', model, ...members });
  const googleRefusal = { error: { code: 400, status: 'INVALID_ARGUMENT', message: expect.any(String) } };
  const runwareRefusal = { errors: [{ code: 'invalidRequest', message: expect.stringContaining('duration') }] };
  const xaiRefusal = { code: 'Client specified an invalid argument', error: expect.any(String) };

  it.each([
    ['google speech citation of an unknown kind', interactions, post(google, speech({ annotations: [{ type: 'tone' }] })), 400, googleRefusal],
    [
      'google Veo inlineData image',
      veo,
      post(google, veoBody({ image: { inlineData: { mimeType: 'image/png', data: 'AA==' } } }, { durationSeconds: 8 })),
      400,
      googleRefusal,
    ],
    ['google Veo text duration', veo, post(google, veoBody({}, { durationSeconds: '8' })), 400, googleRefusal],
    ['xai image 5:4', 'https://api.x.ai/v1/images/generations', post(bearer, xaiImage({ aspect_ratio: '5:4' })), 400, xaiRefusal],
    ['xai image 4k', 'https://api.x.ai/v1/images/generations', post(bearer, xaiImage({ resolution: '4k' })), 400, xaiRefusal],
    ['xai video 20:9 (an image ratio)', 'https://api.x.ai/v1/videos/generations', post(bearer, xaiVideo({ aspect_ratio: '20:9' })), 400, xaiRefusal],
    ['xai video 1.5k (an image size)', 'https://api.x.ai/v1/videos/generations', post(bearer, xaiVideo({ resolution: '1.5k' })), 400, xaiRefusal],
    ['runware Hailuo 5 seconds', 'https://api.runware.ai/v1', post(bearer, [runwareVideo('minimax:4@1', { duration: 5 })]), 400, runwareRefusal],
    [
      'runware Hailuo 10 seconds at 1920x1080',
      'https://api.runware.ai/v1',
      post(bearer, [runwareVideo('minimax:4@1', { duration: 10, width: 1920, height: 1080 })]),
      400,
      runwareRefusal,
    ],
    ['runware Veo 3.1 Fast 5 seconds', 'https://api.runware.ai/v1', post(bearer, [runwareVideo('google:3@3', { duration: 5 })]), 400, runwareRefusal],
    ['fal any-llm', 'https://fal.run/fal-ai/any-llm', post({ authorization: 'Key k' }, { model: 'm', prompt: 'x' }), 404, { detail: expect.any(String) }],
  ])('%s', async (_, url, init, status, shape) => {
    const reply = await fakes.http.fetch(url, init);
    expect(reply.status).toBe(status);
    expect(await reply.json()).toMatchObject(shape);
  });

  it.each([
    ['google speech script alone', interactions, post(google, speech({}))],
    ['google speech style annotation', interactions, post(google, speech({ annotations: [{ type: 'speech_metadata', style: 'warm' }] }))],
    ['google speech word_info annotation', interactions, post(google, speech({ annotations: [{ type: 'word_info' }] }))],
    // The text is a verbatim transcript: whatever it says, the service takes it.
    [
      'google speech script whose first line ends in a colon',
      interactions,
      post(google, speech({ text: 'Ingredients:\nTwo eggs and a cup of flour.', annotations: [{ type: 'speech_metadata', style: 'calm' }] })),
    ],
    [
      "google speech script beginning with the style's word",
      interactions,
      post(google, speech({ text: 'A warm welcome to you all.', annotations: [{ type: 'speech_metadata', style: 'warm' }] })),
    ],
    [
      'google Veo image bytes and whole seconds',
      veo,
      post(google, veoBody({ image: { bytesBase64Encoded: 'AA==', mimeType: 'image/png' } }, { durationSeconds: 6 })),
    ],
    ['xai image 20:9 at 2k', 'https://api.x.ai/v1/images/generations', post(bearer, xaiImage({ aspect_ratio: '20:9', resolution: '2k' }))],
    ['xai image 21:9 at 1.5k', 'https://api.x.ai/v1/images/generations', post(bearer, xaiImage({ aspect_ratio: '21:9', resolution: '1.5k' }))],
    ['xai image 5:2', 'https://api.x.ai/v1/images/generations', post(bearer, xaiImage({ aspect_ratio: '5:2' }))],
    ['xai video 16:9 at 720p', 'https://api.x.ai/v1/videos/generations', post(bearer, xaiVideo({ aspect_ratio: '16:9', resolution: '720p' }))],
    ['xai video 21:9', 'https://api.x.ai/v1/videos/generations', post(bearer, xaiVideo({ aspect_ratio: '21:9' }))],
    ['xai video 5:2', 'https://api.x.ai/v1/videos/generations', post(bearer, xaiVideo({ aspect_ratio: '5:2' }))],
    ['runware Hailuo 10 seconds', 'https://api.runware.ai/v1', post(bearer, [runwareVideo('minimax:4@1', { duration: 10 })])],
    [
      'runware Hailuo 6 seconds at 1920x1080',
      'https://api.runware.ai/v1',
      post(bearer, [runwareVideo('minimax:4@1', { duration: 6, width: 1920, height: 1080 })]),
    ],
    ['runware Veo 3.1 Fast 8 seconds', 'https://api.runware.ai/v1', post(bearer, [runwareVideo('google:3@3', { duration: 8 })])],
    [
      'fal enterprise router',
      'https://fal.run/openrouter/router/enterprise',
      post({ authorization: 'Key k' }, { model: 'm', system_prompt: 's', prompt: 'x' }),
    ],
  ])('takes %s', async (_, url, init) => {
    expect((await fakes.http.fetch(url, init)).status).toBe(200);
  });
});

describe('file hosts', () => {
  it.each([
    ['https://v3.fal.media/files/a/out.png', 'image/png'],
    ['https://fal.media/files/a/out.jpg', 'image/jpeg'],
    ['https://pbxt.replicate.delivery/x/out.mp3', 'audio/mpeg'],
    ['https://storage.googleapis.com/b/clip.mp4', 'video/mp4'],
    ['https://cdn.hailuoai.video/v/out.wav', 'audio/wav'],
  ])('%s serves a fixture with CORS', async (url, type) => {
    const reply = await fakes.http.fetch(url);
    expect([reply.status, reply.headers.get('content-type'), reply.headers.get('access-control-allow-origin')]).toEqual([200, type, '*']);
    expect((await reply.arrayBuffer()).byteLength).toBeGreaterThan(0);
  });

  it('keeps a file put there and serves it back', async () => {
    const put = await fakes.http.fetch('https://v3.fal.media/upload/1', { method: 'PUT', body: 'abc', headers: { 'content-type': 'text/plain' } });
    expect(put.status).toBe(200);
    const got = await fakes.http.fetch('https://v3.fal.media/upload/1');
    expect([got.headers.get('content-type'), await got.text()]).toEqual(['text/plain', 'abc']);
  });
});

describe('the test HTTP member', () => {
  it.each(['https://example.com/x', 'http://api.openai.com/v1', 'https://x.ai/', 'https://api.openai.com:8443/v1'])(
    'refuses %s like the allow-list',
    async (url) => {
      await expect(fakes.http.fetch(url)).rejects.toThrow('url not allowed');
    },
  );

  it('records method, host, path, query, headers and body', async () => {
    await fakes.queue({ path: '/v1/images', status: 201, raw: 'made' });
    const reply = await fakes.http.fetch('https://api.openai.com/v1/images?size=2', { method: 'POST', body: 'x=1', headers: { 'X-A': 'b' } });
    expect([reply.status, await reply.text()]).toEqual([201, 'made']);
    const [logged] = await fakes.requests();
    expect(logged).toMatchObject({
      method: 'POST',
      host: 'api.openai.com',
      path: '/v1/images?size=2',
      query: { size: '2' },
      body: 'x=1',
      headers: expect.objectContaining({ 'x-a': 'b', 'user-agent': 'talvo/0.3' }),
    });
  });
});
