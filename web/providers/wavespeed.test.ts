// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { body, checkKey, friendlyError, run } from './wavespeed';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'ws-test';
const PNG_DATA = 'data:image/png;base64,iVBORw0KGgo=';

describe('friendlyError', () => {
  it.each([
    [401, {}, 'WaveSpeed turned down your API key. Replace it under Providers.'],
    [200, { data: { code: 401 } }, 'WaveSpeed turned down your API key. Replace it under Providers.'],
    [401, { code: 1407 }, 'WaveSpeed turned down your API key. Replace it under Providers.'],
    [429, { code: 1407 }, 'Your WaveSpeed balance is too low. Top it up at https://wavespeed.ai, then try again.'],
    [400, { message: 'Insufficient balance' }, 'Your WaveSpeed balance is too low. Top it up at https://wavespeed.ai, then try again.'],
    [429, {}, "WaveSpeed is busy: your account's rate limit was reached. Try again in a moment."],
    [400, { code: 1402, message: 'x' }, 'WaveSpeed could not read the input file for the video. Try again.'],
    [400, { code: 5004, message: 'x' }, 'WaveSpeed timed out making the video. Try again.'],
    [400, { error: ' bad size ' }, 'WaveSpeed could not run the video: bad size'],
    [400, { data: { error: 'bad frame' } }, 'WaveSpeed could not run the video: bad frame'],
    [500, {}, 'WaveSpeed had a problem (500). Try again shortly.'],
    [404, '', 'WaveSpeed video failed (404).'],
    [404, '<html>'.padEnd(8_000_000, 'x'), 'WaveSpeed answered unexpectedly (404 Not Found). Try again in a moment.'],
    [400, { message: `Bad size. ${'x'.repeat(500)}` }, 'WaveSpeed could not run the video: Bad size.'],
  ])('%i %j', (status, reply, sentence) => {
    expect(friendlyError(status, reply, 'video')).toBe(sentence);
  });
});

describe('checkKey', () => {
  it.each([
    [200, { code: 200, data: { balance: 1.5 } }, null],
    [200, {}, 'WaveSpeed answered unexpectedly (200 OK). Try again in a moment.'],
    [200, { data: { balance: '1.5' } }, 'WaveSpeed answered unexpectedly (200 OK). Try again in a moment.'],
    [401, {}, 'WaveSpeed did not accept that key. Copy it again from https://wavespeed.ai (API Keys).'],
    [403, {}, 'WaveSpeed did not accept that key. Copy it again from https://wavespeed.ai (API Keys).'],
    [400, { code: 1407 }, 'Your WaveSpeed balance is too low. Top it up at https://wavespeed.ai, then try again.'],
    [418, {}, 'WaveSpeed key check failed (418).'],
  ])('%i %j', async (status, reply, sentence) => {
    await bed.fakes.queue({ path: '/api/v3/balance', status, body: reply });
    if (sentence === null) await expect(checkKey(KEY)).resolves.toBeUndefined();
    else await expect(checkKey(KEY)).rejects.toThrow(sentence);
  });
});

describe('body', () => {
  it.each([
    ['Hailuo 2.3', 9, 10],
    ['Hailuo 2.3', 8, 6],
    ['Hailuo 2.3', undefined, 6],
    ['Veo 3.1 Fast', 5, 4],
    ['Veo 3.1 Fast', 7, 6],
    ['Veo 3.1 Fast', 9, 8],
    ['Veo 3.1 Fast', undefined, 4],
    ['Kling 3.0', 2, 3],
    ['Kling 3.0', 20, 15],
    ['kwaivgi/kling-v3.0-std/image-to-video', '7.5s', 8],
    ['Seedance 2.0', undefined, 5],
  ])('image to video with %s and %j seconds sends %i', (model, duration, sent) => {
    const request = body('wavespeed/video-image', { model, duration }, ['https://cdn.wavespeed.ai/a.png']);
    expect(request.body).toEqual({ prompt: '', image: 'https://cdn.wavespeed.ai/a.png', duration: sent });
  });

  it('clamps words-to-video lengths and names models it lacks', () => {
    expect(body('wavespeed/video', { prompt: 'x', duration: 30 }, []).body.duration).toBe(15);
    expect(body('wavespeed/video', { prompt: 'x', duration: 2 }, []).body.duration).toBe(4);
    expect(body('wavespeed/video', { prompt: 'x' }, [])).toEqual({ path: 'bytedance/seedance-2.0/text-to-video', body: { prompt: 'x', duration: 5 } });
    expect(() => body('wavespeed/image-edit', { prompt: 'x', model: 'FLUX.2 Klein' }, [])).toThrow(
      'WaveSpeed has no model "FLUX.2 Klein" here. Pick one in Adjust.',
    );
    expect(() => body('wavespeed/image', {}, [])).toThrow('The prompt is empty.');
    expect(() => body('wavespeed/nope', {}, [])).toThrow('unknown WaveSpeed tool wavespeed/nope');
  });
});

