// What model search needs of the provider layer: the adapters in the registry's order, the stored
// keys and the credits status. The catalogue asks each adapter's own catalogue members (search,
// collection, prices, voices, account), so a provider added to the registry needs no edit here.

import type { ModelCard } from '../core/modelCards';
import { creditsStatus } from '../providers/credits';
import { getProviderKey } from '../providers/directory';
import { adapterRegistry } from '../providers/registry';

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

/** A provider adapter as the catalogue reads it; the optional members are what only some providers offer. */
export type CatalogueAdapter = {
  cardsFor(capabilityId: string): ModelCard[];
  tool(modelId: string): RankedTool | undefined | null;
  voiceRank: number;
  /** The key its requests send when that is not simply the stored key (fal: Talvo credits stand in). */
  runKey?(): Promise<string | null>;
  /** Catalogue search: fal by category and text, Replicate by text. */
  search?(key: string | null, query: string, category: string, limit: number): Promise<ModelCard[]>;
  /** The models of one curated collection (Replicate). */
  collection?(key: string, slug: string): Promise<ModelCard[]>;
  /** With the credits pseudo-key the prices come from the credits service (fal). */
  prices?(key: string | null, ids: readonly string[]): Promise<Map<string, Price> | Record<string, Price>>;
  /** The key's voice library (ElevenLabs). */
  voices?(key: string): Promise<unknown[]>;
  /** The key's account summary; the signal fires when the caller gives up waiting, and ends the request. */
  account?(key: string, signal?: AbortSignal): Promise<unknown>;
  /** Whether the provider turned this key down (fal). */
  keyRefused?(key: string): boolean;
};

export type CatalogueSources = {
  /** The stored key of a provider, or null. */
  providerKey(provider: string): Promise<string | null>;
  adapterFor(provider: string): CatalogueAdapter | undefined | null;
  /** The providers' ids, in the order the search asks them. */
  adapterIds: readonly string[];
  creditsStatus(): Promise<CreditsStatusLike | null>;
};

/** The provider layer itself. */
const providerLayer: CatalogueSources = {
  providerKey: getProviderKey,
  adapterFor: adapterRegistry.adapterFor,
  adapterIds: adapterRegistry.adapterIds,
  creditsStatus: () => creditsStatus(),
};

let sources: CatalogueSources = providerLayer;

/** Replaces the provider layer the catalogue asks (tests); null puts the real one back. */
export function connectCatalogueSources(next: CatalogueSources | null): void {
  sources = next ?? providerLayer;
}

export function catalogueSources(): CatalogueSources {
  return sources;
}

/** The key a provider's catalogue requests send: its run key where it has one, else its stored key. */
export function catalogueKey(provider: string): Promise<string | null> {
  const runKey = sources.adapterFor(provider)?.runKey;
  return runKey ? runKey() : sources.providerKey(provider);
}
