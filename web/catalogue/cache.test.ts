import { afterEach, describe, expect, it } from 'vitest';
import { ANY_AGE_SECS, cachedFetch, connectCatalogueCache, limitCatalogueRequests } from './cache';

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
    // Settled requests leave the in-flight table: the next stale read asks anew.
    cache.rows.get('fal:search:x:')!.ageSecs = 1000;
    await cachedFetch('fal:search:x:', 60, async () => (requests++, ['b']));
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
