import { afterEach, describe, expect, it, vi } from 'vitest';
import { ANY_AGE_SECS, cachedFetch, catalogueCache, connectCatalogueCache, limitCatalogueRequests } from './cache';

type Row = { value: string; ageSecs: number };

/** An in-memory cache table; a row's age is set by the test, freshness decided as the native command does. */
export function memoryCache(rows = new Map<string, Row>()) {
  const asked: [string, number][] = [];
  const store = {
    rows,
    asked,
    failReads: false,
    failWrites: false,
    async cacheGet(key: string, ageSecs: number): Promise<[string, boolean] | null> {
      asked.push([key, ageSecs]);
      if (store.failReads) throw new Error('database error: locked');
      const row = rows.get(key);
      return row ? [row.value, row.ageSecs < ageSecs] : null;
    },
    async cachePut(key: string, value: string) {
      if (store.failWrites) throw new Error('database error: read-only');
      rows.set(key, { value, ageSecs: 0 });
      return null;
    },
  };
  connectCatalogueCache(store);
  return store;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

afterEach(() => connectCatalogueCache(null));

describe('limitCatalogueRequests', () => {
  it('runs six at once; the seventh waits for a place and callers are served in arrival order', async () => {
    const gates = Array.from({ length: 9 }, () => deferred<number>());
    const started: number[] = [];
    const answers = gates.map((gate, i) =>
      limitCatalogueRequests(() => {
        started.push(i);
        return gate.promise;
      }),
    );
    const refused = answers[3]!.catch((failure: Error) => failure.message);
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    gates[3]!.reject(new Error('refused'));
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    gates[0]!.resolve(0);
    gates[1]!.resolve(1);
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    for (const gate of gates) gate.resolve(9);
    expect(await refused).toBe('refused');
    expect(await answers[1]).toBe(1);
    // Every place is free again: six new requests start at once.
    const more = Array.from({ length: 6 }, () => deferred<void>());
    const moreStarted: number[] = [];
    const moreAnswers = more.map((gate, i) => limitCatalogueRequests(() => (moreStarted.push(i), gate.promise)));
    await settle();
    expect(moreStarted).toHaveLength(6);
    for (const gate of more) gate.resolve();
    await Promise.all(moreAnswers);
  });
});

describe('cachedFetch', () => {
  it('answers a fresh accepted row without a request', async () => {
    const cache = memoryCache(new Map([['k', { value: '[1,2]', ageSecs: 10 }]]));
    let requests = 0;
    expect(await cachedFetch('k', 60, async () => (requests++, [3]))).toEqual([1, 2]);
    expect(requests).toBe(0);
    expect(cache.asked).toEqual([['k', 60]]);
  });

  it.each([
    ['stale', { value: '[1]', ageSecs: 100 }, () => true],
    ['unreadable', { value: '[1', ageSecs: 1 }, () => true],
    ['refused by accept', { value: '[]', ageSecs: 1 }, (v: unknown) => Array.isArray(v) && v.length > 0],
  ])('asks again for a %s row and stores the accepted answer', async (_, row, accept) => {
    const cache = memoryCache(new Map([['k', row]]));
    expect(await cachedFetch('k', 60, async () => [7], accept)).toEqual([7]);
    expect(cache.rows.get('k')?.value).toBe('[7]');
  });

  it('joins two identical requests started together', async () => {
    const cache = memoryCache();
    const gate = deferred<string[]>();
    let requests = 0;
    const ask = () => cachedFetch('fal:search:x:', 60, () => (requests++, gate.promise));
    const both = Promise.all([ask(), ask()]);
    await settle();
    gate.resolve(['a']);
    expect(await both).toEqual([['a'], ['a']]);
    expect(requests).toBe(1);
    expect(cache.rows.get('fal:search:x:')?.value).toBe('["a"]');
    // Settled requests leave the in-flight table: the next stale read asks anew. The page's clock
    // moves with the row, as it would in 1000 s.
    cache.rows.get('fal:search:x:')!.ageSecs = 1000;
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 1000_000 });
    try {
      await cachedFetch('fal:search:x:', 60, async () => (requests++, ['b']));
    } finally {
      vi.useRealTimers();
    }
    expect(requests).toBe(2);
  });

  it('stores nothing the accept refuses, and "null" for an empty answer', async () => {
    const cache = memoryCache();
    expect(
      await cachedFetch(
        'fal:fields:m',
        60,
        async () => [],
        (v: unknown[]) => v.length > 0,
      ),
    ).toEqual([]);
    expect(cache.rows.has('fal:fields:m')).toBe(false);
    expect(await cachedFetch('el:account:h', 60, async () => undefined)).toBeUndefined();
    expect(cache.rows.get('el:account:h')?.value).toBe('null');
  });

  it('on failure answers a stored row of any age, without asking accept; with none, the request error', async () => {
    const cache = memoryCache(new Map([['old', { value: '{"x":1}', ageSecs: 2 * 86400 }]]));
    const fail = async (): Promise<unknown> => {
      throw new Error('fal catalogue search failed (503 Service Unavailable)');
    };
    expect(await cachedFetch('old', 60, fail, () => false)).toEqual({ x: 1 });
    expect(cache.asked).toContainEqual(['old', ANY_AGE_SECS]);
    await expect(cachedFetch('none', 60, fail)).rejects.toThrow('fal catalogue search failed (503 Service Unavailable)');
  });

  it('a cache that cannot be read or written fails no fetch', async () => {
    const cache = memoryCache();
    cache.failReads = true;
    cache.failWrites = true;
    expect(await cachedFetch('k', 60, async () => 5)).toBe(5);
  });
});

