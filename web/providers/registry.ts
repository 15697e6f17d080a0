// Every provider's adapter in one table, built once when the module loads; its order is the order
// the model search asks them in.
import type { InputField } from '../core/modelCards';
import { assemblyaiAdapter } from './assemblyai';
import { cartesiaAdapter, voices as cartesiaVoices } from './cartesia';
import { deepgramAdapter } from './deepgram';
import { elevenLabsAdapter } from './elevenlabs';
import { falAdapter } from './fal';
import { googleAdapter } from './google';
import { cachedVoices, minimaxAdapter } from './minimax';
import { openaiAdapter } from './openai';
import { replicateAdapter } from './replicate';
import { runwareAdapter } from './runware';
import { wavespeedAdapter } from './wavespeed';
import { xaiAdapter } from './xai';
import type { ProviderAdapter, RegistryEntry } from './types';

export interface RegistryRow {
  id: string;
  adapter: ProviderAdapter;
  voiceRank: number;
  /** How the entry's fields(tool id, key) reads the adapter's fields; by default fields(tool id). */
  fields?: (adapter: ProviderAdapter, toolId: string, key: string | null) => Promise<InputField[]>;
}

// The adapters in the table's order; each adapter module adds its row here. fal and Replicate
// answer searches; the others list tools of their own.
const REGISTRY_ROWS: RegistryRow[] = [
  { id: 'fal', adapter: falAdapter, voiceRank: 0 },
  { id: 'replicate', adapter: replicateAdapter, voiceRank: 0 },
  { id: 'elevenlabs', adapter: elevenLabsAdapter, voiceRank: 0 },
  { id: 'openai', adapter: openaiAdapter, voiceRank: 900 },
  { id: 'assemblyai', adapter: assemblyaiAdapter, voiceRank: 880 },
  { id: 'deepgram', adapter: deepgramAdapter, voiceRank: 860 },
  { id: 'google', adapter: googleAdapter, voiceRank: 850 },
  {
    id: 'cartesia',
    adapter: cartesiaAdapter,
    voiceRank: 820,
    fields: async (module, toolId, key) => module.fields(toolId, key ? await cartesiaVoices(key).catch(() => []) : []),
  },
  {
    id: 'minimax',
    adapter: minimaxAdapter,
    voiceRank: 800,
    fields: async (module, toolId, key) => module.fields(toolId, key ? await cachedVoices(key) : undefined),
  },
  { id: 'xai', adapter: xaiAdapter, voiceRank: 0 },
  { id: 'runware', adapter: runwareAdapter, voiceRank: 0 },
  { id: 'wavespeed', adapter: wavespeedAdapter, voiceRank: 0 },
];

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
