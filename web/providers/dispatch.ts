// One model run of the agent, sent to the provider's adapter: its key, its input files and the run
// itself.
import { uploadingWith, type FileUploader } from './adapterFrame';
import { getProviderKey } from './directory';
import { adapterRegistry, type AdapterRegistry } from './registry';
import { uploadToReplicate } from './replicate';
import type { RunInput, RunResult, StatusCallback } from './types';

export type { FileUploader } from './adapterFrame';

export interface DispatchParts {
  registry: AdapterRegistry;
  /** Uploads an input file for a provider that has no adapter. */
  uploadOther?: FileUploader;
}

function missingKeyError(provider: string): Error {
  if (provider === 'fal') return new Error('Connect your fal key, or add Talvo credits, to run this model.');
  return new Error(`Connect your ${provider} key to run this model.`);
}

export function createRunDispatch(parts: DispatchParts) {
  async function requireRunKey(provider: string): Promise<string> {
    const entry = parts.registry.adapterFor(provider);
    let key: string | null = null;
    if (entry) key = entry.runKey ? await entry.runKey() : await getProviderKey(provider);
    if (!key) throw missingKeyError(provider);
    return key;
  }

  async function uploadRunInput(provider: string, key: string, path: string, signal?: AbortSignal): Promise<string> {
    const entry = parts.registry.adapterFor(provider);
    if (entry) return entry.upload(path, key, signal);
    if (!parts.uploadOther) throw new Error(`unknown provider ${provider}`);
    return uploadingWith(parts.uploadOther)(key, path, signal);
  }

  async function runOnProvider(
    provider: string,
    key: string,
    modelId: string,
    input: RunInput,
    onStatus: StatusCallback,
    signal?: AbortSignal,
    onStart?: (runId: string) => void | Promise<void>,
  ): Promise<RunResult> {
    const entry = parts.registry.adapterFor(provider);
    if (entry) return entry.run(key, modelId, input, onStatus, signal, onStart);
    throw new Error(`unknown provider ${provider}`);
  }

  return { requireRunKey, uploadRunInput, runOnProvider };
}

export const { requireRunKey, uploadRunInput, runOnProvider } = createRunDispatch({
  registry: adapterRegistry,
  uploadOther: uploadToReplicate,
});
