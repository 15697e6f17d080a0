// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { CREDITS_PSEUDO_KEY } from './creditsKey';
import { falAnyLlmText, falModelSchema, falOpenRouterText, falPrices, falPublicSchema, isRefusedFalKey, runFal, searchFalModels, uploadToFal } from './fal';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'fal-key-1';
const JOB = 'https://queue.fal.run/fal-ai/flux/requests/r1';

async function scriptJob(statuses: unknown[], result: unknown = { images: [{ url: 'https://v3.fal.media/files/r1/out.png', content_type: 'image/png' }] }) {
  await bed.fakes.queue({
    method: 'POST',
    path: '/fal-ai/flux/dev',
    body: { request_id: 'r1', status_url: `${JOB}/status`, response_url: JOB, cancel_url: `${JOB}/cancel` },
  });
  for (const status of statuses) await bed.fakes.queue({ method: 'GET', path: '/fal-ai/flux/requests/r1/status', body: status });
  await bed.fakes.queue({ method: 'GET', path: '/fal-ai/flux/requests/r1', body: result });
}

describe('runFal', () => {
  it('runs a queue job on the fake to its image, with the key on every queue request', async () => {
    bed.testClock();
    const statuses: string[] = [];
    const result = await runFal(KEY, 'fal-ai/flux/dev', { prompt: 'a lighthouse' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['queued', 'running']);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'image', content_type: 'image/png', field: 'images' })]);
    expect(result.model_version).toBeNull();
    const log = await bed.fakes.requests();
    expect(log.map((r) => [r.method, r.host])).toEqual([
      ['POST', 'queue.fal.run'],
      ['GET', 'queue.fal.run'],
      ['GET', 'queue.fal.run'],
      ['GET', 'queue.fal.run'],
    ]);
    expect(log.every((r) => r.headers.authorization === `Key ${KEY}`)).toBe(true);
    expect(JSON.parse(log[0]!.body)).toEqual({ prompt: 'a lighthouse' });
  });

  it('reports queue positions and unknown states in lower case while polling goes on', async () => {
    bed.testClock();
    await scriptJob([
      { status: 'IN_QUEUE', queue_position: 3 },
      { status: 'IN_QUEUE', queue_position: 2.5 },
      { status: 'IN_QUEUE' },
      { status: 'FAILED' },
      {},
      { status: 'COMPLETED' },
    ]);
    const statuses: string[] = [];
    const result = await runFal(KEY, 'fal-ai/flux/dev', {}, (s) => statuses.push(s));
    expect(statuses).toEqual(['queued', 'queued, position 3', 'queued', 'queued', 'failed', '']);
    expect(result.outputs[0]!.url).toBe('https://v3.fal.media/files/r1/out.png');
  });

  it.each([
    [{ status: 'COMPLETED' }, null],
    [{ status: 'IN_PROGRESS' }, 'fal run timed out after 30 minutes'],
  ])('tests the time limit only after a reply that is not COMPLETED (%j)', async (reply, failure) => {
    const testClock = bed.testClock({ hold: true });
    await scriptJob([reply]);
    const running = runFal(KEY, 'fal-ai/flux/dev', {}, () => {});
    const wait = await testClock.nextWait();
    testClock.advance(1_800_001);
    wait.run();
    if (failure) await expect(running).rejects.toThrow(failure);
    else expect((await running).outputs).toHaveLength(1);
  });

  it('a stop during the wait puts the cancel address, then fails with the stopped error', async () => {
    const testClock = bed.testClock({ hold: true });
    await scriptJob([]);
    const stop = new AbortController();
    const running = runFal(KEY, 'fal-ai/flux/dev', {}, () => {}, stop.signal);
    await testClock.nextWait();
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The run was stopped.' });
    const last = (await bed.fakes.requests()).at(-1)!;
    expect([last.method, last.path, last.headers.authorization]).toEqual(['PUT', '/fal-ai/flux/requests/r1/cancel', `Key ${KEY}`]);
  });

  it('keeps the key off addresses from the reply that lie on another host', async () => {
    bed.testClock();
    const elsewhere = 'https://api.replicate.com/v1/elsewhere';
    await bed.fakes.queue({
      method: 'POST',
      path: '/fal-ai/flux/dev',
      body: { status_url: `${elsewhere}/status`, response_url: elsewhere, cancel_url: `${elsewhere}/cancel` },
    });
    await bed.fakes.queue({ path: '/v1/elsewhere/status', body: { status: 'COMPLETED' } });
    await bed.fakes.queue({ path: '/v1/elsewhere', body: { images: [] } });
    await runFal(KEY, 'fal-ai/flux/dev', {}, () => {});
    const log = await bed.fakes.requests();
    expect(log.map((r) => [r.host, r.headers.authorization])).toEqual([
      ['queue.fal.run', `Key ${KEY}`],
      ['api.replicate.com', undefined],
      ['api.replicate.com', undefined],
    ]);
  });

  it('a stop before submission sends nothing', async () => {
    const stop = new AbortController();
    stop.abort();
    await expect(runFal(KEY, 'fal-ai/flux/dev', {}, () => {}, stop.signal)).rejects.toThrow('The run was stopped.');
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it.each([
    [
      422,
      { detail: [{ msg: 'prompt is required' }, { msg: 'size is too big' }, { loc: 1 }] },
      'The model could not use what it was given: prompt is required size is too big',
    ],
    [500, { detail: 'boom' }, 'fal refused the job (500 Internal Server Error): boom'],
    [200, { detail: 'no address' }, 'fal did not return a status_url: no address'],
    [200, { status_url: `${JOB}/status` }, 'fal did not return a response_url'],
  ])('a submission answered %i %j fails with %j', async (status, body, message) => {
    await bed.fakes.queue({ method: 'POST', path: '/fal-ai/flux/dev', status, body });
    await expect(runFal(KEY, 'fal-ai/flux/dev', {}, () => {})).rejects.toThrow(message);
  });

  it('does not retry a busy queue', async () => {
    await bed.fakes.queue({ method: 'POST', path: '/fal-ai/flux/dev', status: 429, headers: { 'retry-after': '0' }, body: { detail: 'busy' } });
    await expect(runFal(KEY, 'fal-ai/flux/dev', {}, () => {})).rejects.toThrow('fal refused the job (429 Too Many Requests): busy');
    expect(await bed.fakes.requests()).toHaveLength(1);
  });

  it('encodes each segment of the endpoint id', async () => {
    await bed.fakes.queue({ method: 'POST', path: '/fal-ai/a%20b/%3Fx', status: 404, body: { detail: 'no' } });
    await expect(runFal(KEY, 'fal-ai/a b/?x', {}, () => {})).rejects.toThrow('fal refused the job (404 Not Found)');
  });
});

