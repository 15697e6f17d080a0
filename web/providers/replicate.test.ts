// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { replicateCollection, replicateModel, replicateModelCard, replicateText, runReplicate, searchReplicateModels, uploadToReplicate } from './replicate';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'r8_test';
const PREDICTION = 'https://api.replicate.com/v1/predictions/p1';

const created = (status: string, extra: Record<string, unknown> = {}) => ({
  id: 'p1',
  status,
  version: 'v9',
  urls: { get: PREDICTION, cancel: `${PREDICTION}/cancel` },
  ...extra,
});

describe('runReplicate', () => {
  it.each([
    ['an official model on the model route', 'google/nano-banana', '/v1/models/google/nano-banana/predictions', undefined],
    ['a community model by its version', 'someone/community-model', '/v1/predictions', 'v-community'],
    ['a pinned version', 'someone/community-model:v-community', '/v1/predictions', 'v-community'],
  ])('runs %s', async (_, model, path, version) => {
    bed.testClock();
    const statuses: string[] = [];
    const result = await runReplicate(KEY, model, { prompt: 'x' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['queued', 'queued', 'running']);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'image', content_type: null, field: '' })]);
    expect(result.model_version).toMatch(/^v-/);
    const create = (await bed.fakes.requests()).find((r) => r.method === 'POST')!;
    expect(create.path).toBe(path);
    expect(create.headers.prefer).toBe('wait=30');
    expect(create.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(JSON.parse(create.body)).toEqual(version ? { version, input: { prompt: 'x' } } : { input: { prompt: 'x' } });
  });

  it('falls back once to the version route when the model route answers 404', async () => {
    bed.testClock();
    await bed.fakes.setState({ replicate: { models: { 'acme/tool': { official: true, version: 'v-acme', inputs: ['prompt'] } } } });
    await bed.fakes.queue({ method: 'POST', path: '/v1/models/acme/tool/predictions', status: 404, body: { detail: 'Not found.' } });
    const result = await runReplicate(KEY, 'acme/tool', {}, () => {});
    expect(result.model_version).toBe('v-acme');
    expect((await bed.fakes.requests()).filter((r) => r.method === 'POST').map((r) => r.path)).toEqual(['/v1/models/acme/tool/predictions', '/v1/predictions']);
  });

  it('answers a creation reply that already succeeded without waiting or polling', async () => {
    const testClock = bed.testClock();
    await bed.fakes.queue({
      method: 'POST',
      path: '/v1/models/google/nano-banana/predictions',
      body: created('succeeded', { output: 'https://replicate.delivery/a/out.webp' }),
    });
    const statuses: string[] = [];
    const result = await runReplicate(KEY, 'google/nano-banana', {}, (s) => statuses.push(s));
    expect([statuses, testClock.waits, result.outputs.map((o) => o.url)]).toEqual([['queued'], [], ['https://replicate.delivery/a/out.webp']]);
    expect((await bed.fakes.requests()).filter((r) => r.path.startsWith('/v1/predictions'))).toEqual([]);
  });

  it.each([
    [{ error: 'out of memory' }, 'Replicate prediction canceled: out of memory'],
    [{}, 'Replicate prediction canceled: unknown error'],
    [{ error: null }, 'Replicate prediction canceled: unknown error'],
    [{ error: 'CUDA out of memory. Tried to allocate 2 GiB; 80 GiB total.' }, 'Replicate prediction canceled: CUDA out of memory.'],
  ])('a prediction canceled with %j fails with %j', async (extra, message) => {
    bed.testClock();
    await bed.fakes.queue({ method: 'POST', path: '/v1/models/google/nano-banana/predictions', body: created('starting') });
    await bed.fakes.queue({ method: 'GET', path: '/v1/predictions/p1', body: created('canceled', extra) });
    await expect(runReplicate(KEY, 'google/nano-banana', {}, () => {})).rejects.toThrow(message);
  });

  it.each([
    [{ detail: 'é'.repeat(500) }, `Replicate refused the prediction (422 Unprocessable Entity): ${'é'.repeat(199)}…`],
    [{ detail: 'Invalid input. prompt is required.' }, 'Replicate refused the prediction (422 Unprocessable Entity): Invalid input.'],
    [{ detail: { loc: ['prompt'] } }, 'Replicate answered unexpectedly (422 Unprocessable Entity). Try again in a moment.'],
  ])('a refusal %j reads as one short sentence', async (body, text) => {
    await bed.fakes.queue({ method: 'POST', path: '/v1/predictions', status: 422, body });
    const failure = await runReplicate(KEY, 'someone/community-model', {}, () => {}).catch((e: Error) => e.message);
    expect(failure).toBe(text);
  });

  it('a stop during the wait posts the cancel address and fails with the stopped error', async () => {
    const testClock = bed.testClock({ hold: true });
    const stop = new AbortController();
    const running = runReplicate(KEY, 'google/nano-banana', {}, () => {}, stop.signal);
    await testClock.nextWait();
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The run was stopped.' });
    const last = (await bed.fakes.requests()).at(-1)!;
    expect(last.method).toBe('POST');
    expect(last.path).toMatch(/^\/v1\/predictions\/[^/]+\/cancel$/);
    expect((await bed.fakes.state()).replicate!.cancelled).toHaveLength(1);
  });

  it.each([
    ['a busy lookup waits', { status: 429, headers: { 'retry-after': '8' }, body: { detail: 'slow down' } }],
    ['a slow lookup is answering', { delayMs: 120_000, body: {} }],
  ])('a stop while %s ends the run at once, sending nothing more', async (_, reply) => {
    const testClock = bed.testClock({ hold: true });
    await bed.fakes.queue({ method: 'GET', path: '/v1/models/someone/community-model', ...reply });
    const stop = new AbortController();
    const running = runReplicate(KEY, 'someone/community-model', {}, () => {}, stop.signal);
    if ('status' in reply) expect((await testClock.nextWait()).ms).toBe(8000);
    else await vi.waitFor(async () => expect(await bed.fakes.requests()).toHaveLength(1), { timeout: 30_000 });
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The run was stopped.' });
    expect((await bed.fakes.requests()).map((r) => r.path)).toEqual(['/v1/models/someone/community-model']);
  });

  it('keeps the token off polling and cancel addresses on another host', async () => {
    const testClock = bed.testClock({ hold: true });
    const foreign = 'https://queue.fal.run/x/requests/p1';
    await bed.fakes.queue({
      method: 'POST',
      path: '/v1/models/google/nano-banana/predictions',
      body: created('starting', { urls: { get: foreign, cancel: `${foreign}/cancel` } }),
    });
    await bed.fakes.queue({ method: 'GET', path: '/x/requests/p1', body: created('processing') });
    await bed.fakes.queue({ method: 'POST', path: '/x/requests/p1/cancel', body: {} });
    const stop = new AbortController();
    const running = runReplicate(KEY, 'google/nano-banana', {}, () => {}, stop.signal);
    (await testClock.nextWait()).run();
    await testClock.nextWait();
    stop.abort();
    await expect(running).rejects.toThrow('The run was stopped.');
    const foreignRequests = (await bed.fakes.requests()).filter((r) => r.host === 'queue.fal.run');
    expect(foreignRequests.map((r) => [r.method, r.headers.authorization])).toEqual([
      ['GET', undefined],
      ['POST', undefined],
    ]);
  });

  it('fails on a refused poll with the status error of the polling address', async () => {
    bed.testClock();
    await bed.fakes.queue({ method: 'POST', path: '/v1/models/google/nano-banana/predictions', body: created('starting') });
    await bed.fakes.queue({ method: 'GET', path: '/v1/predictions/p1', status: 502, raw: 'bad gateway' });
    await expect(runReplicate(KEY, 'google/nano-banana', {}, () => {})).rejects.toThrow(
      `http error: HTTP status server error (502 Bad Gateway) for url (${PREDICTION})`,
    );
  });

  it('fails without a polling address, and after 30 minutes', async () => {
    const testClock = bed.testClock();
    await bed.fakes.queue({ method: 'POST', path: '/v1/models/google/nano-banana/predictions', body: { status: 'starting' } });
    await expect(runReplicate(KEY, 'google/nano-banana', {}, () => {})).rejects.toThrow('Replicate returned no polling URL');
    await bed.fakes.queue({ method: 'POST', path: '/v1/models/google/nano-banana/predictions', body: created('starting') });
    await bed.fakes.queue({ method: 'GET', path: '/v1/predictions/p1', body: created('processing') });
    const running = runReplicate(KEY, 'google/nano-banana', {}, (s) => {
      if (s === 'queued') testClock.advance(1_800_000);
    });
    await expect(running).rejects.toThrow('Replicate run timed out after 30 minutes');
  });
});

