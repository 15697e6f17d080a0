// What model search needs of the provider layer: catalogue requests, keys, the credits status and
// the provider adapters. The provider modules hand these in once through `connectCatalogueSources`.

import type { ModelCard } from '../core/modelCards';

export type Price = [number, string];

/** The credits status the affordable ordering and the status list read. */
export type CreditsStatusLike = {
  enabled?: boolean;
  balance: number;
  daily_left: number;
  run_max: number;
};

/** What a keyed adapter's tool tells the ranking. */
export type RankedTool = { capability: string; output: string };

export type CatalogueAdapter = {
  cardsFor(capabilityId: string): ModelCard[];
  tool(modelId: string): RankedTool | undefined | null;
  voiceRank: number;
};

export type CatalogueSources = {
  /** The user's fal key, else the credits pseudo-key when credits are enabled, else null. */
  falKeyOrCredits(): Promise<string | null>;
  /** The stored key of a provider, or null. */
  providerKey(provider: string): Promise<string | null>;
  falSearch(key: string | null, filter: string, category: string, limit: number): Promise<ModelCard[]>;
  /** With the credits pseudo-key the prices come from the credits service. */
  falPrices(key: string | null, ids: readonly string[]): Promise<Map<string, Price> | Record<string, Price>>;
  falKeyRefused(key: string): boolean;
  replicateCollection(key: string, slug: string): Promise<ModelCard[]>;
  replicateSearch(key: string, query: string, limit: number): Promise<ModelCard[]>;
  elevenLabsVoiceList(key: string): Promise<unknown[]>;
  /** The signal fires when the caller gives up waiting, and ends the request. */
  elevenLabsSubscription(key: string, signal?: AbortSignal): Promise<unknown>;
  adapterFor(provider: string): CatalogueAdapter | undefined | null;
  /** The providers' ids, in the order the search asks them. */
  adapterIds: readonly string[];
  creditsStatus(): Promise<CreditsStatusLike | null>;
};

let connected: CatalogueSources | null = null;

export function connectCatalogueSources(sources: CatalogueSources | null): void {
  connected = sources;
}

export function catalogueSources(): CatalogueSources {
  if (!connected) throw new Error('The model catalogue is not connected yet.');
  return connected;
}