describe('the catalogue', () => {
  it('searches with the key, and anonymously after a refusal that it remembers', async () => {
    const cards = await searchFalModels(KEY, 'flux', 'text-to-image', 10);
    expect(cards.map((c) => c.model_id)).toEqual(['fal-ai/flux/dev', 'fal-ai/flux/schnell']);
    expect(cards[0]).toMatchObject({ provider: 'fal', display_name: 'dev', tags: ['fast'], page_url: 'https://fal.ai/models/fal-ai/flux/dev' });
    const [search] = await bed.fakes.requests();
    expect(search!.query).toEqual({ limit: '10', status: 'active', q: 'flux', category: 'text-to-image' });

    await bed.fakes.clearRequests();
    await bed.fakes.queue({ method: 'GET', path: '/v1/models', status: 403, body: { detail: 'forbidden' } });
    expect(await searchFalModels('bad-key', '', '', 5)).toHaveLength(3);
    const [refused, anonymous] = await bed.fakes.requests();
    expect([refused!.headers.authorization, anonymous!.headers.authorization]).toEqual(['Key bad-key', undefined]);
    expect(isRefusedFalKey('bad-key')).toBe(true);
    await searchFalModels('bad-key', '', '', 5);
    expect(isRefusedFalKey('bad-key')).toBe(false);
  });

  it('searches anonymously with the credits stand-in, which never reaches fal', async () => {
    expect(await searchFalModels(CREDITS_PSEUDO_KEY, 'flux', '', 10)).toHaveLength(2);
    const [search] = await bed.fakes.requests();
    expect(search!.headers.authorization).toBeUndefined();
    expect(isRefusedFalKey(CREDITS_PSEUDO_KEY)).toBe(false);
  });

  it('reads prices, one id taking whatever entry comes back', async () => {
    expect([...(await falPrices(KEY, ['fal-ai/flux/dev', 'fal-ai/flux/schnell', 'fal-ai/flux/dev', 'x/none']))]).toEqual([
      ['fal-ai/flux/dev', [0.025, 'image']],
      ['fal-ai/flux/schnell', [0.003, 'image']],
    ]);
    await bed.fakes.queue({ path: '/v1/models/pricing', body: { prices: [{ endpoint_id: 'other', unit_price: '0.5', unit: 'second' }] } });
    expect([...(await falPrices(KEY, ['fal-ai/veo']))]).toEqual([['fal-ai/veo', [0.5, 'second']]]);
    await bed.fakes.queue({ path: '/v1/models/pricing', status: 401, body: { detail: 'no' } });
    await expect(falPrices('k2', ['a/b'])).rejects.toThrow('fal pricing failed (401 Unauthorized)');
    expect(isRefusedFalKey('k2')).toBe(true);
  });

  it('reads a schema, and the public schema page without a key', async () => {
    expect(await falModelSchema(KEY, 'fal-ai/flux/dev')).toMatchObject({ openapi: '3.0.4' });
    expect(await falModelSchema(KEY, 'x/unknown')).toBeNull();
    expect(await falPublicSchema('fal-ai/flux/dev')).toMatchObject({ info: { title: 'fal-ai/flux/dev' } });
    const page = (await bed.fakes.requests()).at(-1)!;
    expect([page.host, page.headers.authorization]).toEqual(['fal.ai', undefined]);
  });
});

