// Every request to Replicate: collections, search, model lookup, file uploads, predictions
// with their polling and cancellation, and the text call of the agent's fall-back.
import { referenceToDataUrl } from '../bridge/artifactRefs';
import { mimeForPath } from '../bridge/paths';
import { schemaFields } from './schema';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import { CATALOGUE_ONLY, uploadingWith } from './adapterFrame';
import { clock } from './clock';
import { extractOutputs, extractText, isPlainRecord } from './extraction';
import { NO_RETRY, providerFetch, readJsonOrNull, readJsonStrict, statusError, statusLine, stoppedError, waitOrStop } from './http';
import { REPLICATE } from './origins';
import { oneSentence, unexpectedReply } from './replyText';
import type { ProviderAdapter, RunInput, RunResult, StatusCallback } from './types';

const POLL_INTERVAL_MS = 1500;
const RUN_TIME_LIMIT_MS = 1_800_000;

const REPLICATE_PRICES: Readonly<Record<string, readonly [number, string]>> = Object.freeze({
  'black-forest-labs/flux-kontext-pro': [0.04, 'image'],
  'black-forest-labs/flux-kontext-max': [0.08, 'image'],
  'google/nano-banana': [0.039, 'image'],
  'google/veo-3': [0.4, 'second'],
  'google/veo-3-fast': [0.1, 'second'],
});

function replicateHeaders(key: string, extra: Record<string, string> = {}): Record<string, string> {
  return { Authorization: `Bearer ${key}`, ...extra };
}

/** A model id as an address path: owner and name each encoded. */
function modelPath(modelId: string): string {
  return modelId.split('/').map(encodeURIComponent).join('/');
}

const isOk = (reply: Response) => reply.status >= 200 && reply.status <= 299;
const textOf = (value: unknown) => (typeof value === 'string' ? value : null);

export function replicateModelCard(entry: unknown): ModelCard | null {
  const outer = isPlainRecord(entry) ? entry : {};
  const model = isPlainRecord(outer.model) ? outer.model : outer;
  if (typeof model.owner !== 'string' || typeof model.name !== 'string') return null;
  const id = `${model.owner}/${model.name}`;
  const metadata = isPlainRecord(outer.metadata) ? outer.metadata : {};
  const tags = Array.isArray(metadata.tags) ? metadata.tags.filter((tag): tag is string => typeof tag === 'string') : [];
  const price = Object.hasOwn(REPLICATE_PRICES, id) ? REPLICATE_PRICES[id] : undefined;
  return {
    ...emptyModelCard(),
    provider: 'replicate',
    model_id: id,
    display_name: model.name,
    description: textOf(model.description) ?? textOf(metadata.generated_description) ?? '',
    tags,
    thumbnail_url: textOf(model.cover_image_url),
    page_url: `${REPLICATE.site}/${id}`,
    run_count: Number.isInteger(model.run_count) ? (model.run_count as number) : null,
    ...(price ? { price_label: `$${price[0]} / ${price[1]}`, unit_price: price[0], unit: price[1] } : {}),
  };
}

function cardsOf(entries: unknown[]): ModelCard[] {
  return entries.map(replicateModelCard).filter((card): card is ModelCard => card !== null);
}

export async function replicateCollection(key: string, slug: string): Promise<ModelCard[]> {
  const reply = await providerFetch('replicate', `${REPLICATE.api}/collections/${encodeURIComponent(slug)}`, {
    headers: replicateHeaders(key),
  });
  if (!isOk(reply)) throw new Error(`replicate collection ${slug} failed (${statusLine(reply.status)})`);
  const body = await readJsonStrict(reply);
  return cardsOf(isPlainRecord(body) && Array.isArray(body.models) ? body.models : []);
}

