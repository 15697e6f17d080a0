// The cached catalogue requests: fal and Replicate searches, ElevenLabs voices and account
// summaries, and the provider status list that reads the account. Each goes to the adapter's own
// member; a provider without it answers nothing.

import { sha256Hex } from '../bridge/artifactRefs';
import { cachedFetch, catalogueCache, SEARCH_AGE_SECS } from './cache';
import { catalogueSources, type CatalogueAdapter } from './sources';
import type { Capability, ModelCard } from '../core/modelCards';

const VOICES_AGE_SECS = 600;
const ACCOUNT_AGE_SECS = 300;
const ACCOUNT_TIMEOUT_MS = 4000;
const DEFAULT_FAL_COUNT = 10;
const REPLICATE_SEARCH_LIMIT = 12;

const cardList = (value: unknown): ModelCard[] => (Array.isArray(value) ? (value as ModelCard[]) : []);

/** The adapter's catalogue member, or a failure the callers answer as nothing. */
function member<K extends keyof CatalogueAdapter>(provider: string, name: K): NonNullable<CatalogueAdapter[K]> {
  const found = catalogueSources().adapterFor(provider)?.[name];
  if (!found) throw new Error(`${provider} has no ${name}`);
  return found as NonNullable<CatalogueAdapter[K]>;
}

/** The first 12 hexadecimal characters of the SHA-256 of the key's UTF-8 bytes. */
export async function keyHash(key: string): Promise<string> {
  return (await sha256Hex(new TextEncoder().encode(key))).slice(0, 12);
}

export function falSearchKey(category: string, filter: string, count = DEFAULT_FAL_COUNT): string {
  return `fal:search:${category}:${filter}${count === DEFAULT_FAL_COUNT ? '' : `:${count}`}`;
}

/** One fal catalogue search, kept 6 hours; any failure answers an empty list. */
export async function searchFal(key: string | null, category: string, filter: string, count = DEFAULT_FAL_COUNT): Promise<ModelCard[]> {
  try {
    const search = member('fal', 'search');
    return cardList(await cachedFetch(falSearchKey(category, filter, count), SEARCH_AGE_SECS, () => search(key, filter, category, count)));
  } catch {
    return [];
  }
}

async function cardsOrNone(key: string, request: () => Promise<ModelCard[]>): Promise<ModelCard[]> {
  try {
    return cardList(await cachedFetch(key, SEARCH_AGE_SECS, request));
  } catch {
    return [];
  }
}

/** The capability's Replicate collection; when that gives nothing, a search for the query or the capability's text. */
export async function searchReplicate(key: string, capability: Capability, query: string): Promise<ModelCard[]> {
  const collection = capability.replicate_collection;
  if (collection) {
    const cards = await cardsOrNone(`rep:collection:${collection}`, () => member('replicate', 'collection')(key, collection));
    if (cards.length > 0) return cards;
  }
  const text = query === '' ? capability.replicate_query : query;
  if (text === '') return [];
  return cardsOrNone(`rep:search:${text}`, () => member('replicate', 'search')(key, text, '', REPLICATE_SEARCH_LIMIT));
}

/** The voices of the key's ElevenLabs library, kept 10 minutes; never fails. */
export async function elevenLabsVoices(key: string): Promise<unknown[]> {
  try {
    const voices = member('elevenlabs', 'voices');
    const list = await cachedFetch(`el:voices:${await keyHash(key)}`, VOICES_AGE_SECS, () => voices(key));
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

/** The work's answer, or a failure after ms; the work's request is aborted when it is given up. */
function withinTime<T>(work: (signal: AbortSignal) => Promise<T>, ms: number, message: string): Promise<T> {
  const giveUp = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => {
      const failure = new Error(message);
      giveUp.abort(failure);
      fail(failure);
    }, ms);
  });
  return Promise.race([work(giveUp.signal), late]).finally(() => clearTimeout(timer));
}

/** The key's ElevenLabs account summary, kept 5 minutes; none when it cannot be read. */
export async function elevenLabsAccount(key: string): Promise<unknown> {
  try {
    const read = member('elevenlabs', 'account');
    const account = await cachedFetch(`el:account:${await keyHash(key)}`, ACCOUNT_AGE_SECS, () =>
      withinTime((signal) => read(key, signal), ACCOUNT_TIMEOUT_MS, 'ElevenLabs did not answer in time'),
    );
    return account ?? null;
  } catch {
    return null;
  }
}

/** Keeps a freshly read account at once, so the status list shows it without asking again. */
export async function rememberElevenLabsAccount(key: string, account: unknown): Promise<void> {
  try {
    await catalogueCache().cachePut(`el:account:${await keyHash(key)}`, JSON.stringify(account ?? null));
  } catch {
    // Only the cached summary is missing; the next status list reads it again.
  }
}

type StatusEntry = { id: string; connected: boolean; account: unknown };

/**
 * The status list with the connected ElevenLabs entry's account filled in. `statuses` is the plain list;
 * a failed key read fails the list, an unreadable account is left none.
 */
export async function withElevenLabsAccounts<T extends StatusEntry>(
  statuses: () => Promise<T[]>,
  providerKey: (provider: string) => Promise<string | null>,
): Promise<T[]> {
  const list = await statuses();
  return Promise.all(
    list.map(async (entry) => {
      if (entry.id !== 'elevenlabs' || !entry.connected) return entry;
      const key = await providerKey('elevenlabs');
      return key ? { ...entry, account: await elevenLabsAccount(key) } : entry;
    }),
  );
}
