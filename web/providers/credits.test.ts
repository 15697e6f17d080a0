// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import {
  CREDITS_PSEUDO_KEY,
  CreditsError,
  CreditsUnreachableError,
  creditsCall,
  creditsPrices,
  creditsStatus,
  creditsUpload,
  falKeyOrCredits,
  onCreditsStatus,
  pollCreditsRun,
  setCreditsSender,
  type CreditsStatus,
} from './credits';
import { falPrices, runFal, uploadToFal } from './fal';
import { getProviderKey } from './directory';
import { requireRunKey } from './dispatch';
import { listProviderStatus } from './keyStatus';
import { serviceCreditsSender } from './testing/creditsSender';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform, { service: true });

const statusRequests = async () => (await bed.service.requestsTo('managed/status')).length;

describe('the credits status', () => {
  it('is read once in 60 s; fresh always asks', async () => {
    const testClock = bed.testClock();
    const first = await creditsStatus();
    expect(first).toEqual({ enabled: true, balance: 500, daily_limit: 100, daily_left: 80, run_max: 200 });
    testClock.advance(59_999);
    expect(await creditsStatus()).toEqual(first);
    expect(await statusRequests()).toBe(1);
    await creditsStatus({ fresh: true });
    testClock.advance(60_000);
    await creditsStatus();
    expect(await statusRequests()).toBe(3);
    await creditsStatus({ sync: true });
    expect((await bed.service.requestsTo('managed/status')).at(-1)!.path).toBe('/api/managed/status?sync=1');
  });

  it('keeps the old value 5 s after a failed read, and never fails', async () => {
    const testClock = bed.testClock();
    const published: (CreditsStatus | null)[] = [];
    const stop = onCreditsStatus((value) => published.push(value));
    const first = await creditsStatus();
    testClock.advance(60_000);
    await bed.service.queue({ route: 'managed/status', status: 500, body: { error: 'down' } });
    expect(await creditsStatus()).toEqual(first);
    testClock.advance(4_999);
    expect(await creditsStatus()).toEqual(first);
    expect(await statusRequests()).toBe(2);
    testClock.advance(1);
    await creditsStatus();
    expect(await statusRequests()).toBe(3);
    expect(published).toEqual([first, first]);
    stop();
  });

  it('a service without credits gives null, and a fal run without a key then has none', async () => {
    await bed.service.setState({ credits: { enabled: false } });
    expect(await creditsStatus()).toBeNull();
    expect(await falKeyOrCredits()).toBeNull();
    await expect(requireRunKey('fal')).rejects.toThrow('Connect your fal key, or add Talvo credits, to run this model.');
  });

  it('stands in for a missing fal key, never for a stored one, and never as a stored key', async () => {
    expect(await falKeyOrCredits()).toBe(CREDITS_PSEUDO_KEY);
    expect(await requireRunKey('fal')).toBe(CREDITS_PSEUDO_KEY);
    bed.keys.set('fal', CREDITS_PSEUDO_KEY);
    expect(await getProviderKey('fal')).toBeNull();
    bed.keys.set('fal', 'real');
    expect(await falKeyOrCredits()).toBe('real');
  });

  it('gives fal its credits in the status list only without a fal key', async () => {
    const fal = async () => (await listProviderStatus()).find((s) => s.id === 'fal')!;
    expect((await fal()).credits).toEqual({ balance: 500, daily_left: 80, run_max: 200 });
    bed.keys.set('fal', 'k');
    expect((await fal()).credits).toBeUndefined();
  });

  it('fails without a sender, and turns refusals into CreditsError', async () => {
    setCreditsSender(null);
    expect(await creditsStatus()).toBeNull();
    await expect(creditsCall('status')).rejects.toThrow('Sign in to Talvo to use Talvo credits.');
    setCreditsSender(serviceCreditsSender(bed.service.url));
    await bed.service.queue({ route: 'managed/price', status: 402, body: { error: 'Not enough credits.', code: 'balance' } });
    await bed.service.queue({ route: 'managed/price', status: 500, body: null });
    await expect(creditsCall('price', {}, '?ids=a')).rejects.toMatchObject({ message: 'Not enough credits.', code: 'balance', status: 402 });
    const second = await creditsCall('price', {}, '?ids=a').catch((e: unknown) => e);
    expect(second).toBeInstanceOf(CreditsError);
    expect(second).toMatchObject({ message: 'Talvo credits failed (500)', code: 'error' });
  });

  it('tells an unreachable service (status 0) apart from a refusal, keeping its text', async () => {
    const text = "Talvo can't reach its servers. Check your connection and try again.";
    setCreditsSender(async () => ({ status: 0, body: { error: text, code: 'unreachable' } }));
    const failure = await creditsCall('poll', {}, '?id=r1').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CreditsUnreachableError);
    expect(failure).not.toBeInstanceOf(CreditsError);
    expect((failure as Error).message).toBe(text);
    setCreditsSender(async () => Promise.reject('Please sign in again.'));
    await expect(creditsCall('poll', {}, '?id=r1')).rejects.toBe('Please sign in again.');
  });
});

