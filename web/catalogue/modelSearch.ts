// Model search: candidates from every provider the user can run, ranked so the capability's featured
// models and the user's connected specialists come first, a short list with room for each provider,
// and fal prices on the cards.

import { isLocalTool, localToolCards } from './localTools';
import { cachedFetch, catalogueCache, PRICE_AGE_SECS } from './cache';
import { searchFal, searchReplicate } from './catalogueFetch';
import { requireCapability } from './capabilities';
import { CREDITS_PSEUDO_KEY } from './modelFields';
import { quickPrice } from './prices';
import { catalogueKey, catalogueSources, type CatalogueSources, type CreditsStatusLike, type Price } from './sources';
import type { Capability, ModelCard } from '../core/modelCards';

const LIST_SIZE = 6;
const CHEAP_LIST_SIZE = 18;
const FAL_COUNT = 10;
const NEAR_CHEAPEST_USD = 0.01;

export const FAL_KEY_REFUSED =
  'fal turned down your API key, so these steps cannot run on it. Replace the key under Providers, or remove it to run on Talvo credits.';

/** Dollars with at most 4 decimals, trailing zeros and a trailing point removed. */
export function priceText(dollars: number): string {
  return dollars.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
}

/** Models never offered: training endpoints, LoRA variants outside text-to-image, the capability's avoid list. */
function isExcludedModel(card: ModelCard, capability: Capability): boolean {
  const id = card.model_id.toLowerCase();
  if (card.category === 'training') return true;
  if (id.includes('trainer') || id.includes('training')) return true;
  if (id.endsWith('/lora') && capability.id !== 'text-to-image') return true;
  return (capability.avoid ?? []).some((fragment) => id.includes(fragment.toLowerCase()));
}

function specialistScore(card: ModelCard, capability: Capability, sources: CatalogueSources): number | null {
  const featuredCount = capability.featured.length;
  const adapter = sources.adapterFor(card.provider);
  const tool = adapter?.tool(card.model_id);
  if (card.provider === 'elevenlabs') return tool && tool.output === capability.output ? 1000 : 300 - 20 * featuredCount;
  if (!adapter || !tool) return null;
  if (tool.output !== capability.output) return 280 - 20 * featuredCount;
  const speech = tool.capability === 'text-to-speech' || tool.capability === 'speech-to-text';
  return speech ? adapter.voiceRank : 390;
}

/** Scores, filters and orders the candidates into at most `limit` cards, at least one per provider where room allows. */
export function rankCandidates(
  capabilityOrId: Capability | string,
  falCards: readonly ModelCard[],
  otherCards: readonly ModelCard[],
  limit = LIST_SIZE,
): ModelCard[] {
  const capability = requireCapability(capabilityOrId);
  const sources = catalogueSources();
  const maxRuns = Math.max(1, ...otherCards.map((card) => card.run_count ?? 1));
  const popularity = (card: ModelCard) => (card.run_count == null ? 0 : Math.log(1 + card.run_count) / Math.log(1 + maxRuns));
  let cards = [
    ...falCards.map((card, i) => ({ ...card, score: 100 - 2 * i })),
    ...otherCards.map((card, i) => ({ ...card, score: 70 + 25 * popularity(card) - 1.5 * i })),
  ].filter((card) => !isExcludedModel(card, capability));

  const elevenLabsCovers = cards.some(
    (card) => card.provider === 'elevenlabs' && sources.adapterFor('elevenlabs')?.tool(card.model_id)?.output === capability.output,
  );
  if (elevenLabsCovers) {
    cards = cards.filter((card) => card.provider === 'elevenlabs' || !card.model_id.toLowerCase().includes('elevenlabs'));
  }

  for (const card of cards) {
    const specialist = specialistScore(card, capability, sources);
    if (specialist !== null) {
      card.score = specialist;
      card.featured = true;
      continue;
    }
    const id = card.model_id.toLowerCase();
    const rank = capability.featured.findIndex((fragment) => id.includes(fragment.toLowerCase()));
    if (rank >= 0) {
      card.featured = true;
      card.score += 300 - 20 * rank;
    }
  }

  const seen = new Set<string>();
  const sorted = cards
    .filter((card) => {
      const identity = JSON.stringify([card.provider, card.model_id]);
      if (seen.has(identity)) return false;
      seen.add(identity);
      return true;
    })
    .sort((a, b) => b.score - a.score);

  const kept = sorted.slice(0, limit);
  const countOf = (provider: string) => kept.filter((card) => card.provider === provider).length;
  for (const card of sorted) {
    if (countOf(card.provider) > 0) continue;
    if (kept.length >= limit) {
      let drop = -1;
      for (let i = kept.length - 1; i >= 0; i -= 1) {
        if (countOf(kept[i]!.provider) > 1) {
          drop = i;
          break;
        }
      }
      if (drop < 0) break;
      kept.splice(drop, 1);
    }
    kept.push(card);
  }
  if (kept[0]) kept[0].recommended = true;
  return kept;
}

