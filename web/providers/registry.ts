// The keyed adapters in one table, built once when the module loads.
import type { InputField } from '../catalogue/types';
import type { ProviderAdapter, RegistryEntry } from './types';

export interface RegistryRow {
  id: string;
  adapter: ProviderAdapter;
  voiceRank: number;
  /** How the entry's fields(tool id, key) reads the adapter's fields; by default fields(tool id). */
  fields?: (adapter: ProviderAdapter, toolId: string, key: string | null) => Promise<InputField[]>;
}

// The keyed adapters in the table's order; each adapter module adds its row here.
const REGISTRY_ROWS: RegistryRow[] = [];

export interface AdapterRegistry {
  adapterFor(provider: string): RegistryEntry | undefined;
  readonly adapterIds: readonly string[];
}

export function buildRegistry(rows: readonly RegistryRow[]): AdapterRegistry {
  const table = new Map<string, RegistryEntry>();
  for (const row of rows) {
    const { adapter } = row;
    const readFields = row.fields ?? ((module: ProviderAdapter, toolId: string) => Promise.resolve(module.fields(toolId)));
    table.set(
      row.id,
      Object.freeze({
        ...adapter,
        module: adapter,
        voiceRank: row.voiceRank,
        fields: (toolId: string, key: string | null) => readFields(adapter, toolId, key),
      }),
    );
  }
  const adapterIds = Object.freeze(rows.map((row) => row.id));
  return Object.freeze({
    // A Map answers only its own keys: "constructor" and the like find nothing.
    adapterFor: (provider: string) => table.get(provider),
    adapterIds,
  });
}

export const adapterRegistry: AdapterRegistry = buildRegistry(REGISTRY_ROWS);
export const adapterFor = adapterRegistry.adapterFor;
export const adapterIds = adapterRegistry.adapterIds;
