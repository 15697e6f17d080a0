// Catalogue answers kept as JSON rows of the native cache table. A fresh row answers at once,
// identical requests under way share one answer, at most six catalogue requests run at once,
// and a failed request falls back to the stored row of any age, so a seen catalogue works offline.
// Answers are also kept parsed for the page's life, so a repeated query costs neither a cache read
// nor a parse while the answer is younger than its age.

import { recordStore } from '../bridge/recordStore';
import type { CacheAnswer } from '../bridge/records';

const CATALOGUE_REQUEST_LIMIT = 6;
/** The age that accepts a stored row however old it is. */
export const ANY_AGE_SECS = Number.MAX_SAFE_INTEGER;

export const SEARCH_AGE_SECS = 21600;
export const PRICE_AGE_SECS = 86400;

/** The cache operations of the platform adapter the catalogue needs. */
export type CatalogueCacheStore = {
  cacheGet(key: string, ageSecs: number): Promise<CacheAnswer>;
  cachePut(key: string, value: string): Promise<unknown>;
  /** Whole seconds since the row was written, or null without one; lets a row read from the table be kept. */
  cacheAge?(key: string): Promise<number | null>;
};

let cacheStore: CatalogueCacheStore = recordStore;

/**
 * A parsed answer beside its row: the row's text, and when the row was written on the page's clock
 * (ms), or null when that is not known (the table then decides on each read whether it is fresh).
 * Values are frozen: every caller shares one.
 */
type KeptAnswer = { value: unknown; text: string; writtenAt: number | null };
const kept = new Map<string, KeptAnswer>();

/** Replaces the cache table the catalogue reads and writes (tests); null puts the page's store back. */
export function connectCatalogueCache(store: CatalogueCacheStore | null): void {
  cacheStore = store ?? recordStore;
  kept.clear();
}

/** The cache table; a row written through it directly replaces what the page keeps of that key. */
const catalogueStore: CatalogueCacheStore = {
  cacheGet: (key, ageSecs) => cacheStore.cacheGet(key, ageSecs),
  cachePut: (key, value) => {
    kept.delete(key);
    return cacheStore.cachePut(key, value);
  },
};

export function catalogueCache(): CatalogueCacheStore {
  return catalogueStore;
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

function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

const acceptAll = () => true;

/** The kept answer while its row is younger than ageSecs by the page's clock. */
function keptYoung(key: string, ageSecs: number): KeptAnswer | null {
  const answer = kept.get(key);
  if (!answer || answer.writtenAt === null) return null;
  return Date.now() - answer.writtenAt < ageSecs * 1000 ? answer : null;
}

function keep(key: string, text: string, writtenAt: number | null): { value: unknown } | null {
  const value = parsed(text);
  if (value) kept.set(key, { value: deepFreeze(value.value), text, writtenAt });
  return value && kept.get(key)!;
}

/** A fresh row's value, parsed only when its text is not the one kept already. */
async function freshValue(key: string, text: string): Promise<{ value: unknown } | null> {
  const known = kept.get(key);
  if (known?.text === text) return known;
  // The row's age, when the table tells it, lets the next read skip the table until the row is stale.
  // A whole second is added: the table counts whole seconds.
  const age = await cacheStore.cacheAge?.(key).catch(() => null);
  return keep(key, text, typeof age === 'number' ? Date.now() - (age + 1) * 1000 : null);
}

/**
 * A fresh accepted row, else the answer of the request under way for this key, else a new request
 * through the limiter whose accepted result is stored; a failed request answers the stored row of any
 * age, or fails with the request's error.
 */
export async function cachedFetch<T>(key: string, ageSecs: number, request: () => Promise<T>, accept: (value: T) => boolean = acceptAll): Promise<T> {
  const young = keptYoung(key, ageSecs);
  if (young && accept(young.value as T)) return young.value as T;
  const row = await readRow(key, ageSecs);
  if (row && row[1]) {
    const fresh = await freshValue(key, row[0]);
    if (fresh && accept(fresh.value as T)) return fresh.value as T;
  }
  const under = inFlight.get(key);
  if (under) return under as Promise<T>;
  const answer = (async () => {
    try {
      const result = await limitCatalogueRequests(request);
      if (accept(result)) {
        // Taken before the write, so the kept answer never counts as younger than the row.
        const writtenAt = Date.now();
        let text: string | null = null;
        try {
          text = JSON.stringify(result ?? null);
          await cacheStore.cachePut(key, text);
        } catch {
          // The answer stands; it is only not kept in the table.
        }
        // Kept as a later read of the row would give it, not as the object this caller may change.
        if (text !== null) keep(key, text, writtenAt);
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