function withFirstRecommended(cards: ModelCard[]): ModelCard[] {
  return cards.map((card, i) => ({ ...card, recommended: i === 0 }));
}

/** Cards within a cent of the cheapest first, in rank order; the rest by price. */
export function cheapestFirst(cards: readonly ModelCard[], capabilityId: string): ModelCard[] {
  const priced = cards.map((card, rank) => ({ card, rank, price: quickPrice(card, capabilityId) ?? Infinity }));
  const cheapest = Math.min(...priced.map((entry) => entry.price));
  const near = (price: number) => Number.isFinite(cheapest) && price <= cheapest + NEAR_CHEAPEST_USD;
  const ordered = [
    ...priced.filter((entry) => near(entry.price)),
    ...priced.filter((entry) => !near(entry.price)).sort((a, b) => a.price - b.price || a.rank - b.rank),
  ];
  return withFirstRecommended(ordered.map((entry) => entry.card));
}

/** With Talvo credits: when the first card costs more credits than the user can spend, affordable cards first. */
export function affordableFirst(cards: readonly ModelCard[], capabilityId: string, status: CreditsStatusLike | null | undefined): ModelCard[] {
  const unchanged = cards.map((card) => ({ ...card }));
  if (!status) return unchanged;
  const budget = status.run_max > 0 ? Math.min(status.balance, status.run_max) : status.balance;
  const affordable = (card: ModelCard) => {
    if (card.provider !== 'fal') return true;
    const price = quickPrice(card, capabilityId);
    return price !== null && Math.max(1, Math.ceil(price * 100 - 1e-9)) <= budget;
  };
  const flags = cards.map(affordable);
  if (!flags.includes(true) || flags[0]) return unchanged;
  return withFirstRecommended([...cards.filter((_, i) => flags[i]), ...cards.filter((_, i) => !flags[i])]);
}

function readPrice(value: unknown): Price | null | undefined {
  if (value === null) return null;
  if (Array.isArray(value) && value.length === 2 && typeof value[0] === 'number' && typeof value[1] === 'string') {
    return [value[0], value[1]];
  }
  return undefined;
}

function priceOf(answer: Map<string, Price> | Record<string, Price>, id: string): Price | null {
  const entry = answer instanceof Map ? answer.get(id) : Object.hasOwn(answer, id) ? answer[id] : undefined;
  return readPrice(entry) ?? null;
}

/** Prices of fal endpoints, from day-old rows where there are some; the misses asked in one request. */
export async function lookupPrices(key: string | null, ids: readonly string[]): Promise<Map<string, Price>> {
  const prefix = key === CREDITS_PSEUDO_KEY ? 'credits' : 'fal';
  const cache = catalogueCache();
  const distinct = [...new Set(ids)];
  const prices = new Map<string, Price>();
  const rows = await Promise.all(
    distinct.map(async (id) => {
      try {
        return await cache.cacheGet(`${prefix}:price:${id}`, PRICE_AGE_SECS);
      } catch {
        return null;
      }
    }),
  );
  const misses: string[] = [];
  distinct.forEach((id, i) => {
    const row = rows[i];
    let stored: Price | null | undefined;
    if (row && row[1]) {
      try {
        stored = readPrice(JSON.parse(row[0]));
      } catch {
        stored = undefined;
      }
    }
    if (stored) prices.set(id, stored);
    else if (stored === undefined) misses.push(id);
  });
  if (misses.length === 0) return prices;
  let answer: Map<string, Price> | Record<string, Price>;
  try {
    const ask = catalogueSources().adapterFor('fal')?.prices;
    if (!ask) return prices;
    // The batch is never stored: its key only joins an identical batch under way.
    answer = await cachedFetch(
      `${prefix}:prices:${misses.join(',')}`,
      0,
      () => ask(key, misses),
      () => false,
    );
  } catch {
    return prices;
  }
  await Promise.all(
    misses.map(async (id) => {
      const price = priceOf(answer, id);
      if (price) prices.set(id, price);
      try {
        await cache.cachePut(`${prefix}:price:${id}`, JSON.stringify(price));
      } catch {
        // The price is asked again next time.
      }
    }),
  );
  return prices;
}

