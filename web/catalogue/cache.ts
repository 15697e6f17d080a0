// Catalogue answers kept as JSON rows of the native cache table. A fresh row answers at once,
// identical requests under way share one answer, at most six catalogue requests run at once,
// and a failed request falls back to the stored row of any age, so a seen catalogue works offline.

import { recordStore } from '../bridge/recordStore';
import type { CacheAnswer } from '../bridge/records';

export const CATALOGUE_REQUEST_LIMIT = 6;
/** The age that accepts a stored row however old it is. */
export const ANY_AGE_SECS = Number.MAX_SAFE_INTEGER;

export const SEARCH_AGE_SECS = 21600;
export const PRICE_AGE_SECS = 86400;

/** The two cache operations of the platform adapter the catalogue needs. */
export type CatalogueCacheStore = {
  cacheGet(key: string, ageSecs: number): Promise<CacheAnswer>;
  cachePut(key: string, value: string): Promise<unknown>;
};

let cacheStore: CatalogueCacheStore = recordStore;

/** Replaces the cache table the catalogue reads and writes (tests); null puts the page's store back. */
export function connectCatalogueCache(store: CatalogueCacheStore | null): void {
  cacheStore = store ?? recordStore;
}

export function catalogueCache(): CatalogueCacheStore {
  return cacheStore;
}

let running = 0;
const waiting: (() => void)[] = [];

/** Runs the request once fewer than six catalogue requests run; waiting callers go first in, first out. */
export async function limitCatalogueRequests<T>(request: () => Promise<T>): Promise<T> {
  if (running >= CATALOGUE_REQUEST_LIMIT) {
    // The caller that frees a place hands it over directly, so `running` never goes past the limit.
    await new Promise<void>((wake) => waiting.push(wake));
  } else {
    running += 1;
  }
  try {
    return await request();
  } finally {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  }
}

const inFlight = new Map<string, Promise<unknown>>();

async function readRow(key: string, ageSecs: number): Promise<CacheAnswer> {
  try {
    return await cacheStore.cacheGet(key, ageSecs);
  } catch {
    return null;
  }
}

function parsed(text: string): { value: unknown } | null {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return null;
  }
}

const acceptAll = () => true;

/**
 * A fresh accepted row, else the answer of the request under way for this key, else a new request
 * through the limiter whose accepted result is stored; a failed request answers the stored row of any
 * age, or fails with the request's error.
 */
export async function cachedFetch<T>(
  key: string,
  ageSecs: number,
  request: () => Promise<T>,
  accept: (value: T) => boolean = acceptAll,
): Promise<T> {
  const row = await readRow(key, ageSecs);
  if (row && row[1]) {
    const fresh = parsed(row[0]);
    if (fresh && accept(fresh.value as T)) return fresh.value as T;
  }
  const under = inFlight.get(key);
  if (under) return under as Promise<T>;
  const answer = (async () => {
    try {
      const result = await limitCatalogueRequests(request);
      if (accept(result)) {
        try {
          await cacheStore.cachePut(key, JSON.stringify(result ?? null));
        } catch {
          // The answer stands; it is only not kept.
        }
      }
      return result;
    } catch (failure) {
      const stored = await readRow(key, ANY_AGE_SECS);
      const value = stored ? parsed(stored[0]) : null;
      if (value) return value.value as T;
      throw failure;
    } finally {
      inFlight.delete(key);
    }
  })();
  inFlight.set(key, answer);
  return answer;
}
