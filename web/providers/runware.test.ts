// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, friendlyError, imageTask, run, videoTask } from './runware';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'rw-test';
const PNG_DATA = 'data:image/png;base64,iVBORw0KGgo=';
const sentTasks = async () => (await bed.fakes.requests()).map((r) => JSON.parse(r.body) as Record<string, unknown>[]);

describe('friendlyError', () => {
  const errors = (code: string, message = '') => ({ errors: [{ code, message }] });
  it.each([
    [401, {}, 'Runware turned down your API key. Replace it under Providers.'],
    [200, errors('invalidApiKey'), 'Runware turned down your API key. Replace it under Providers.'],
    [402, {}, 'Your Runware balance is too low. Top it up at https://my.runware.ai, then try again.'],
    [400, errors('insufficientCredits', 'Not enough'), 'Your Runware balance is too low. Top it up at https://my.runware.ai, then try again.'],
    [429, {}, "Runware is busy: your account's rate limit was reached. Try again in a moment."],
    [400, errors('contentModerated', 'x'), "Runware's safety check blocked the image. Reword the prompt or use other images."],
    [400, errors('invalidWidth', ' Width must be a multiple of 64. '), 'Runware could not run the image: Width must be a multiple of 64.'],
    [200, errors('timeout', 'Took too long'), 'Runware could not run the image: Took too long'],
    [400, { error: 'plain' }, 'Runware could not run the image: plain'],
    [502, 'gateway', 'Runware had a problem (502). Try again shortly.'],
    [404, '', 'Runware image failed (404).'],
    [404, 'x'.repeat(400), 'Runware answered unexpectedly (404 Not Found). Try again in a moment.'],
    [409, errors('', `Busy. ${'x'.repeat(400)}`), 'Runware image failed (409): Busy.'],
    [409, errors('', 'x'.repeat(400)), `Runware image failed (409): ${'x'.repeat(199)}….`],
  ])('%i %j', (status, body, sentence) => {
    expect(friendlyError(status, body, 'image')).toBe(sentence);
  });
});

describe('checkKey', () => {
  const REFUSED = 'Runware did not accept that key. Copy it again from https://my.runware.ai (API Keys).';
  it.each([
    [200, { data: [{ taskType: 'accountManagement', balance: 3 }] }, null],
    [500, {}, 'Runware could not be reached (500 Internal Server Error). Check your connection, then try again.'],
    [200, { data: [{}] }, 'Runware answered unexpectedly (200 OK). Try again in a moment.'],
    [400, { errors: [{ code: 'invalidRequest' }] }, 'Runware key check failed (400).'],
    [401, {}, REFUSED],
    [403, {}, REFUSED],
    [200, { errors: [{ code: 'missingApiKey' }] }, REFUSED],
    [400, { errors: [{ code: 'authenticationFailed' }] }, REFUSED],
  ])('%i %j answers %j', async (status, body, outcome) => {
    await bed.fakes.queue({ path: '/v1', status, body });
    const checked = checkKey(KEY);
    if (outcome === null) await expect(checked).resolves.toBeUndefined();
    else await expect(checked).rejects.toThrow(outcome);
    const [task] = await sentTasks();
    expect(task).toEqual([{ taskType: 'accountManagement', taskUUID: expect.any(String), operation: 'getDetails' }]);
  });
});

describe('tasks', () => {
  it('sizes images: Seedream at 2K, the others by aspect ratio', () => {
    const seedream = imageTask({ prompt: 'x', aspect_ratio: '16:9' }, []);
    expect(seedream).toMatchObject({ model: 'bytedance:seedream@5.0-pro', resolution: '2K' });
    expect(seedream).not.toHaveProperty('width');
    expect(() => imageTask({ prompt: 'x', aspect_ratio: '21:9' }, [])).toThrow('Runware has no aspect ratio "21:9". Pick one in Adjust.');
    const flux = imageTask({ prompt: 'x', model: 'FLUX 3', aspect_ratio: '16:9' }, ['data:a']);
    expect(Object.keys(flux)).toEqual([
      'taskType',
      'taskUUID',
      'model',
      'positivePrompt',
      'numberResults',
      'outputType',
      'outputFormat',
      'includeCost',
      'inputs',
      'width',
      'height',
    ]);
    expect(flux).toMatchObject({ model: 'bfl:flux@3-image', width: 1344, height: 768, inputs: { referenceImages: ['data:a'] } });
    expect(imageTask({ prompt: 'x', model: 'GOOGLE:4@3' }, [])).toMatchObject({ model: 'google:4@3', width: 1024, height: 1024 });
    expect(() => imageTask({ prompt: 'x', model: 'Midjourney' }, [])).toThrow('Runware has no image model "Midjourney". Pick one in Adjust.');
  });

  it.each([
    [2, 4],
    [12, 10],
    [undefined, 5],
    [6.5, 7],
    ['8s', 8],
  ])('a video of %j seconds sends %i', (duration, sent) => {
    expect(videoTask({ prompt: 'x', duration }, null).duration).toBe(sent);
  });

  it.each([
    ['Hailuo 2.3', 5, 6],
    ['Hailuo 2.3', 7, 6],
    ['Hailuo 2.3', 8, 10],
    ['Hailuo 2.3', 15, 10],
    ['Hailuo 2.3', undefined, 6],
    ['Veo 3.1 Fast', 5, 6],
    ['Veo 3.1 Fast', 3, 4],
    ['Veo 3.1 Fast', 7.2, 8],
    ['Veo 3.1 Fast', 10, 8],
    ['Veo 3.1 Fast', undefined, 8],
    ['Seedance 2.0', 12, 10],
    ['Kling 3 Pro', 'soon', 5],
  ])('%s asked for %j seconds is sent %i, a length it makes', (model, duration, sent) => {
    expect(videoTask({ model, duration }, 'data:a').duration).toBe(sent);
  });

  it('starts from words only on models with frame sizes', () => {
    expect(videoTask({ prompt: 'x', model: 'Veo 3.1 Fast', aspect_ratio: '9:16' }, null)).toMatchObject({ model: 'google:3@3', width: 720, height: 1280 });
    expect(() => videoTask({ prompt: 'x', model: 'Seedance 2.0' }, null)).toThrow(
      'Seedance 2.0 on Runware needs a start image. Pick Kling 3 Pro or Veo 3.1 Fast to start from words.',
    );
    expect(() => videoTask({ prompt: 'x', model: 'Veo 3.1 Fast', aspect_ratio: '1:1' }, null)).toThrow(
      'Runware has no aspect ratio for this model "1:1". Pick one in Adjust.',
    );
    const still = videoTask({ model: 'Hailuo 2.3', aspect_ratio: '1:1' }, 'data:a');
    expect(still).toMatchObject({ model: 'minimax:4@1', positivePrompt: '', inputs: { frameImages: ['data:a'] } });
    expect(still).not.toHaveProperty('width');
    expect(() => videoTask({}, null)).toThrow('The prompt is empty.');
  });
});

