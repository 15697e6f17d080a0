// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, fields, friendlyError, imageBody, run, videoBody } from './xai';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'xai-test';
const picture = (i: number) => `data:image/png;base64,${btoa(`pic${i}`)}`;

describe('friendlyError', () => {
  it.each([
    [401, {}, 'xAI turned down your API key. Replace it under Providers.'],
    [400, { error: 'Incorrect API key provided: xa***' }, 'xAI turned down your API key. Replace it under Providers.'],
    [402, {}, 'Your xAI account is out of credit or over its spending limit. Top it up at https://console.x.ai, then try again.'],
    [
      400,
      { error: { message: 'Your team has reached its spending limit' } },
      'Your xAI account is out of credit or over its spending limit. Top it up at https://console.x.ai, then try again.',
    ],
    [403, {}, 'Your xAI key may not use the video. Check its permissions at https://console.x.ai.'],
    [429, {}, "xAI is busy: your account's rate limit was reached. Try again in a moment."],
    [422, { message: ' duration too long ' }, 'xAI could not run the video: duration too long'],
    [503, {}, 'xAI had a problem (503). Try again shortly.'],
    [404, {}, 'xAI the video failed (404).'],
    [404, 'gone', 'xAI answered unexpectedly (404 Not Found). Try again in a moment.'],
    [404, { error: 'Not found. Check the request id and try again.' }, 'xAI the video failed (404): Not found.'],
  ])('%i %j', (status, body, sentence) => {
    expect(friendlyError(status, body, 'the video')).toBe(sentence);
  });
});

describe('checkKey', () => {
  it.each([
    [200, { name: 'fake key', api_key_blocked: false }, null],
    [200, {}, 'xAI answered unexpectedly (200 OK). Try again in a moment.'],
    [200, { api_key_blocked: 'no' }, 'xAI answered unexpectedly (200 OK). Try again in a moment.'],
    [200, { team_blocked: true }, 'That xAI key is blocked or disabled. Make a new one at https://console.x.ai.'],
    [200, { api_key_disabled: true }, 'That xAI key is blocked or disabled. Make a new one at https://console.x.ai.'],
    [400, {}, 'xAI did not accept that key. Copy it again from https://console.x.ai.'],
    [403, {}, 'xAI did not accept that key. Copy it again from https://console.x.ai.'],
    [500, {}, 'xAI could not be reached (500 Internal Server Error). Check your connection, then try again.'],
  ])('%i %j', async (status, body, sentence) => {
    await bed.fakes.queue({ path: '/v1/api-key', status, body });
    if (sentence === null) await expect(checkKey(KEY)).resolves.toBeUndefined();
    else await expect(checkKey(KEY)).rejects.toThrow(sentence);
  });
});

describe('request bodies', () => {
  it.each([
    [0, 1],
    [20, 15],
    [undefined, 8],
    [2.5, 3],
    ['4s', 4],
  ])('a video of %j seconds sends %i', (duration, sent) => {
    expect(videoBody({ prompt: 'x', duration }, null).duration).toBe(sent);
  });

  it('sends an aspect ratio only for a video from words', () => {
    expect(videoBody({ prompt: 'x' }, null)).toEqual({ model: 'grok-imagine-video-1.5', prompt: 'x', duration: 8, resolution: '720p', aspect_ratio: '16:9' });
    expect(videoBody({ aspect_ratio: '1:1' }, 'data:a')).toEqual({
      model: 'grok-imagine-video-1.5',
      prompt: '',
      duration: 8,
      resolution: '720p',
      image: { url: 'data:a' },
    });
    expect(() => videoBody({}, null)).toThrow('The prompt is empty.');
  });

  it('adds shape and resolution to an image only when set', () => {
    expect(imageBody({ prompt: 'x' })).toEqual({ model: 'grok-imagine-image-2.0', prompt: 'x', n: 1, response_format: 'b64_json' });
    expect(imageBody({ prompt: 'x', model: 'GROK-IMAGINE-IMAGE', aspect_ratio: '3:2', resolution: '2K' })).toMatchObject({
      model: 'grok-imagine-image',
      aspect_ratio: '3:2',
      resolution: '2k',
    });
    expect(imageBody({ prompt: 'x', resolution: '1.5K' }).resolution).toBe('1.5k');
    expect(() => imageBody({ prompt: 'x', resolution: '4k' })).toThrow('xAI has no resolution "4k". Pick one in Adjust.');
  });

  it.each([
    ['image', '21:9', '21:9'],
    ['video', '21:9', '21:9'],
    ['image', '2:3', '2:3'],
    ['video', '9:16', '9:16'],
    ['image', '5:2', 'xAI has no aspect ratio "5:2". Pick one in Adjust.'],
    ['video', '5:2', 'xAI has no aspect ratio "5:2". Pick one in Adjust.'],
    ['image', '20:9', 'xAI has no aspect ratio "20:9". Pick one in Adjust.'],
    ['image', 'auto', 'xAI has no aspect ratio "auto". Pick one in Adjust.'],
    ['image', '5:4', 'xAI has no aspect ratio "5:4". Pick one in Adjust.'],
  ])('an %s asked for %s sends %s', (kind, asked, sent) => {
    const make = () => (kind === 'image' ? imageBody({ prompt: 'x', aspect_ratio: asked }) : videoBody({ prompt: 'x', aspect_ratio: asked }, null));
    if (sent.startsWith('xAI')) expect(make).toThrow(sent);
    else expect(make().aspect_ratio).toBe(sent);
  });

  it('offers images and videos the same eight shapes, and images three sizes', () => {
    const options = (toolId: string, name: string) => fields(toolId).find((field) => field.name === name)?.enum_values;
    const shapes = ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3', '21:9'];
    expect(options('xai/image', 'aspect_ratio')).toEqual(shapes);
    expect(options('xai/video', 'aspect_ratio')).toEqual(shapes);
    expect(options('xai/image', 'resolution')).toEqual(['1k', '1.5k', '2k']);
  });
});

