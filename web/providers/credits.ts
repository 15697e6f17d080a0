// fal runs paid with Talvo credits: the maker's service runs them, reached only through the
// native credits_call command. Holds the credits status cache that the dialogs follow.
import { commandClient } from '../bridge/commandClient';
import { clock } from './clock';
import { CREDITS_PSEUDO_KEY } from './creditsKey';
import { getProviderKey } from './directory';
import { extractOutputs, extractText, isPlainRecord } from './extraction';
import { stoppedError, waitOrStop } from './http';
import type { RunInput, RunResult, StatusCallback } from './types';

export { CREDITS_PSEUDO_KEY, isCreditsKey } from './creditsKey';

const STATUS_LIFETIME_MS = 60_000;
const FAILED_STATUS_GRACE_MS = 5_000;
const POLL_INTERVAL_MS = 1500;
const RUN_TIME_LIMIT_MS = 1_800_000;
const RESULT_RETRIES = 5;
const RESULT_RETRY_WAIT_MS = 2000;
const PRICE_SLICE = 60;

export interface CreditsStatus {
  enabled: true;
  balance: number;
  daily_limit: number;
  daily_left: number;
  run_max: number;
}

export type CreditsReply = { status: number; body: unknown };
export type CreditsSender = (op: string, query: string, body: unknown) => Promise<CreditsReply>;
export type CreditsListener = (value: CreditsStatus | null) => void;

export class CreditsError extends Error {
  readonly code: string;
  readonly status: number;
  constructor(body: unknown, status: number) {
    const record = isPlainRecord(body) ? body : {};
    super(typeof record.error === 'string' ? record.error : `Talvo credits failed (${status})`);
    this.name = 'CreditsError';
    this.code = typeof record.code === 'string' ? record.code : 'error';
    this.status = status;
  }
}

/**
 * The credits service could not be reached (credits_call answers status 0, code "unreachable"):
 * unlike a refusal, the service may still have acted on the call, so a run it belongs to may
 * have started or finished.
 */
export class CreditsUnreachableError extends Error {
  constructor(body: unknown) {
    const record = isPlainRecord(body) ? body : {};
    super(typeof record.error === 'string' ? record.error : "Talvo can't reach its servers. Check your connection and try again.");
    this.name = 'CreditsUnreachableError';
  }
}

const UNREACHABLE_STATUS = 0;

// The account client carries every credits call to the maker's service.
const accountSender: CreditsSender = (op, query, body) => commandClient.credits(op, query, body);
let sender: CreditsSender | null = accountSender;
let cached: { time: number; value: CreditsStatus | null } | null = null;
let lastReadFailed = false;
const listeners: CreditsListener[] = [];

/** Replaces the account client (tests); null leaves none, as when no account can be reached. */
export function setCreditsSender(send: CreditsSender | null): void {
  sender = send;
  cached = null;
  lastReadFailed = false;
}

export interface CreditsInit {
  body?: string;
  signal?: AbortSignal;
}

export async function creditsCall(op: string, init: CreditsInit = {}, query = ''): Promise<unknown> {
  if (init.signal?.aborted) throw stoppedError(init.signal);
  if (!sender) throw new Error('Sign in to Talvo to use Talvo credits.');
  const body: unknown = typeof init.body === 'string' ? JSON.parse(init.body) : null;
  const reply = await sender(op, query, body);
  if (reply.status === UNREACHABLE_STATUS) throw new CreditsUnreachableError(reply.body);
  if (reply.status < 200 || reply.status > 299) throw new CreditsError(reply.body, reply.status);
  return reply.body;
}