describe('run', () => {
  it('makes an image held in memory, one task in the list', async () => {
    const result = await run(KEY, 'runware/image', { prompt: 'a fox' }, () => undefined);
    expect(result.outputs).toEqual([
      expect.objectContaining({ kind: 'image', content_type: 'image/png', field: 'image', url: expect.stringMatching(/^temp:/) }),
    ]);
    expect(result.raw).toEqual({ tool: 'runware/image', cost: 0.048 });
    const task = (await sentTasks())[0]![0];
    expect(task).toMatchObject({ taskType: 'imageInference', positivePrompt: 'a fox' });
  });

  it('keeps an image address as it is', async () => {
    await bed.fakes.queue({ path: '/v1', body: { data: [{ imageURL: 'https://im.runware.ai/a.png' }] } });
    const result = await run(KEY, 'runware/image', { prompt: 'x' }, () => undefined);
    expect(result.outputs).toEqual([{ url: 'https://im.runware.ai/a.png', kind: 'image', content_type: null, field: 'image' }]);
    await bed.fakes.queue({ path: '/v1', body: { data: [{}] } });
    await expect(run(KEY, 'runware/image', { prompt: 'x' }, () => undefined)).rejects.toThrow('Runware returned no image.');
  });

  it('reads the pictures to edit before it tests the prompt', async () => {
    await expect(run(KEY, 'runware/image-edit', { images: [PNG_DATA] }, () => undefined)).rejects.toThrow('The prompt is empty.');
    await expect(run(KEY, 'runware/image-edit', { prompt: 'x' }, () => undefined)).rejects.toThrow('Add the image to edit.');
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it('fails on a 200 answer that carries an error', async () => {
    await bed.fakes.queue({ path: '/v1', body: { data: [], errors: [{ code: 'invalidApiKey', message: 'no' }] } });
    await expect(run(KEY, 'runware/image', { prompt: 'x' }, () => undefined)).rejects.toThrow('Runware turned down your API key. Replace it under Providers.');
  });

  it('polls a video with getResponse tasks after the first wait', async () => {
    const clock = bed.testClock();
    const statuses: string[] = [];
    const result = await run(KEY, 'runware/video-image', { image: PNG_DATA, duration: 6 }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'in progress', 'in progress']);
    expect(clock.waits).toEqual([5000, 5000]);
    const tasks = await sentTasks();
    expect(tasks.every((list) => list.length === 1)).toBe(true);
    const start = tasks[0]![0]!;
    const poll = tasks[1]![0];
    expect(start).toMatchObject({ taskType: 'videoInference', duration: 6, deliveryMethod: 'async', inputs: { frameImages: [PNG_DATA] } });
    expect(poll).toEqual({ taskType: 'getResponse', taskUUID: start.taskUUID });
    expect(result.outputs).toEqual([
      { url: `https://im.runware.ai/video/${String(start.taskUUID)}.mp4`, kind: 'video', content_type: 'video/mp4', field: 'video' },
    ]);
    expect(result.raw).toEqual({ tool: 'runware/video-image', cost: 0.56 });
  });

  it.each([
    ['Hailuo 2.3', 5, 6],
    ['Hailuo 2.3', 10, 10],
    ['Veo 3.1 Fast', 5, 6],
    ['Veo 3.1 Fast', 4, 4],
  ])('%s asked for %i seconds makes %i and its settings say so', async (model, duration, sent) => {
    bed.testClock();
    const values: Record<string, unknown> = { image: PNG_DATA, model, duration };
    await run(KEY, 'runware/video-image', values, () => undefined);
    expect((await sentTasks())[0]![0]).toMatchObject({ duration: sent });
    expect(values.duration).toBe(sent);
  });

  it('gives up on a video after 20 minutes', async () => {
    const clock = bed.testClock();
    await bed.fakes.setState({ runware: { pollsBeforeDone: 1000 } });
    const running = run(KEY, 'runware/video', { prompt: 'x' }, (s) => s === 'in progress' && clock.advance(400_000));
    await expect(running).rejects.toThrow('Runware is still making the video after 20 minutes. Try again later.');
  });
});