describe('run', () => {
  it('uploads the first ten pictures, submits and polls an edit', async () => {
    const clock = bed.testClock();
    const statuses: string[] = [];
    const images = Array.from({ length: 12 }, () => PNG_DATA);
    const result = await run(KEY, 'wavespeed/image-edit', { prompt: 'merge', images, model: 'Nano Banana 2' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'uploading', 'in progress', 'in progress']);
    expect(clock.waits).toEqual([3000, 3000]);
    const requests = await bed.fakes.requests();
    const uploads = requests.filter((r) => r.pathname === '/api/v3/media/upload/binary');
    expect(uploads).toHaveLength(10);
    expect(uploads[0]!.body).toContain('filename="input.png"');
    const submit = requests.find((r) => r.pathname === '/api/v3/google/nano-banana-2/edit')!;
    const sent = JSON.parse(submit.body);
    expect(sent.images).toHaveLength(10);
    expect(sent.images[0]).toMatch(/^https:\/\/cdn\.wavespeed\.ai\/uploads\/.+\/input\.png$/);
    expect(sent).toMatchObject({ prompt: 'merge', enable_base64_output: true });
    expect(result.outputs).toEqual([
      expect.objectContaining({ kind: 'image', content_type: 'image/png', field: 'image', url: expect.stringMatching(/^temp:/) }),
    ]);
    expect(result.raw).toEqual({ tool: 'wavespeed/image-edit', model: 'google/nano-banana-2/edit', id: expect.any(String) });
  });

  it('passes a web address on without an upload, still saying "uploading"', async () => {
    bed.testClock();
    const statuses: string[] = [];
    const image = 'https://v3.fal.media/files/a/still.png';
    const result = await run(KEY, 'wavespeed/video-image', { image }, (s) => statuses.push(s));
    expect(statuses).toContain('uploading');
    const requests = await bed.fakes.requests();
    expect(requests.some((r) => r.pathname.includes('upload'))).toBe(false);
    expect(JSON.parse(requests[0]!.body)).toEqual({ prompt: '', image, duration: 6 });
    expect(result.outputs).toEqual([
      expect.objectContaining({ kind: 'video', content_type: 'video/mp4', url: expect.stringMatching(/^https:\/\/cdn\.wavespeed\.ai\/outputs\//) }),
    ]);
  });

  it('does not poll a prediction completed in the submit answer', async () => {
    const clock = bed.testClock();
    await bed.fakes.queue({
      path: '/api/v3/bytedance/seedream-v5.0-pro',
      body: { data: { id: 'p1', status: 'completed', outputs: [PNG_DATA, '', 'iVBORw0KGgo='] } },
    });
    const result = await run(KEY, 'wavespeed/image', { prompt: 'x' }, () => undefined);
    expect(result.outputs.map((o) => o.url.startsWith('temp:'))).toEqual([true, true]);
    expect(clock.waits).toEqual([]);
  });

  it('does not retry a 429 on the submit', async () => {
    bed.testClock();
    await bed.fakes.queue({ path: '/api/v3/bytedance/seedream-v5.0-pro', status: 429, body: { code: 429, message: 'slow down' } });
    await expect(run(KEY, 'wavespeed/image', { prompt: 'x' }, () => undefined)).rejects.toThrow(
      "WaveSpeed is busy: your account's rate limit was reached. Try again in a moment.",
    );
    expect(await bed.fakes.requests()).toHaveLength(1);
  });

  it.each([
    [{ status: 'failed', error: 'nsfw prompt' }, 'WaveSpeed could not run the image: nsfw prompt'],
    [{ status: 'failed', code: 5004 }, 'WaveSpeed timed out making the image. Try again.'],
    [{ status: 'cancelled' }, 'WaveSpeed could not run the image: the task cancelled'],
    [{ status: 'completed', outputs: [] }, 'WaveSpeed finished but returned no image.'],
  ])('a prediction %j fails with %j', async (data, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/api/v3/bytedance/seedream-v5.0-pro', body: { data: { id: 'p1', ...data } } });
    await expect(run(KEY, 'wavespeed/image', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it('fails a submit without an id, and gives up after 20 minutes', async () => {
    const clock = bed.testClock();
    await bed.fakes.queue({ path: '/api/v3/bytedance/seedance-2.0/text-to-video', body: { code: 200, data: {} } });
    await expect(run(KEY, 'wavespeed/video', { prompt: 'x' }, () => undefined)).rejects.toThrow(
      'WaveSpeed answered unexpectedly (200 OK). Try again in a moment.',
    );
    await bed.fakes.setState({ wavespeed: { pollsBeforeDone: 1000 } });
    const running = run(KEY, 'wavespeed/video', { prompt: 'x' }, (s) => s === 'in progress' && clock.advance(400_000));
    await expect(running).rejects.toThrow('WaveSpeed is still making the video after 20 minutes. Try again later.');
  });
});