describe('the catalogue', () => {
  it('makes cards with the built-in prices and the outer metadata', () => {
    expect(replicateModelCard({ model: { owner: 'google', name: 'veo-3', run_count: 5 }, metadata: { tags: ['video', 3] } })).toMatchObject({
      model_id: 'google/veo-3',
      price_label: '$0.4 / second',
      unit_price: 0.4,
      unit: 'second',
      tags: ['video'],
      run_count: 5,
      page_url: 'https://replicate.com/google/veo-3',
    });
    expect(replicateModelCard({ owner: 'google', name: 'nano-banana' })!.price_label).toBe('$0.039 / image');
    expect(replicateModelCard({ owner: 'a', name: 'b', run_count: 1.5 })).toMatchObject({ price_label: null, unit_price: null, run_count: null });
    expect(replicateModelCard({ owner: 'a' })).toBeNull();
  });

  it('reads a collection and a model', async () => {
    expect((await replicateCollection(KEY, 'text-to-image')).map((c) => c.model_id)).toEqual(['black-forest-labs/flux-kontext-pro', 'google/nano-banana']);
    await expect(replicateCollection(KEY, 'nope')).rejects.toThrow('replicate collection nope failed (404 Not Found)');
    const [version, schema] = await replicateModel(KEY, 'meta/chat-model');
    expect(version).toBe('v-chat');
    expect(schema).toMatchObject({ components: { schemas: { Input: { properties: { system_prompt: {} } } } } });
    await expect(replicateModel(KEY, 'x/y')).rejects.toThrow('replicate model lookup failed (404 Not Found)');
  });

  it('answers at most the limit, and falls back to the QUERY search', async () => {
    const many = Array.from({ length: 30 }, (_, i) => ({ owner: 'o', name: `m${i}` }));
    await bed.fakes.queue({ path: '/v1/search', body: { results: many } });
    expect(await searchReplicateModels(KEY, 'm', 12)).toHaveLength(12);
    await bed.fakes.queue({ path: '/v1/search', status: 500 });
    const cards = await searchReplicateModels(KEY, 'chat', 12);
    expect(cards.map((c) => c.model_id)).toEqual(['meta/chat-model', 'someone/plain-chat']);
    const query = (await bed.fakes.requests()).at(-1)!;
    expect([query.method, query.path, query.body, query.headers['content-type']]).toEqual(['QUERY', '/v1/models', 'chat', 'text/plain']);
  });
});