export async function searchReplicateModels(key: string, query: string, limit: number): Promise<ModelCard[]> {
  let entries: unknown[] = [];
  try {
    const params = new URLSearchParams({ query, limit: String(limit) });
    const reply = await providerFetch('replicate', `${REPLICATE.api}/search?${params}`, { headers: replicateHeaders(key) });
    if (isOk(reply)) {
      const body = await readJsonOrNull(reply);
      if (isPlainRecord(body)) entries = Array.isArray(body.models) ? body.models : Array.isArray(body.results) ? body.results : [];
    }
  } catch {
    // The older QUERY search below stands in.
  }
  if (entries.length === 0) {
    const reply = await providerFetch(
      'replicate',
      `${REPLICATE.api}/models`,
      { method: 'QUERY', headers: replicateHeaders(key, { 'Content-Type': 'text/plain' }), body: query },
      NO_RETRY,
    );
    if (isOk(reply)) {
      const body = await readJsonStrict(reply);
      if (isPlainRecord(body) && Array.isArray(body.results)) entries = body.results;
    }
  }
  return cardsOf(entries).slice(0, limit);
}

interface ModelRecord {
  version: string | null;
  schema: unknown;
  official: boolean;
}

async function readModel(key: string, modelId: string, signal?: AbortSignal): Promise<ModelRecord> {
  const init: RequestInit = signal ? { headers: replicateHeaders(key), signal } : { headers: replicateHeaders(key) };
  const reply = await providerFetch('replicate', `${REPLICATE.api}/models/${modelPath(modelId)}`, init);
  if (!isOk(reply)) throw new Error(`replicate model lookup failed (${statusLine(reply.status)})`);
  const body = await readJsonStrict(reply);
  const record = isPlainRecord(body) ? body : {};
  const latest = isPlainRecord(record.latest_version) ? record.latest_version : {};
  return {
    version: textOf(latest.id),
    schema: latest.openapi_schema ?? null,
    official: record.is_official === true,
  };
}

export async function replicateModel(key: string, modelId: string): Promise<[string | null, unknown]> {
  const { version, schema } = await readModel(key, modelId);
  return [version, schema];
}

export async function uploadToReplicate(key: string, bytes: Blob, name: string, signal?: AbortSignal): Promise<string> {
  const contentType = mimeForPath(name) ?? (bytes.type || 'application/octet-stream');
  try {
    const form = new FormData();
    form.append('content', bytes.type === contentType ? bytes : bytes.slice(0, bytes.size, contentType), name);
    const reply = await providerFetch('replicate', `${REPLICATE.api}/files`, { method: 'POST', headers: replicateHeaders(key), body: form, signal }, NO_RETRY);
    const body = isOk(reply) ? await readJsonOrNull(reply) : null;
    const urls = isPlainRecord(body) && isPlainRecord(body.urls) ? body.urls : {};
    if (typeof urls.get === 'string') return urls.get;
  } catch {
    // Any failure but a stop sends the file inline.
  }
  if (signal?.aborted) throw stoppedError(signal);
  return referenceToDataUrl(bytes, name);
}

async function cancelReplicateRun(key: string, url: string | null | undefined): Promise<void> {
  if (!url) return;
  await providerFetch('replicate', url, { method: 'POST', headers: replicateHeaders(key) }, NO_RETRY)
    .then((reply) => reply.body?.cancel())
    .catch(() => undefined);
}

function refusedPrediction(status: number, body: unknown): Error {
  const detail = isPlainRecord(body) && typeof body.detail === 'string' ? oneSentence(body.detail) : '';
  if (detail === '') return new Error(unexpectedReply('Replicate', status));
  return new Error(`Replicate refused the prediction (${statusLine(status)}): ${detail}`);
}

/**
 * Starts a prediction. Replicate serves the model route only for its official models; others
 * are run by their version, which a model route answering 404 or 422 also falls back to.
 */
