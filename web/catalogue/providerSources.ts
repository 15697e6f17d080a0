// Hands the catalogue the provider layer's requests, keys and credits status, once, when the web
// API object loads. Kept out of the catalogue's index: the provider modules import catalogue types.

import { creditsStatus, falKeyOrCredits } from '../providers/credits';
import { getProviderKey } from '../providers/directory';
import { listProviderStatus } from '../providers/keyStatus';
import { falModelSchema, falPrices, falPublicSchema, isRefusedFalKey, searchFalModels } from '../providers/fal';
import { elevenLabsFields, elevenLabsVoices as elevenLabsVoiceLibrary, readElevenLabsAccount } from '../providers/elevenlabs';
import { adapterFor, adapterIds } from '../providers/registry';
import { replicateCollection, replicateModel, searchReplicateModels } from '../providers/replicate';
import { cachedFetch, catalogueCache } from './cache';
import { elevenLabsVoices, withElevenLabsAccounts } from './catalogueFetch';
import { connectModelFieldSources } from './modelFields';
import { connectCatalogueSources, type CatalogueSources } from './sources';

export function providerCatalogueSources(): CatalogueSources {
  return {
    falKeyOrCredits,
    providerKey: getProviderKey,
    falSearch: searchFalModels,
    falPrices,
    falKeyRefused: isRefusedFalKey,
    replicateCollection,
    replicateSearch: searchReplicateModels,
    elevenLabsVoiceList: elevenLabsVoiceLibrary,
    elevenLabsSubscription: readElevenLabsAccount,
    adapterFor,
    adapterIds,
    creditsStatus: () => creditsStatus(),
  };
}

export function connectProviderCatalogue(): void {
  connectCatalogueSources(providerCatalogueSources());
  connectModelFieldSources({
    cachedFetch,
    cachePut: (key, value) => catalogueCache().cachePut(key, value),
    providerKey: (provider) => (provider === 'fal' ? falKeyOrCredits() : getProviderKey(provider)),
    falModelSchema,
    falSchemaPage: falPublicSchema,
    replicateModel,
    elevenLabsVoices,
    elevenLabsFields,
    adapterRegistry: adapterFor,
  });
}

/** The providers dialog's status list, without the ElevenLabs account. */
export const providerStatuses = listProviderStatus;

/** The status list with the connected ElevenLabs account summary: what the facade answers. */
export function providerStatusesWithAccounts() {
  return withElevenLabsAccounts(providerStatuses, getProviderKey);
}