describe('prices and uploads', () => {
  it('asks for 130 ids in slices of 60, 60 and 10', async () => {
    const ids = Array.from({ length: 130 }, (_, i) => `fal-ai/m${i}`);
    const prices = await falPrices(CREDITS_PSEUDO_KEY, ids);
    expect(prices.size).toBe(130);
    expect(prices.get('fal-ai/m0')).toEqual([3, 'image']);
    const asked = (await bed.service.requestsTo('managed/price')).map(
      (r) => decodeURIComponent(new URL(r.path, 'http://x').searchParams.get('ids')!).split(',').length,
    );
    expect(asked).toEqual([60, 60, 10]);
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it('skips entries without a usable price', async () => {
    await bed.service.queue({ route: 'managed/price', body: { prices: { a: { unit_price: '1', unit: 'x' }, b: { unit_price: 2, unit: 'image' } } } });
    expect([...(await creditsPrices(['a', 'b', 'c']))]).toEqual([['b', [2, 'image']]]);
  });

  it('uploads through the service address the page puts the bytes to', async () => {
    const url = await uploadToFal(CREDITS_PSEUDO_KEY, new Blob([new Uint8Array([9, 8, 7])]), 'in.png');
    expect(url).toMatch(/\/uploads\/u\d+\/in\.png$/);
    expect(new Uint8Array(await (await fetch(url)).arrayBuffer())).toEqual(new Uint8Array([9, 8, 7]));
    const [upload] = await bed.service.requestsTo('managed/upload');
    expect(upload!.json).toEqual({ content_type: 'image/png', file_name: 'in.png' });
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it.each([[{ body: { upload_url: 'x' } }, 'fal storage did not answer. Try again in a moment.']])(
    'fails an upload without addresses',
    async (reply, message) => {
      await bed.service.queue({ route: 'managed/upload', ...reply });
      await expect(creditsUpload(new Blob(['a']), 'a.png', 'image/png')).rejects.toThrow(message);
    },
  );

  it('fails an upload the storage refuses', async () => {
    await bed.service.queue({ route: 'managed/upload', body: { upload_url: `${bed.service.url}/nowhere`, file_url: 'f' } });
    await expect(creditsUpload(new Blob(['a']), 'a.png', 'image/png')).rejects.toThrow('a.png could not be uploaded (404). Try again in a moment.');
  });
});

describe('credits runs', () => {
  it('runs through the service, reporting the run id and the balance before any poll', async () => {
    const testClock = bed.testClock({ hold: true });
    await creditsStatus();
    const published: number[] = [];
    onCreditsStatus((value) => published.push(value?.balance ?? -1));
    const started: string[] = [];
    const statuses: string[] = [];
    const running = runFal(
      CREDITS_PSEUDO_KEY,
      'fal-ai/flux/dev',
      { prompt: 'p' },
      (s) => statuses.push(s),
      undefined,
      (id) => {
        started.push(id);
      },
    );
    const wait = await testClock.nextWait();
    expect(published).toEqual([497]);
    expect(started).toEqual([expect.stringMatching(/^run-\d+$/)]);
    expect(await bed.service.requestsTo('managed/poll')).toEqual([]);
    wait.run();
    for (let i = 0; i < 2; i += 1) (await testClock.nextWait()).run();
    const result = await running;
    expect(statuses).toEqual(['queued', 'queued, position 2', 'running']);
    expect(result.outputs).toEqual([expect.objectContaining({ kind: 'image', content_type: 'image/png' })]);
    const [run] = await bed.service.requestsTo('managed/run');
    expect(run!.json).toEqual({ endpoint_id: 'fal-ai/flux/dev', input: { prompt: 'p' } });
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it.each([
    ['rejects', () => Promise.reject(new Error('disk full'))],
    [
      'throws',
      () => {
        throw new Error('disk full');
      },
    ],
  ])('ignores an onStart that %s, polls on and sends no cancel', async (_, onStart) => {
    bed.testClock();
    const result = await runFal(CREDITS_PSEUDO_KEY, 'fal-ai/x', {}, () => {}, undefined, onStart);
    expect(result.outputs).toHaveLength(1);
    expect(await bed.service.requestsTo('managed/cancel')).toEqual([]);
  });

  it.each([
    [5, null],
    [6, 'The result is not ready yet.'],
  ])('a result refused %i times with code "retry"', async (retries, failure) => {
    const testClock = bed.testClock();
    await bed.service.setState({ resultRetries: retries, runQueued: 0, runInProgress: 0 });
    const running = runFal(CREDITS_PSEUDO_KEY, 'fal-ai/x', {}, () => {});
    if (failure) await expect(running).rejects.toMatchObject({ message: failure, code: 'retry' });
    else expect((await running).outputs).toHaveLength(1);
    expect(testClock.waits).toEqual([1500, ...Array(5).fill(2000)]);
  });

  it('a stop cancels the run on the service and refreshes the status', async () => {
    const testClock = bed.testClock({ hold: true });
    const stop = new AbortController();
    const running = runFal(CREDITS_PSEUDO_KEY, 'fal-ai/x', {}, () => {}, stop.signal);
    await testClock.nextWait();
    stop.abort();
    await expect(running).rejects.toThrow('The run was stopped.');
    const [cancel] = await bed.service.requestsTo('managed/cancel');
    expect(cancel!.path).toMatch(/^\/api\/managed\/cancel\?id=run-\d+$/);
    await vi.waitFor(async () => expect(await statusRequests()).toBeGreaterThan(0), { timeout: 30_000 });
  });

  it.each([
    [{ status: 'FAILED', error: 'The model crashed.' }, 'The model crashed.'],
    [{ status: 'FAILED' }, 'The run did not finish. Its credits were given back.'],
  ])('a poll answering %j fails with its text', async (reply, message) => {
    bed.testClock();
    await bed.service.queue({ route: 'managed/poll', body: reply });
    await expect(pollCreditsRun('run-x', () => {})).rejects.toThrow(message);
  });

  it('reports nothing for other states, and times out after 30 minutes', async () => {
    const testClock = bed.testClock();
    await bed.service.queue({ route: 'managed/run', body: { id: 'r/1' } });
    await bed.service.queue({ route: 'managed/poll', body: { status: 'CANCELLED' } });
    await bed.service.queue({ route: 'managed/poll', body: { status: 'IN_PROGRESS' } });
    const statuses: string[] = [];
    const running = runFal(CREDITS_PSEUDO_KEY, 'fal-ai/x', {}, (s) => {
      statuses.push(s);
      if (s === 'running') testClock.advance(1_800_000);
    });
    await expect(running).rejects.toThrow('The run timed out after 30 minutes.');
    expect(statuses).toEqual(['queued', 'running']);
    expect((await bed.service.requestsTo('managed/poll'))[0]!.path).toBe('/api/managed/poll?id=r%2F1');
  });

  it('fails when the service starts no run', async () => {
    await bed.service.queue({ route: 'managed/run', body: { ok: true } });
    await expect(runFal(CREDITS_PSEUDO_KEY, 'fal-ai/x', {}, () => {})).rejects.toThrow('Talvo credits did not start the run. Try again in a moment.');
  });
});
