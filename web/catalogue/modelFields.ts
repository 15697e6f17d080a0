// Getting any model's input fields: the on-device table, fal (three ways, reasons of failure kept),
// Replicate (with the model's version), the ElevenLabs tool table, or a keyed adapter.
// The provider requests come from the provider layer, the cached fetch from the catalogue cache.

import { failureText } from '../bridge/failureText';
import { CREDITS_PSEUDO_KEY } from '../providers/creditsKey';
import { getProviderKey } from '../providers/directory';
import { elevenLabsFields } from '../providers/elevenlabs';
import { falModelSchema, falPublicSchema } from '../providers/fal';
import { adapterRegistry } from '../providers/registry';
import { replicateModel } from '../providers/replicate';
import { cachedFetch, catalogueCache } from './cache';
import { elevenLabsVoices } from './catalogueFetch';
import { localToolFields } from './localTools';
import { describeSchemaAnswer, schemaFields } from '../providers/schema';
import type { InputField, ModelCard } from '../core/modelCards';

/** The Talvo credits stand-in for a fal key; catalogue requests send it as no key. */
export { CREDITS_PSEUDO_KEY };

const FIELDS_AGE_SECS = 86400;

export type CachedFetch = <T>(key: string, ageSecs: number, request: () => Promise<T>, accept?: (value: T) => boolean) => Promise<T>;

/** What model-field reading needs of the provider layer and the catalogue cache. */
export type ModelFieldSources = {
  cachedFetch: CachedFetch;
  cachePut: (key: string, value: string) => Promise<unknown>;
  /** The stored key of a provider; for fal the user's key, else the credits pseudo-key; null when none. */
  providerKey: (provider: string) => Promise<string | null>;
  falModelSchema: (key: string | null, endpointId: string) => Promise<unknown>;
  falSchemaPage: (endpointId: string) => Promise<unknown>;
  replicateModel: (key: string, modelId: string) => Promise<[string | null, unknown]>;
  elevenLabsVoices: (key: string) => Promise<unknown[]>;
  elevenLabsFields: (toolId: string, voices: unknown[]) => InputField[];
  /** The keyed adapter of that provider, or none. */
  adapterRegistry: (provider: string) => { fields: (modelId: string, key: string | null) => Promise<InputField[]> | InputField[] } | undefined | null;
};

const FIXED_PROVIDERS = ['local', 'fal', 'replicate', 'elevenlabs'];

const nonEmptyList = (value: unknown) => Array.isArray(value) && value.length > 0;

function isFieldsAndVersion(value: unknown): value is [InputField[], string | null] {
  return Array.isArray(value) && value.length === 2 && Array.isArray(value[0]) && (typeof value[1] === 'string' || value[1] === null);
}

/** The three ways of reading a fal model's fields; writes why earlier ways failed to "fal:fields-miss:{id}". */
export async function falFieldTries(sources: ModelFieldSources, key: string | null, modelId: string): Promise<InputField[]> {
  const missKey = `fal:fields-miss:${modelId}`;
  const keyToSend = key === CREDITS_PSEUDO_KEY ? null : key;
  const tries: [string, () => Promise<unknown>][] = [
    ['with the key', () => sources.falModelSchema(keyToSend, modelId)],
    ['without the key', () => sources.falModelSchema(null, modelId)],
    ['public page', () => sources.falSchemaPage(modelId)],
  ];
  const reasons: string[] = [];
  const remember = async (list: string[]) => {
    try {
      await sources.cachePut(missKey, JSON.stringify(list));
    } catch {
      // The reasons only help a later look into the failure; losing them changes nothing.
    }
  };
  for (const [label, ask] of tries) {
    let answer: unknown;
    try {
      answer = await ask();
    } catch (error) {
      reasons.push(`${label}: ${failureText(error)}`);
      continue;
    }
    const fields = schemaFields(answer);
    if (fields.length > 0) {
      if (reasons.length > 0) await remember([...reasons, `${label}: ok`]);
      return fields;
    }
    reasons.push(`${label}: ${describeSchemaAnswer(answer)}`);
  }
  await remember(reasons);
  return [];
}

async function keyFor(sources: ModelFieldSources, provider: string, key: string | null | undefined): Promise<string> {
  const found = key ?? (await sources.providerKey(provider));
  if (!found) throw new Error(`Connect your ${provider} key to read this model's inputs.`);
  return found;
}

/** The fields and, for Replicate, the version they belong to. */
export async function readFieldsAndVersion(sources: ModelFieldSources, card: ModelCard, key?: string | null): Promise<[InputField[], string | null]> {
  const { provider, model_id: modelId } = card;
  if (provider === 'local') return [localToolFields(modelId), null];
  const adapter = FIXED_PROVIDERS.includes(provider) ? null : sources.adapterRegistry(provider);
  if (!FIXED_PROVIDERS.includes(provider) && !adapter) throw new Error(`unknown provider ${provider}`);
  const providerKey = await keyFor(sources, provider, key);
  switch (provider) {
    case 'fal': {
      const fields = await sources.cachedFetch(`fal:fields:${modelId}`, FIELDS_AGE_SECS, () => falFieldTries(sources, providerKey, modelId), nonEmptyList);
      return [Array.isArray(fields) ? fields : [], null];
    }
    case 'replicate': {
      const answer = await sources.cachedFetch<[InputField[], string | null]>(
        `rep:fields:${modelId}`,
        FIELDS_AGE_SECS,
        async () => {
          const [version, schema] = await sources.replicateModel(providerKey, modelId);
          return [schema ? schemaFields(schema) : [], version ?? null];
        },
        isFieldsAndVersion,
      );
      return isFieldsAndVersion(answer) ? answer : [[], null];
    }
    case 'elevenlabs':
      return [sources.elevenLabsFields(modelId, await sources.elevenLabsVoices(providerKey)), null];
    default:
      return [await adapter!.fields(modelId, providerKey), null];
  }
}

/** The provider layer and the catalogue cache. */
const providerLayer: ModelFieldSources = {
  cachedFetch,
  cachePut: (key, value) => catalogueCache().cachePut(key, value),
  // The key a run would send: fal's stands in with Talvo credits.
  providerKey: (provider) => {
    const runKey = adapterRegistry.adapterFor(provider)?.runKey;
    return runKey ? runKey() : getProviderKey(provider);
  },
  falModelSchema,
  falSchemaPage: falPublicSchema,
  replicateModel,
  elevenLabsVoices,
  elevenLabsFields,
  adapterRegistry: adapterRegistry.adapterFor,
};

export function modelFieldsAndVersion(card: ModelCard, key?: string | null): Promise<[InputField[], string | null]> {
  return readFieldsAndVersion(providerLayer, card, key);
}

/** A model's input fields; the Replicate version stays in the cache row. */
export async function readModelFields(card: ModelCard, key?: string | null): Promise<InputField[]> {
  const [fields] = await modelFieldsAndVersion(card, key);
  return fields;
}