/** The agent's provider problems: a refused fal key of the user's own. */
export async function falKeyProblems(): Promise<string[]> {
  try {
    const key = await catalogueKey('fal');
    const refused = catalogueSources().adapterFor('fal')?.keyRefused;
    return key && key !== CREDITS_PSEUDO_KEY && refused?.(key) ? [FAL_KEY_REFUSED] : [];
  } catch {
    return [];
  }
}

const orNull = <T>(work: () => Promise<T>) => work().catch(() => null);

/** A short, ranked and priced list of models for one capability; `mode` "cheap" puts the cheapest first. */
export async function findModels(capabilityOrId: Capability | string, query = '', mode = ''): Promise<ModelCard[]> {
  const capability = requireCapability(capabilityOrId);
  if (isLocalTool(capability.id)) return localToolCards(capability.id);
  const sources = catalogueSources();
  // fal is searched even without a key: its catalogue is public, and Talvo credits may stand in for the key.
  const keyed = sources.adapterIds.filter((id) => id !== 'fal');
  const [falKey = null, ...storedKeys] = await Promise.all(['fal', ...keyed].map((id) => orNull(() => catalogueKey(id))));
  const keyOf = new Map(keyed.map((id, i) => [id, storedKeys[i] ?? null]));
  const replicateKey = keyOf.get('replicate') ?? null;
  const cheap = mode === 'cheap' && falKey !== null;
  const isOther = capability.id === 'other';
  const pairs: [string, string][] = [...capability.fal];
  if (pairs.length === 0 || (isOther && query !== '')) pairs.push(['', isOther ? query : '']);
  const count = cheap ? CHEAP_LIST_SIZE : FAL_COUNT;
  const searches = await Promise.all(pairs.map(([category, filter]) => searchFal(falKey, category, filter, count)));

  const seenIds = new Set<string>();
  let falCards: ModelCard[] = [];
  for (const card of searches.flat()) {
    if (seenIds.has(card.model_id)) continue;
    seenIds.add(card.model_id);
    falCards.push(card);
  }

  const otherCards: ModelCard[] = [];
  if (replicateKey) otherCards.push(...(await searchReplicate(replicateKey, capability, isOther ? query : '')));
  // Then the tools of every other provider with a key, in the registry's order.
  for (const id of keyed) {
    const adapter = keyOf.get(id) ? sources.adapterFor(id) : null;
    if (adapter) otherCards.push(...adapter.cardsFor(capability.id));
  }
  if (falKey === null && otherCards.length > 0) falCards = [];

  let ranked = rankCandidates(capability, falCards, otherCards, cheap ? CHEAP_LIST_SIZE : LIST_SIZE);
  if (falKey !== null) {
    const prices = await lookupPrices(
      falKey,
      ranked.filter((card) => card.provider === 'fal').map((card) => card.model_id),
    );
    ranked = ranked.map((card) => {
      const price = card.provider === 'fal' ? prices.get(card.model_id) : undefined;
      if (!price) return card;
      const [unitPrice, unit] = price;
      return { ...card, price_label: `$${priceText(unitPrice)} / ${unit}`, unit_price: unitPrice, unit };
    });
  }
  if (cheap) return cheapestFirst(ranked, capability.id).slice(0, LIST_SIZE);
  if (falKey === CREDITS_PSEUDO_KEY) {
    return affordableFirst(ranked, capability.id, await orNull(() => sources.creditsStatus()));
  }
  return ranked;
}