describe('answers kept for the page', () => {
  afterEach(() => vi.useRealTimers());
  const start = Date.parse('2026-03-01T10:00:00Z');
  const at = (secs: number) => vi.setSystemTime(start + secs * 1000);
  const counted = () => {
    const made = { requests: 0 };
    return { made, request: async () => (made.requests++, [{ id: 'card', tags: ['a'] }]) };
  };

  it('answers a repeated fetch from memory until the age has passed on the page clock, frozen and shared', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: start });
    const cache = memoryCache();
    const { made, request } = counted();
    const first = await cachedFetch('fal:search:x:', 60, request);
    at(59);
    const again = await cachedFetch('fal:search:x:', 60, request);
    const third = await cachedFetch('fal:search:x:', 60, request);
    expect([made.requests, cache.asked.length]).toEqual([1, 1]);
    expect(again).toEqual(first);
    expect(third).toBe(again);
    expect(Object.isFrozen((again as { tags: string[] }[])[0]!.tags)).toBe(true);
    // Past the age the table decides again: its row has aged as well.
    at(60);
    cache.rows.get('fal:search:x:')!.ageSecs = 60;
    await cachedFetch('fal:search:x:', 60, request);
    expect([made.requests, cache.asked.length]).toEqual([2, 2]);
  });

  it.each([
    // The table counts whole seconds, so the page gives up its copy a second early.
    ['with its age told, until it is stale', true, [1, 2, 3]],
    ['without its age, from the table each time', false, [2, 3, 4]],
  ])('keeps a fresh row read from the table %s', async (_name, ages, asked) => {
    vi.useFakeTimers({ toFake: ['Date'], now: start });
    const cache = Object.assign(memoryCache(new Map([['k', { value: '[1]', ageSecs: 50 }]])), {
      cacheAge: ages ? async (key: string) => cache.rows.get(key)?.ageSecs ?? null : undefined,
    });
    const { made, request } = counted();
    const counts: number[] = [];
    const first = await cachedFetch('k', 60, request);
    at(8);
    const second = await cachedFetch('k', 60, request);
    counts.push(cache.asked.length);
    expect(second).toBe(first);
    cache.rows.get('k')!.ageSecs = 58;
    at(9);
    await cachedFetch('k', 60, request);
    counts.push(cache.asked.length);
    cache.rows.get('k')!.ageSecs = 60;
    at(10);
    await cachedFetch('k', 60, request);
    counts.push(cache.asked.length);
    expect(counts).toEqual(asked);
    expect(made.requests).toBe(1);
  });

  it('asks again when the kept answer is refused, or when the row was written directly', async () => {
    const cache = memoryCache();
    const { made, request } = counted();
    await cachedFetch('k', 60, request);
    expect(await cachedFetch('k', 60, request, () => false)).toEqual([{ id: 'card', tags: ['a'] }]);
    expect(made.requests).toBe(2);
    await catalogueCache().cachePut('k', '["direct"]');
    expect(await cachedFetch('k', 60, request)).toEqual(['direct']);
    expect(made.requests).toBe(2);
    expect(cache.asked.at(-1)).toEqual(['k', 60]);
  });
});
