// One model run of the agent, sent to the right provider module: its key, its input files and
// the run itself.
import { readReference, referenceName } from '../bridge/artifactRefs';
import { checkReadable } from './adapterFrame';
import { falKeyOrCredits } from './credits';
import { getProviderKey } from './directory';
import { runElevenLabs } from './elevenlabs';
import { runFal, uploadToFal } from './fal';
import { adapterRegistry, type AdapterRegistry } from './registry';
import { runReplicate, uploadToReplicate } from './replicate';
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
    const module = moduleFor(provider);
    if (module) return module.run(key, modelId, input, onStatus, signal, onStart);
    const entry = parts.registry.adapterFor(provider);
    if (entry) return entry.run(key, modelId, input, onStatus, signal);
    throw new Error(`unknown provider ${provider}`);
  }

  return { requireRunKey, uploadRunInput, runOnProvider };
}

/** Reads an input file and hands its bytes, named by the path, to a provider's uploader. */
function uploadingWith(upload: FileUploader) {
  return async (key: string, path: string, signal?: AbortSignal) =>
    upload(key, await readReference(path, signal), referenceName(path), signal);
}

// The providers served by modules of their own.
const PROVIDER_MODULES: Record<string, ProviderModule> = {
  fal: { runKey: falKeyOrCredits, uploadInput: uploadingWith(uploadToFal), run: runFal },
  replicate: {
    uploadInput: uploadingWith(uploadToReplicate),
    run: (key, modelId, input, onStatus, signal) => runReplicate(key, modelId, input, onStatus, signal),
  },
  elevenlabs: {
    uploadInput: (_key, path) => checkReadable(path),
    run: (key, modelId, input, onStatus, signal) => runElevenLabs(key, modelId, input, onStatus, signal),
  },
};

export const { requireRunKey, uploadRunInput, runOnProvider } = createRunDispatch({
  registry: adapterRegistry,
  modules: PROVIDER_MODULES,
  uploadOther: uploadToReplicate,
});
