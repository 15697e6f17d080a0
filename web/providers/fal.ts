// Every request to fal: catalogue search, prices and schemas, storage uploads, queue runs and
// the two text endpoints. A run on Talvo credits is handed to the credits module.
import { referenceToDataUrl } from '../bridge/artifactRefs';
import { mimeForPath } from '../bridge/paths';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import { CATALOGUE_ONLY, uploadingWith } from './adapterFrame';
import { clock } from './clock';
import { creditsPrices, creditsUpload, falKeyOrCredits, runOnCredits, type Price } from './credits';
import { isCreditsKey } from './creditsKey';
import { extractOutputs, extractText, isPlainRecord, parseNumber } from './extraction';
import { NO_RETRY, providerFetch, readJsonOrNull, readJsonStrict, statusLine, stoppedError, waitOrStop } from './http';
import { FAL } from './origins';
import { oneSentence, unexpectedReply } from './replyText';
import type { ProviderAdapter, RunInput, RunResult, StatusCallback } from './types';

const POLL_INTERVAL_MS = 1500;
const RUN_TIME_LIMIT_MS = 1_800_000;

/** fal keys the catalogue refused since the page loaded. */
const refusedFalKeys = new Set<string>();

export function isRefusedFalKey(key: string | null | undefined): boolean {
  return key != null && refusedFalKeys.has(key);
}

function falHeaders(key: string | null | undefined, extra: Record<string, string> = {}): Record<string, string> {
  return key && !isCreditsKey(key) ? { Authorization: `Key ${key}`, ...extra } : { ...extra };
}

/** An endpoint id as an address path: each "/"-separated segment encoded on its own. */
function endpointPath(id: string): string {
  return id.split('/').map(encodeURIComponent).join('/');
}

const isOk = (reply: Response) => reply.status >= 200 && reply.status <= 299;
const textOf = (value: unknown) => (typeof value === 'string' ? value : null);

function falModelCard(entry: unknown): ModelCard | null {
  const record = isPlainRecord(entry) ? entry : {};
  const id = record.endpoint_id;
  if (typeof id !== 'string') return null;
  const metadata = isPlainRecord(record.metadata) ? record.metadata : {};
  const tags = Array.isArray(metadata.tags) ? metadata.tags : [];
  return {
    ...emptyModelCard(),
    provider: 'fal',
    model_id: id,
    display_name: textOf(metadata.display_name) ?? id,
    category: textOf(metadata.category) ?? '',
    description: textOf(metadata.description) ?? '',
    tags: tags.filter((tag): tag is string => typeof tag === 'string' && tag !== ''),
    thumbnail_url: textOf(metadata.thumbnail_url),
    page_url: `${FAL.site}/models/${id}`,
  };
}

async function falCatalogueGet(key: string | null, url: string): Promise<Response> {
  const reply = await providerFetch('fal', url, { headers: falHeaders(key) });
  const realKey = key && !isCreditsKey(key) ? key : null;
  if ((reply.status === 401 || reply.status === 403) && realKey) {
    refusedFalKeys.add(realKey);
    reply.body?.cancel().catch(() => undefined);
    return providerFetch('fal', url, {});
  }
  if (isOk(reply) && realKey) refusedFalKeys.delete(realKey);
  return reply;
}

export async function searchFalModels(key: string | null, query: string, category: string, limit: number): Promise<ModelCard[]> {
  const params = new URLSearchParams({ limit: String(limit), status: 'active' });
  if (query !== '') params.set('q', query);
  if (category !== '') params.set('category', category);
  const reply = await falCatalogueGet(key, `${FAL.platformApi}/models?${params}`);
  if (!isOk(reply)) throw new Error(`fal catalogue search failed (${statusLine(reply.status)})`);
  const body = await readJsonStrict(reply);
  const models = isPlainRecord(body) && Array.isArray(body.models) ? body.models : [];
  return models.map(falModelCard).filter((card): card is ModelCard => card !== null);
}

export async function falPrices(key: string | null, endpointIds: readonly string[]): Promise<Map<string, Price>> {
  const ids = [...new Set(endpointIds)];
  if (ids.length === 0) return new Map();
  if (isCreditsKey(key)) return creditsPrices(ids);
  const params = new URLSearchParams(ids.map((id) => ['endpoint_id', id]));
  const reply = await providerFetch('fal', `${FAL.platformApi}/models/pricing?${params}`, { headers: falHeaders(key) });
  if ((reply.status === 401 || reply.status === 403) && key) refusedFalKeys.add(key);
  if (!isOk(reply)) throw new Error(`fal pricing failed (${statusLine(reply.status)})`);
  const body = await readJsonStrict(reply);
  let entries: unknown[] = [];
  if (isPlainRecord(body) && Object.hasOwn(body, 'unit_price')) entries = [body];
  else if (isPlainRecord(body) && Array.isArray(body.prices)) entries = body.prices;
  else if (isPlainRecord(body) && Array.isArray(body.data)) entries = body.data;
  const prices = new Map<string, Price>();
  for (const entry of entries) {
    if (!isPlainRecord(entry) || typeof entry.unit !== 'string') continue;
    const price = typeof entry.unit_price === 'number' ? entry.unit_price : typeof entry.unit_price === 'string' ? parseNumber(entry.unit_price) : null;
    if (price === null) continue;
    const id = ids.length === 1 ? ids[0]! : entry.endpoint_id;
    if (typeof id === 'string' && !prices.has(id)) prices.set(id, [price, entry.unit]);
  }
  return prices;
}

