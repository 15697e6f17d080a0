// The provider layer's one road to the network: every provider request goes through
// providerFetch and every result download through downloadMedia. Failures read like the
// native side's http errors; a stopped run fails with the stopped error, never reworded.
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { clock } from './clock';
import { isProviderApiOrigin } from './origins';

export const STATUS_TEXTS: Readonly<Record<number, string>> = Object.freeze({
  200: 'OK',
  201: 'Created',
  202: 'Accepted',
  204: 'No Content',
  301: 'Moved Permanently',
  302: 'Found',
  304: 'Not Modified',
  400: 'Bad Request',
  401: 'Unauthorized',
  402: 'Payment Required',
  403: 'Forbidden',
  404: 'Not Found',
  405: 'Method Not Allowed',
  408: 'Request Timeout',
  409: 'Conflict',
  410: 'Gone',
  413: 'Payload Too Large',
  415: 'Unsupported Media Type',
  422: 'Unprocessable Entity',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  501: 'Not Implemented',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
});

const DEFAULT_RETRY_SECONDS = 3;
const LONGEST_RETRY_SECONDS = 8;

/** Headers that carry a provider key. */
const CREDENTIAL_HEADERS: readonly string[] = ['authorization', 'xi-api-key', 'x-goog-api-key'];

export interface ProviderFetchOptions {
  /** false turns the one retry after a 429 reply off. */
  retry?: boolean;
}

/** For job submissions and polls, which a second try could run twice or only delay. */
export const NO_RETRY = { retry: false } as const;

/** An address as error texts show it: the query may hold a signature or a key, so it is cut off. */
function addressForText(url: string): string {
  const query = url.indexOf('?');
  return query < 0 ? url : url.slice(0, query);
}

export function isStopped(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

export function stoppedError(signal?: AbortSignal | null): Error {
  const reason: unknown = signal?.reason;
  if (reason instanceof Error && reason.name !== 'AbortError' && reason.name !== 'TimeoutError') return reason;
  const error = new Error('The run was stopped.');
  error.name = 'AbortError';
  return error;
}

export function waitOrStop(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal?.aborted) {
      reject(stoppedError(signal));
      return;
    }
    const onAbort = () => {
      clock().cancel(handle);
      reject(stoppedError(signal));
    };
    const handle = clock().schedule(ms, () => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    });
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export function statusLine(status: number): string {
  const reason = Object.hasOwn(STATUS_TEXTS, status) ? STATUS_TEXTS[status] : undefined;
  return reason ? `${status} ${reason}` : String(status);
}

export function statusError(status: number, url: string): Error {
  const side = status >= 500 ? 'server' : 'client';
  return new Error(`http error: HTTP status ${side} error (${statusLine(status)}) for url (${addressForText(url)})`);
}

function sendingError(url: string): Error {
  return new Error(`http error: error sending request for url (${addressForText(url)})`);
}

export function retryAfterSeconds(reply: Response): number {
  const text = (reply.headers.get('retry-after') ?? '').trim();
  const seconds = /^[0-9]+$/.test(text) ? Number(text) : DEFAULT_RETRY_SECONDS;
  return Math.min(seconds, LONGEST_RETRY_SECONDS);
}

type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

function platformFetch(): FetchFn | null {
  const http = getPlatformAdapter().http as { fetch?: FetchFn } | undefined;
  return http?.fetch ? (url, init) => http.fetch!(url, init) : null;
}

export async function sendRequest(url: string, init: RequestInit = {}): Promise<Response> {
  const send = platformFetch() ?? ((u: string, i: RequestInit) => fetch(u, i));
  try {
    return await send(url, init);
  } catch (failure) {
    if (isStopped(failure) || init.signal?.aborted) throw stoppedError(init.signal);
    throw sendingError(url);
  }
}

/** The request options with the key headers removed unless the address is the provider's own. */
function withoutForeignCredentials(provider: string, url: string, init: RequestInit): RequestInit {
  if (init.headers === undefined || isProviderApiOrigin(provider, url)) return init;
  const headers = new Headers(init.headers);
  const present = CREDENTIAL_HEADERS.filter((name) => headers.has(name));
  if (present.length === 0) return init;
  for (const name of present) headers.delete(name);
  return { ...init, headers };
}

export async function providerFetch(provider: string, url: string, init: RequestInit = {}, options: ProviderFetchOptions = {}): Promise<Response> {
  const request = withoutForeignCredentials(provider, url, init);
  const reply = await sendRequest(url, request);
  if (reply.status !== 429 || options.retry === false) return reply;
  // The refused reply's body is never read; letting it go frees its transfer.
  reply.body?.cancel().catch(() => undefined);
  await waitOrStop(retryAfterSeconds(reply) * 1000, request.signal);
  return sendRequest(url, request);
}

export async function downloadMedia(url: string, signal?: AbortSignal | null): Promise<Blob> {
  const init: RequestInit = signal ? { signal } : {};
  const send = platformFetch();
  let reply: Response | null = null;
  if (send) {
    try {
      reply = await send(url, init);
    } catch (failure) {
      if (isStopped(failure) || signal?.aborted) throw stoppedError(signal);
    }
  }
  // Without the platform's HTTP operation, or when it failed, the web view's own fetch tries.
  if (!reply) {
    try {
      reply = await fetch(url, init);
    } catch (failure) {
      if (isStopped(failure) || signal?.aborted) throw stoppedError(signal);
      throw sendingError(url);
    }
  }
  if (reply.status < 200 || reply.status > 299) {
    reply.body?.cancel().catch(() => undefined);
    throw statusError(reply.status, url);
  }
  const type = reply.headers.get('content-type') ?? '';
  const blob = await reply.blob();
  return blob.type === type ? blob : blob.slice(0, blob.size, type);
}

export async function readJsonOrNull(reply: Response): Promise<unknown> {
  const text = await reply.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export async function readJsonStrict(reply: Response): Promise<unknown> {
  const text = await reply.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error('http error: error decoding response body');
  }
}
