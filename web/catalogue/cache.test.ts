import { afterEach, describe, expect, it, vi } from 'vitest';
import { ANY_AGE_SECS, cachedFetch, catalogueCache, connectCatalogueCache, limitCatalogueRequests } from './cache';

type Row = { value: string; ageSecs: number };

/** An in-memory cache table; a row's age is set by the test, freshness decided as the native command does. */
export function memoryCache(rows = new Map<string, Row>()) {
  const asked: [string, number][] = [];
  const written: string[] = [];
  const store = {
    rows,
    asked,
    written,
    failReads: false,
    failWrites: false,
    async cacheGet(key: string, ageSecs: number): Promise<[string, boolean] | null> {
      asked.push([key, ageSecs]);
      if (store.failReads) throw new Error('database error: locked');
      const row = rows.get(key);
      return row ? [row.value, row.ageSecs < ageSecs] : null;
    },
    async cachePut(key: string, value: string) {
      written.push(key);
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
    // Settled requests leave the in-flight table: the next stale read asks anew.
    cache.rows.get('fal:search:x:')!.ageSecs = 1000;
    vi.setSystemTime(Date.now() + 1000 * 1000);
    try {
      await cachedFetch('fal:search:x:', 60, async () => (requests++, ['b']));
    } finally {
      vi.useRealTimers();
    }
    expect(requests).toBe(2);
  });

  it('stores nothing the accept refuses, and "null" for an empty answer', async () => {
    const cache = memoryCache();
    expect(await cachedFetch('fal:fields:m', 60, async () => [], (v: unknown[]) => v.length > 0)).toEqual([]);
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

describe('answers kept in the page', () => {
  afterEach(() => vi.useRealTimers());

  const later = (secs: number) => vi.setSystemTime(new Date(Date.now() + secs * 1000));

  it('a repeated query is answered without the table or a parse while the stored answer is younger than the age', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: Date.UTC(2026, 5, 1) });
    const cache = memoryCache();
    let requests = 0;
    const ask = () => cachedFetch('fal:search:img:', 60, async () => (requests++, [{ model_id: `m${requests}` }]));
    expect(await ask()).toEqual([{ model_id: 'm1' }]);
    expect([cache.asked.length, cache.written.length]).toEqual([1, 1]);

    const parse = vi.spyOn(JSON, 'parse');
    try {
      later(59);
      for (let i = 0; i < 5; i += 1) expect(await ask()).toEqual([{ model_id: 'm1' }]);
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
    expect([cache.asked.length, cache.written.length, requests]).toEqual([1, 1, 1]);

    // Past the age the table decides again, and its stale row means a new request.
    later(1);
    cache.rows.get('fal:search:img:')!.ageSecs = 60;
    expect(await ask()).toEqual([{ model_id: 'm2' }]);
    expect([cache.asked.length, cache.written.length, requests]).toEqual([2, 2, 2]);
  });

  it("a row read from the table is parsed once, but its freshness stays the table's to decide", async () => {
    const cache = memoryCache(new Map([['rep:search:cat', { value: '[{"model_id":"a"}]', ageSecs: 10 }]]));
    let requests = 0;
    const ask = () => cachedFetch('rep:search:cat', 60, async () => (requests++, [{ model_id: 'b' }]));
    const first = await ask();
    const parse = vi.spyOn(JSON, 'parse');
    try {
      expect(await ask()).toBe(first);
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
    expect(cache.asked.length).toBe(2);
    // A row that changed in the table is read anew.
    cache.rows.set('rep:search:cat', { value: '[{"model_id":"c"}]', ageSecs: 1 });
    expect(await ask()).toEqual([{ model_id: 'c' }]);
    cache.rows.get('rep:search:cat')!.ageSecs = 61;
    expect(await ask()).toEqual([{ model_id: 'b' }]);
    expect(requests).toBe(1);
  });

  it('a row written directly replaces the kept answer', async () => {
    const cache = memoryCache();
    await cachedFetch('el:account:h', 300, async () => ({ tier: 'free' }));
    await catalogueCache().cachePut('el:account:h', '{"tier":"pro"}');
    expect(await cachedFetch('el:account:h', 300, async () => ({ tier: 'none' }))).toEqual({ tier: 'pro' });
    expect(cache.written).toEqual(['el:account:h', 'el:account:h']);
  });

  it('what a caller does to its answer does not change the next one, nor does a refused answer stay', async () => {
    memoryCache();
    const first = await cachedFetch<string[]>('fal:search:x:', 60, async () => ['a']);
    first.push('changed');
    expect(await cachedFetch('fal:search:x:', 60, async () => ['b'])).toEqual(['a']);
    const nonEmpty = (v: unknown[]) => v.length > 0;
    expect(await cachedFetch('fal:fields:m', 60, async () => [], nonEmpty)).toEqual([]);
    expect(await cachedFetch('fal:fields:m', 60, async () => ['f'], nonEmpty)).toEqual(['f']);
  });
});
