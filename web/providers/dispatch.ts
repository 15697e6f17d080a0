// One model run of the agent, sent to the right provider module: its key, its input files and
// the run itself.
import { readReference, referenceName } from '../bridge/artifactRefs';
import { checkReadable } from './adapterFrame';
import { getProviderKey } from './directory';
import { adapterRegistry, type AdapterRegistry } from './registry';
import type { RunInput, RunResult, StatusCallback } from './types';

/** A provider served by a module of its own rather than by a keyed adapter. */
export interface ProviderModule {
  /** The key a run uses; by default the stored key. */
  runKey?: () => Promise<string | null>;
  uploadInput(key: string, path: string, signal?: AbortSignal): Promise<string>;
  run(
    key: string,
    modelId: string,
    input: RunInput,
    onStatus: StatusCallback,
    signal?: AbortSignal,
    onStart?: (runId: string) => void | Promise<void>,
  ): Promise<RunResult>;
}

export type FileUploader = (key: string, bytes: Blob, name: string, signal?: AbortSignal) => Promise<string>;

export interface DispatchParts {
  registry: AdapterRegistry;
  /** fal, Replicate and ElevenLabs, by provider id. */
  modules: Readonly<Record<string, ProviderModule>>;
  /** Uploads an input file for a provider that has neither a module nor a registry row. */
  uploadOther?: FileUploader;
}

function missingKeyError(provider: string): Error {
  if (provider === 'fal') return new Error('Connect your fal key, or add Talvo credits, to run this model.');
  return new Error(`Connect your ${provider} key to run this model.`);
}

export function createRunDispatch(parts: DispatchParts) {
  const moduleFor = (provider: string) => (Object.hasOwn(parts.modules, provider) ? parts.modules[provider] : undefined);

  async function requireRunKey(provider: string): Promise<string> {
    const module = moduleFor(provider);
    let key: string | null = null;
    if (module) key = module.runKey ? await module.runKey() : await getProviderKey(provider);
    else if (parts.registry.adapterFor(provider)) key = await getProviderKey(provider);
    if (!key) throw missingKeyError(provider);
    return key;
  }

  async function uploadRunInput(provider: string, key: string, path: string, signal?: AbortSignal): Promise<string> {
    if (provider === 'elevenlabs') return checkReadable(path);
    const entry = parts.registry.adapterFor(provider);
    if (entry) return entry.upload(path);
    const module = moduleFor(provider);
    if (module) return module.uploadInput(key, path, signal);
    if (!parts.uploadOther) throw new Error(`unknown provider ${provider}`);
    const bytes = await readReference(path, signal);
    return parts.uploadOther(key, bytes, referenceName(path), signal);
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
    const module = moduleFor(provider);
    if (module) return module.run(key, modelId, input, onStatus, signal, onStart);
    const entry = parts.registry.adapterFor(provider);
    if (entry) return entry.run(key, modelId, input, onStatus, signal);
    throw new Error(`unknown provider ${provider}`);
  }

  return { requireRunKey, uploadRunInput, runOnProvider };
}

// The provider modules of their own join here as they are built.
const PROVIDER_MODULES: Record<string, ProviderModule> = {};

export const { requireRunKey, uploadRunInput, runOnProvider } = createRunDispatch({
  registry: adapterRegistry,
  modules: PROVIDER_MODULES,
});