export async function falModelSchema(key: string | null, endpointId: string): Promise<unknown> {
  const params = new URLSearchParams({ endpoint_id: endpointId, expand: 'openapi-3.0' });
  const reply = await falCatalogueGet(key, `${FAL.platformApi}/models?${params}`);
  if (!isOk(reply)) throw new Error(`fal schema lookup failed (${statusLine(reply.status)})`);
  const body = await readJsonStrict(reply);
  const first = isPlainRecord(body) && Array.isArray(body.models) ? body.models[0] : undefined;
  return isPlainRecord(first) && first.openapi !== undefined ? first.openapi : null;
}

export async function falPublicSchema(endpointId: string): Promise<unknown> {
  const params = new URLSearchParams({ endpoint_id: endpointId });
  const reply = await providerFetch('fal', `${FAL.site}/api/openapi/queue/openapi.json?${params}`);
  if (!isOk(reply)) throw new Error(`fal schema page failed (${statusLine(reply.status)})`);
  return readJsonStrict(reply);
}

export async function uploadToFal(key: string, bytes: Blob, name: string, signal?: AbortSignal): Promise<string> {
  const contentType = mimeForPath(name) ?? (bytes.type || 'application/octet-stream');
  if (isCreditsKey(key)) return creditsUpload(bytes, name, contentType, signal);
  try {
    const initiate = await providerFetch(
      'fal',
      `${FAL.rest}/storage/upload/initiate?storage_type=fal-cdn-v3`,
      {
        method: 'POST',
        headers: falHeaders(key, { 'Content-Type': 'application/json' }),
        body: JSON.stringify({ content_type: contentType, file_name: name }),
        signal,
      },
      NO_RETRY,
    );
    const body = isOk(initiate) ? await readJsonOrNull(initiate) : null;
    if (isPlainRecord(body) && typeof body.upload_url === 'string' && typeof body.file_url === 'string') {
      const put = await providerFetch('fal', body.upload_url, { method: 'PUT', headers: { 'Content-Type': contentType }, body: bytes, signal }, NO_RETRY);
      if (isOk(put)) return body.file_url;
    }
  } catch {
    // Any failure but a stop sends the file inline.
  }
  if (signal?.aborted) throw stoppedError(signal);
  return referenceToDataUrl(bytes, name);
}

/** fal's own message in a reply, cut to a sentence; empty when the body is not fal's error shape. */
function falErrorDetail(body: unknown): string {
  const value = isPlainRecord(body) ? body.detail : undefined;
  if (Array.isArray(value)) {
    const messages = value.map((item) => (isPlainRecord(item) ? item.msg : undefined)).filter((msg): msg is string => typeof msg === 'string' && msg !== '');
    return messages.length > 0 ? oneSentence(messages.join(' ')) : '';
  }
  if (isPlainRecord(value) && typeof value.message === 'string') return oneSentence(value.message);
  return typeof value === 'string' ? oneSentence(value) : '';
}

/** A refused fal reply: fal's message after the prefix, or fal answering unexpectedly. */
function falError(prefix: string, status: number, body: unknown): Error {
  const detail = falErrorDetail(body);
  if (detail === '') return new Error(unexpectedReply('fal', status));
  if (status === 422) return new Error(`The model could not use what it was given: ${detail}`);
  return new Error(`${prefix} (${statusLine(status)}): ${detail}`);
}

async function cancelFalRun(key: string, url: string | null | undefined): Promise<void> {
  if (!url) return;
  await providerFetch('fal', url, { method: 'PUT', headers: falHeaders(key) }, NO_RETRY)
    .then((reply) => reply.body?.cancel())
    .catch(() => undefined);
}

function queueStatus(body: unknown): string {
  const record = isPlainRecord(body) ? body : {};
  const status = typeof record.status === 'string' ? record.status : '';
  if (status === 'IN_PROGRESS') return 'running';
  if (status === 'IN_QUEUE') return Number.isInteger(record.queue_position) ? `queued, position ${record.queue_position}` : 'queued';
  return status.toLowerCase();
}