describe('uploadToFal', () => {
  const bytes = new Blob([new Uint8Array([1, 2, 3])], { type: 'application/x-thing' });

  it('initiates on the REST host and puts the bytes at the upload address, without the key', async () => {
    const url = await uploadToFal(KEY, bytes, 'clip.wav');
    expect(url).toMatch(/^https:\/\/v3\.fal\.media\/files\/[^/]+\/clip\.wav$/);
    const [initiate, put] = await bed.fakes.requests();
    expect([initiate!.host, initiate!.path, initiate!.headers.authorization]).toEqual([
      'rest.fal.ai',
      '/storage/upload/initiate?storage_type=fal-cdn-v3',
      `Key ${KEY}`,
    ]);
    expect(JSON.parse(initiate!.body)).toEqual({ content_type: 'audio/wav', file_name: 'clip.wav' });
    expect([put!.method, put!.host, put!.headers['content-type'], put!.headers.authorization, put!.size]).toEqual([
      'PUT',
      'v3.fal.media',
      'audio/wav',
      undefined,
      3,
    ]);
  });

  it.each([
    ['an initiate reply without file_url', [{ method: 'POST', path: '/storage/upload/initiate', body: { upload_url: 'https://v3.fal.media/u' } }]],
    ['a refused initiate', [{ method: 'POST', path: '/storage/upload/initiate', status: 500 }]],
    [
      'a refused put',
      [
        {
          method: 'POST',
          path: '/storage/upload/initiate',
          body: { upload_url: 'https://v3.fal.media/files/f?s=1', file_url: 'https://v3.fal.media/files/f' },
        },
        { method: 'PUT', path: '/files/f', status: 403 },
      ],
    ],
  ])('falls back to a data url after %s', async (_, replies) => {
    for (const reply of replies) await bed.fakes.queue(reply);
    expect(await uploadToFal(KEY, bytes, 'a.png')).toBe('data:image/png;base64,AQID');
  });

  it('a stop wins over the fall-back', async () => {
    const stop = new AbortController();
    stop.abort();
    await expect(uploadToFal(KEY, bytes, 'a.png', stop.signal)).rejects.toThrow('The run was stopped.');
  });
});

describe('text calls', () => {
  it('answer the output of the run host', async () => {
    expect(await falOpenRouterText(KEY, 'm1', 'sys', 'hi')).toBe('Answer from m1.');
    expect(await falAnyLlmText(KEY, 'm2', 'sys', 'hi')).toBe('Answer from m2.');
    const [router, anyLlm] = await bed.fakes.requests();
    expect([router!.host, router!.path, JSON.parse(router!.body)]).toEqual([
      'fal.run',
      '/openrouter/router',
      { model: 'm1', system_prompt: 'sys', prompt: 'hi', temperature: 0.2 },
    ]);
    expect(JSON.parse(anyLlm!.body)).toEqual({ model: 'm2', system_prompt: 'sys', prompt: 'hi' });
  });

  it.each([
    [{ status: 200, body: { error: 'model overloaded' } }, 'openrouter/router: model overloaded'],
    [{ status: 200, body: { output: 3 } }, 'openrouter/router returned no output'],
    [{ status: 400, body: { detail: 'bad' } }, 'openrouter/router failed (400 Bad Request): bad'],
  ])('fail on %j', async (reply, message) => {
    await bed.fakes.queue({ path: '/openrouter/router', ...reply });
    await expect(falOpenRouterText(KEY, 'm', 's', 'p')).rejects.toThrow(message);
  });

  it('refuse the credits stand-in before sending', async () => {
    await expect(falOpenRouterText(CREDITS_PSEUDO_KEY, 'm', 's', 'p')).rejects.toThrow('Connect a fal key to use fal for the agent.');
    expect(await bed.fakes.requests()).toEqual([]);
  });
});