export function onCreditsStatus(listener: CreditsListener): () => void {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

export function publishCreditsStatus(value: CreditsStatus | null): void {
  cached = { time: clock().now(), value };
  for (const listener of [...listeners]) listener(value);
}

const numberOr0 = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export async function creditsStatus(options: { fresh?: boolean; sync?: boolean } = {}): Promise<CreditsStatus | null> {
  if (!sender) return null;
  if (!options.fresh && !options.sync && cached && clock().now() - cached.time < STATUS_LIFETIME_MS) return cached.value;
  try {
    const reply = await creditsCall('status', {}, options.sync ? '?sync=1' : '');
    const record = isPlainRecord(reply) ? reply : {};
    lastReadFailed = false;
    if (record.enabled !== true) {
      publishCreditsStatus(null);
      return null;
    }
    const status: CreditsStatus = {
      enabled: true,
      balance: numberOr0(record.balance),
      daily_limit: numberOr0(record.daily_limit),
      daily_left: numberOr0(record.daily_left),
      run_max: numberOr0(record.run_max),
    };
    publishCreditsStatus(status);
    return status;
  } catch {
    const value = cached?.value ?? null;
    cached = { time: clock().now() - (STATUS_LIFETIME_MS - FAILED_STATUS_GRACE_MS), value };
    lastReadFailed = true;
    return value;
  }
}

function refreshStatusLater(): void {
  void creditsStatus({ fresh: true });
}

export async function falKeyOrCredits(): Promise<string | null> {
  const key = await getProviderKey('fal').catch(() => null);
  if (key) return key;
  let status = await creditsStatus();
  if (status === null && lastReadFailed) status = await creditsStatus({ fresh: true });
  return status ? CREDITS_PSEUDO_KEY : null;
}

export type Price = [number, string];

export async function creditsPrices(ids: readonly string[]): Promise<Map<string, Price>> {
  const prices = new Map<string, Price>();
  for (let i = 0; i < ids.length; i += PRICE_SLICE) {
    const slice = ids.slice(i, i + PRICE_SLICE);
    const reply = await creditsCall('price', {}, `?ids=${encodeURIComponent(slice.join(','))}`);
    const table = isPlainRecord(reply) && isPlainRecord(reply.prices) ? reply.prices : {};
    for (const id of slice) {
      const entry = Object.hasOwn(table, id) ? table[id] : undefined;
      if (isPlainRecord(entry) && typeof entry.unit_price === 'number' && typeof entry.unit === 'string') {
        prices.set(id, [entry.unit_price, entry.unit]);
      }
    }
  }
  return prices;
}

export async function creditsUpload(bytes: Blob, name: string, contentType: string, signal?: AbortSignal): Promise<string> {
  const reply = await creditsCall('upload', { body: JSON.stringify({ content_type: contentType, file_name: name }), signal }, '');
  const record = isPlainRecord(reply) ? reply : {};
  if (typeof record.upload_url !== 'string' || typeof record.file_url !== 'string') {
    throw new Error('fal storage did not answer. Try again in a moment.');
  }
  // The service's storage address takes the bytes straight from the page.
  const put = await fetch(record.upload_url, { method: 'PUT', headers: { 'Content-Type': contentType }, body: bytes, signal });
  if (!put.ok) throw new Error(`${name} could not be uploaded (${put.status}). Try again in a moment.`);
  return record.file_url;
}

export async function runOnCredits(
  endpointId: string,
  input: RunInput,
  onStatus: StatusCallback,
  signal?: AbortSignal,
  onStart?: (runId: string) => void | Promise<void>,
): Promise<RunResult> {
  const start = clock().now();
  const reply = await creditsCall('run', { body: JSON.stringify({ endpoint_id: endpointId, input }), signal }, '');
  const record = isPlainRecord(reply) ? reply : {};
  const runId = record.id;
  if (typeof runId !== 'string') throw new Error('Talvo credits did not start the run. Try again in a moment.');
  if (cached?.value && typeof record.balance === 'number') publishCreditsStatus({ ...cached.value, balance: record.balance });
  // The run is started and paid for: a failing callback, thrown or rejected, must not end it.
  if (onStart) await new Promise<void>((resolve) => resolve(onStart(runId))).catch(() => undefined);
  return pollCreditsRun(runId, onStatus, signal, start);
}

export async function pollCreditsRun(runId: string, onStatus: StatusCallback, signal?: AbortSignal, start: number = clock().now()): Promise<RunResult> {
  const query = `?id=${encodeURIComponent(runId)}`;
  onStatus('queued');
  try {
    for (;;) {
      await waitOrStop(POLL_INTERVAL_MS, signal);
      if (signal?.aborted) throw stoppedError(signal);
      const poll = await creditsCall('poll', { signal }, query);
      const record = isPlainRecord(poll) ? poll : {};
      const status = typeof record.status === 'string' ? record.status : 'UNKNOWN';
      if (status === 'COMPLETED') break;
      if (status === 'FAILED') {
        throw new Error(typeof record.error === 'string' ? record.error : 'The run did not finish. Its credits were given back.');
      }
      if (status === 'IN_PROGRESS') onStatus('running');
      else if (status === 'IN_QUEUE') {
        onStatus(typeof record.queue_position === 'number' ? `queued, position ${record.queue_position}` : 'queued');
      }
      if (clock().now() - start > RUN_TIME_LIMIT_MS) throw new Error('The run timed out after 30 minutes.');
    }
  } catch (failure) {
    if (signal?.aborted) {
      // The cancel reply carries nothing to read: the stop is told the same way for every run.
      await creditsCall('cancel', { body: undefined }, query).catch(() => undefined);
      refreshStatusLater();
      throw stoppedError(signal);
    }
    refreshStatusLater();
    throw failure;
  }

  let result: unknown;
  for (let retries = 0; ; retries += 1) {
    try {
      const reply = await creditsCall('result', { signal }, query);
      result = isPlainRecord(reply) ? reply.result : undefined;
      break;
    } catch (failure) {
      if (failure instanceof CreditsError && failure.code === 'retry' && retries < RESULT_RETRIES) {
        await waitOrStop(RESULT_RETRY_WAIT_MS, signal).catch((stop: unknown) => {
          refreshStatusLater();
          throw stop;
        });
        continue;
      }
      refreshStatusLater();
      throw failure;
    }
  }
  refreshStatusLater();
  return {
    outputs: extractOutputs(result),
    text: extractText(result),
    raw: result ?? null,
    duration_ms: clock().now() - start,
    model_version: null,
  };
}