export async function runFal(
  key: string,
  endpointId: string,
  input: RunInput,
  onStatus: StatusCallback,
  signal?: AbortSignal,
  onStart?: (runId: string) => void | Promise<void>,
): Promise<RunResult> {
  if (isCreditsKey(key)) return runOnCredits(endpointId, input, onStatus, signal, onStart);
  const start = clock().now();
  const submit = await providerFetch(
    'fal',
    `${FAL.queue}/${endpointPath(endpointId)}`,
    { method: 'POST', headers: falHeaders(key, { 'Content-Type': 'application/json' }), body: JSON.stringify(input), signal },
    NO_RETRY,
  );
  const job = await readJsonOrNull(submit);
  if (!isOk(submit)) throw falError('fal refused the job', submit.status, job);
  const record = isPlainRecord(job) ? job : {};
  if (typeof record.status_url !== 'string') {
    const detail = falErrorDetail(job);
    throw new Error(detail === '' ? unexpectedReply('fal', submit.status) : `fal did not return a status_url: ${detail}`);
  }
  if (typeof record.response_url !== 'string') throw new Error('fal did not return a response_url');
  const statusUrl = record.status_url;
  const cancelUrl = typeof record.cancel_url === 'string' ? record.cancel_url : null;
  onStatus('queued');

  try {
    for (;;) {
      await waitOrStop(POLL_INTERVAL_MS, signal);
      const reply = await providerFetch('fal', statusUrl, { headers: falHeaders(key), signal }, NO_RETRY);
      const body = await readJsonOrNull(reply);
      if (!isOk(reply)) throw falError('fal run failed', reply.status, body);
      if (isPlainRecord(body) && body.status === 'COMPLETED') break;
      onStatus(queueStatus(body));
      if (clock().now() - start > RUN_TIME_LIMIT_MS) throw new Error('fal run timed out after 30 minutes');
    }
  } catch (failure) {
    if (signal?.aborted) {
      await cancelFalRun(key, cancelUrl);
      throw stoppedError(signal);
    }
    throw failure;
  }

  const result = await providerFetch('fal', record.response_url, { headers: falHeaders(key), signal }, NO_RETRY);
  const body = await readJsonOrNull(result);
  if (!isOk(result)) throw falError('fal result error', result.status, body);
  return {
    outputs: extractOutputs(body),
    text: extractText(body),
    raw: body,
    duration_ms: clock().now() - start,
    model_version: null,
  };
}

async function falText(key: string, endpoint: string, body: Record<string, unknown>, signal?: AbortSignal): Promise<string> {
  if (isCreditsKey(key)) throw new Error('Connect a fal key to use fal for the agent.');
  const reply = await providerFetch('fal', `${FAL.run}/${endpointPath(endpoint)}`, {
    method: 'POST',
    headers: falHeaders(key, { 'Content-Type': 'application/json' }),
    body: JSON.stringify(body),
    signal,
  });
  const answer = await readJsonOrNull(reply);
  if (!isOk(reply)) throw falError(`${endpoint} failed`, reply.status, answer);
  const record = isPlainRecord(answer) ? answer : {};
  if (typeof record.error === 'string' && record.error !== '') throw new Error(`${endpoint}: ${oneSentence(record.error)}`);
  if (typeof record.output !== 'string') throw new Error(`${endpoint} returned no output`);
  return record.output;
}

// The endpoints the agent's fall-back brain speaks to, in one place. Both are listed in fal-js
// (libs/client/src/types/endpoints.ts, ChatInput/routerOutput); fal-ai/any-llm left that list in
// December 2025, so the second try goes to the router's enterprise endpoint with the same body.
const FAL_TEXT_ENDPOINTS = ['openrouter/router', 'openrouter/router/enterprise'] as const;

export function falOpenRouterText(key: string, model: string, systemPrompt: string, prompt: string, signal?: AbortSignal) {
  return falText(key, FAL_TEXT_ENDPOINTS[0], { model, system_prompt: systemPrompt, prompt, temperature: 0.2 }, signal);
}

/** The second text endpoint, without a temperature (the name stayed when fal retired any-llm). */
export function falAnyLlmText(key: string, model: string, systemPrompt: string, prompt: string, signal?: AbortSignal) {
  return falText(key, FAL_TEXT_ENDPOINTS[1], { model, system_prompt: systemPrompt, prompt }, signal);
}

/** fal as a provider adapter: a run without a fal key of the user's goes on Talvo credits. */
export const falAdapter: ProviderAdapter = Object.freeze({
  ...CATALOGUE_ONLY,
  run: runFal,
  upload: (path: string, key?: string, signal?: AbortSignal) => uploadingWith(uploadToFal)(key ?? '', path, signal),
  runKey: falKeyOrCredits,
  search: searchFalModels,
  prices: falPrices,
  keyRefused: isRefusedFalKey,
});