describe('uploads and text', () => {
  it('uploads a multipart "content" part, and goes inline when refused', async () => {
    const bytes = new Blob([new Uint8Array([1, 2, 3])]);
    expect(await uploadToReplicate(KEY, bytes, 'a.png')).toMatch(/^https:\/\/api\.replicate\.com\/v1\/files\//);
    const [upload] = await bed.fakes.requests();
    expect(upload!.body).toContain('name="content"; filename="a.png"');
    expect(upload!.body).toContain('Content-Type: image/png');
    await bed.fakes.queue({ path: '/v1/files', status: 413, body: { detail: 'too big' } });
    expect(await uploadToReplicate(KEY, bytes, 'a.png')).toBe('data:image/png;base64,AQID');
  });

  it.each([
    ['meta/chat-model', { prompt: 'Hi', system_prompt: 'Be brief.' }, 'Hello there.'],
    ['someone/plain-chat', { prompt: 'Be brief.\n\nHi' }, 'Plain answer.'],
  ])('replicateText on %s sends %j', async (model, input, text) => {
    bed.testClock();
    expect(await replicateText(KEY, model, 'Be brief.', 'Hi')).toBe(text);
    const create = (await bed.fakes.requests()).find((r) => r.method === 'POST')!;
    expect(JSON.parse(create.body).input).toEqual(input);
  });

  it('fails when the model answers no text', async () => {
    bed.testClock();
    await expect(replicateText(KEY, 'google/nano-banana', 's', 'p')).rejects.toThrow('google/nano-banana returned no text');
  });
});