describe('run', () => {
  it('makes an image in memory with its cost from ticks', async () => {
    const result = await run(KEY, 'xai/image', { prompt: 'a fox' }, () => undefined);
    expect(result.outputs).toEqual([
      expect.objectContaining({ kind: 'image', content_type: 'image/png', field: 'image', url: expect.stringMatching(/^temp:/) }),
    ]);
    expect(result.raw).toEqual({ tool: 'xai/image', cost_usd: 0.04 });
    await bed.fakes.queue({ path: '/v1/images/generations', body: { data: [{ url: 'https://imgen.x.ai/a.jpg' }], usage: { cost_in_usd_ticks: 0 } } });
    const byAddress = await run(KEY, 'xai/image', { prompt: 'a fox' }, () => undefined);
    expect(byAddress.outputs).toEqual([{ url: 'https://imgen.x.ai/a.jpg', kind: 'image', content_type: null, field: 'image' }]);
    expect(byAddress.raw).toEqual({ tool: 'xai/image', cost_usd: null });
  });

  it.each([
    [{ data: [] }, 'xAI returned no image. The request may have been blocked by moderation; try rewording it.'],
    [{ data: [{ revised_prompt: 'x' }] }, 'xAI returned an image Talvo could not read.'],
  ])('an image answer %j fails with %j', async (answer, sentence) => {
    await bed.fakes.queue({ path: '/v1/images/generations', body: answer });
    await expect(run(KEY, 'xai/image', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it.each([
    [1, 'image'],
    [2, 'images'],
    [7, 'images'],
  ])('an edit of %i pictures sends %s, on the first image model', async (count, member) => {
    const images = Array.from({ length: count }, (_, i) => picture(i));
    await run(KEY, 'xai/image-edit', { prompt: 'merge', images, model: 'grok-imagine-image' }, () => undefined);
    const sent = JSON.parse((await bed.fakes.requests())[0]!.body);
    expect(sent.model).toBe('grok-imagine-image-2.0');
    expect(Object.keys(sent)).toEqual(['model', 'prompt', member]);
    if (member === 'image') expect(sent.image).toEqual({ url: picture(0) });
    else expect(sent.images).toEqual(images.slice(0, 5).map((url) => ({ url })));
  });

  it('reads the pictures to edit before it tests the prompt', async () => {
    await expect(run(KEY, 'xai/image-edit', { images: ['https://imgen.x.ai/missing.bmp'] }, () => undefined)).rejects.toThrow(
      /^http error: HTTP status client error \(404 Not Found\)/,
    );
    await expect(run(KEY, 'xai/image-edit', { images: [picture(1)] }, () => undefined)).rejects.toThrow('The prompt is empty.');
    await expect(run(KEY, 'xai/image-edit', { prompt: 'x' }, () => undefined)).rejects.toThrow('Add the image to edit.');
  });

  it('polls a video through a 202 until it is done', async () => {
    const clock = bed.testClock();
    const statuses: string[] = [];
    const result = await run(KEY, 'xai/video-image', { image: picture(0), duration: 5 }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'in progress', 'in progress']);
    expect(clock.waits).toEqual([5000, 5000]);
    const [start] = await bed.fakes.requests();
    const requestId = (result.raw as { request_id: string }).request_id;
    expect(JSON.parse(start!.body)).toEqual({ model: 'grok-imagine-video-1.5', prompt: '', duration: 5, resolution: '720p', image: { url: picture(0) } });
    expect(result.outputs).toEqual([{ url: `https://imgen.x.ai/videos/${requestId}.mp4`, kind: 'video', content_type: 'video/mp4', field: 'video' }]);
  });

  it.each([
    [404, { error: 'Request not found.' }, 'xAI the video failed (404): Request not found.'],
    [200, { status: 'failed', error: { message: 'bad frame' } }, 'xAI could not make the video: bad frame'],
    [200, { status: 'failed' }, 'xAI could not make the video: unknown error'],
    [200, { status: 'done', video: { respect_moderation: false } }, 'xAI held the video back for moderation. Reword the prompt or use another image.'],
    [200, { status: 'done', video: {} }, 'xAI finished but returned no video.'],
    [200, { status: 'expired' }, 'xAI let the video request expire before it was made. Run it again.'],
  ])('a poll answered %i %j fails with %j', async (status, body, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1/videos/generations', body: { request_id: 'r1' } });
    await bed.fakes.queue({ path: '/v1/videos/r1', status, body });
    await expect(run(KEY, 'xai/video', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it.each([
    ['xai/image', '/v1/images/generations', { aspect_ratio: '21:9', resolution: '1.5k' }],
    ['xai/image', '/v1/images/generations', { aspect_ratio: '3:4', resolution: '2k' }],
    ['xai/video', '/v1/videos/generations', { aspect_ratio: '21:9' }],
  ])('%s is made as asked, %j, and its settings stay as asked', async (toolId, path, asked) => {
    bed.testClock();
    const values: Record<string, unknown> = { prompt: 'a wide shot', ...asked };
    await run(KEY, toolId, values, () => undefined);
    const [start] = await bed.fakes.requests();
    expect(start!.pathname).toBe(path);
    expect(JSON.parse(start!.body)).toMatchObject(asked);
    expect(values).toEqual({ prompt: 'a wide shot', ...asked });
  });

  it.each([
    [{ status: 202, raw: '' }, null],
    [{ status: 200, raw: '<html>gateway</html>' }, 'xAI answered unexpectedly (200 OK). Try again in a moment.'],
    [{ status: 200, raw: '{"status":"do' }, 'xAI answered unexpectedly (200 OK). Try again in a moment.'],
  ])('a video poll answered %j ends with %j (null: polls on)', async (reply, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1/videos/generations', body: { request_id: 'r3' } });
    await bed.fakes.queue({ path: '/v1/videos/r3', ...reply });
    await bed.fakes.queue({ path: '/v1/videos/r3', body: { status: 'done', video: { url: 'https://imgen.x.ai/videos/r3.mp4' } } });
    const outcome = run(KEY, 'xai/video', { prompt: 'x' }, () => undefined);
    if (sentence === null) expect((await outcome).outputs[0]!.url).toBe('https://imgen.x.ai/videos/r3.mp4');
    else await expect(outcome).rejects.toThrow(sentence);
  });

  it('ends an expired video job at its first answer', async () => {
    const clock = bed.testClock();
    await bed.fakes.queue({ path: '/v1/videos/generations', body: { request_id: 'r2' } });
    await bed.fakes.queue({ path: '/v1/videos/r2', body: { status: 'expired' } });
    await expect(run(KEY, 'xai/video', { prompt: 'x' }, () => undefined)).rejects.toThrow('expire');
    expect(clock.waits).toEqual([5000]);
    expect((await bed.fakes.requests()).map((r) => r.pathname)).toEqual(['/v1/videos/generations', '/v1/videos/r2']);
  });

  it('fails a start without a request id, and gives up after 20 minutes', async () => {
    const clock = bed.testClock();
    await bed.fakes.queue({ path: '/v1/videos/generations', body: {} });
    await expect(run(KEY, 'xai/video', { prompt: 'x' }, () => undefined)).rejects.toThrow('xAI did not start the video.');
    await bed.fakes.setState({ xai: { pollsBeforeDone: 1000 } });
    const running = run(KEY, 'xai/video', { prompt: 'x' }, (s) => s === 'in progress' && clock.advance(400_000));
    await expect(running).rejects.toThrow('xAI is still making the video after 20 minutes. Try again later.');
  });
});