async function createPrediction(key: string, modelId: string, input: RunInput, signal?: AbortSignal) {
  const send = (url: string, body: unknown) =>
    providerFetch(
      'replicate',
      url,
      {
        method: 'POST',
        headers: replicateHeaders(key, { Prefer: 'wait=30', 'Content-Type': 'application/json' }),
        body: JSON.stringify(body),
        signal,
      },
      NO_RETRY,
    );
  const byVersion = (version: string) => send(`${REPLICATE.api}/predictions`, { version, input });
  const pinned = modelId.indexOf(':');
  if (pinned >= 0) return byVersion(modelId.slice(pinned + 1));
  // Without the lookup the model route is the one left to try.
  const model = await readModel(key, modelId, signal).catch(() => {
    if (signal?.aborted) throw stoppedError(signal);
    return null;
  });
  if (model?.version && !model.official) return byVersion(model.version);
  const reply = await send(`${REPLICATE.api}/models/${modelPath(modelId)}/predictions`, { input });
  if ((reply.status === 404 || reply.status === 422) && model?.version) {
    reply.body?.cancel().catch(() => undefined);
    return byVersion(model.version);
  }
  return reply;
}

export async function runReplicate(key: string, modelId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  const start = clock().now();
  const created = await createPrediction(key, modelId, input, signal);
  let prediction = await readJsonOrNull(created);
  if (!isOk(created)) throw refusedPrediction(created.status, prediction);
  onStatus('queued');
  const urls = isPlainRecord(prediction) && isPlainRecord(prediction.urls) ? prediction.urls : {};
  const pollUrl = textOf(urls.get);
  const cancelUrl = textOf(urls.cancel);

  try {
    for (;;) {
      const record = isPlainRecord(prediction) ? prediction : {};
      const status = textOf(record.status) ?? '';
      if (status === 'succeeded') break;
      if (status === 'failed' || status === 'canceled') {
        const error = typeof record.error === 'string' && record.error.trim() !== '' ? oneSentence(record.error) : 'unknown error';
        throw new Error(`Replicate prediction ${status}: ${error}`);
      }
      onStatus(status === 'processing' ? 'running' : 'queued');
      if (!pollUrl) throw new Error('Replicate returned no polling URL');
      await waitOrStop(POLL_INTERVAL_MS, signal);
      const reply = await providerFetch('replicate', pollUrl, { headers: replicateHeaders(key), signal }, NO_RETRY);
      if (!isOk(reply)) {
        reply.body?.cancel().catch(() => undefined);
        throw statusError(reply.status, pollUrl);
      }
      prediction = await readJsonStrict(reply);
      if (clock().now() - start > RUN_TIME_LIMIT_MS) throw new Error('Replicate run timed out after 30 minutes');
    }
  } catch (failure) {
    if (signal?.aborted) {
      await cancelReplicateRun(key, cancelUrl);
      throw stoppedError(signal);
    }
    throw failure;
  }

  const final = isPlainRecord(prediction) ? prediction : {};
  const output = Object.hasOwn(final, 'output') ? final.output : null;
  return {
    outputs: extractOutputs(output),
    text: extractText(output),
    raw: prediction,
    duration_ms: clock().now() - start,
    model_version: textOf(final.version),
  };
}

const SYSTEM_FIELDS = ['system_prompt', 'system_instruction', 'system'];

export async function replicateText(key: string, modelId: string, systemPrompt: string, prompt: string, signal?: AbortSignal): Promise<string> {
  const [, schema] = await replicateModel(key, modelId);
  const names = schema ? schemaFields(schema).map((field) => field.name) : [];
  const systemField = SYSTEM_FIELDS.find((name) => names.includes(name));
  const input: RunInput = systemField ? { prompt, [systemField]: systemPrompt } : { prompt: `${systemPrompt}\n\n${prompt}` };
  const result = await runReplicate(key, modelId, input, () => {}, signal);
  if (result.text === null) throw new Error(`${modelId} returned no text`);
  return result.text;
}

/** Replicate as a provider adapter: its models come from collections and search. */
export const replicateAdapter: ProviderAdapter = Object.freeze({
  ...CATALOGUE_ONLY,
  run: (key: string, modelId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) => runReplicate(key, modelId, input, onStatus, signal),
  upload: (path: string, key?: string, signal?: AbortSignal) => uploadingWith(uploadToReplicate)(key ?? '', path, signal),
  search: (key: string | null, query: string, _category: string, limit: number) => searchReplicateModels(key ?? '', query, limit),
  collection: replicateCollection,
});
