// Catalogue sources for tests: adapters made of the members a test gives, no stored keys, no credits.
import type { CatalogueAdapter, CatalogueSources } from '../sources';

/** Sources over these adapters, asked in the order given; a test overrides what else it needs. */
export function fakeCatalogueSources(adapters: Record<string, Partial<CatalogueAdapter>> = {}, rest: Partial<CatalogueSources> = {}): CatalogueSources {
  const table = new Map<string, CatalogueAdapter>(
    Object.entries(adapters).map(([id, members]) => [id, { cardsFor: () => [], tool: () => null, voiceRank: 0, ...members }]),
  );
  return {
    providerKey: async () => null,
    adapterFor: (provider) => table.get(provider),
    adapterIds: [...table.keys()],
    creditsStatus: async () => null,
    ...rest,
  };
}

/** The sources with one adapter's members replaced. */
export function withAdapterMembers(sources: CatalogueSources, provider: string, members: Partial<CatalogueAdapter>): CatalogueSources {
  const adapter = sources.adapterFor(provider);
  if (!adapter) throw new Error(`no adapter ${provider}`);
  const changed = { ...adapter, ...members };
  return { ...sources, adapterFor: (id) => (id === provider ? changed : sources.adapterFor(id)) };
}
