// The page's one road to native code. Inside the desktop window commands go to the
// window's own command path; when the page is served by `talvo --serve` they go to
// POST /ipc/<command> with the run's token from the page's address.
import { HOST_GONE_TEXT, hostLost, reachHost } from './hostLink';
import { serveLink, type ServeLink } from './serveLink';

import { hostFailure } from './hostFailures';

export type InvokeArgs = Record<string, unknown>;

/** Bytes for the commands that take a raw body. Never a Blob or File: the desktop host cannot read those. */
export type RawBody = ArrayBuffer | Uint8Array;

export interface CommandRequest {
  command: string;
  args?: InvokeArgs;
  raw?: { body: RawBody; headers: Record<string, string> };
}

export type Transport = (request: CommandRequest) => Promise<unknown>;

const TOKEN_KEY = 'talvo:serve-token';

/** Token per address object, resolved once for each address it shows (the page's own lives as long as the page). */
const knownTokens = new WeakMap<Location, { search: string; token: string | null }>();

function resolveServeToken(search: string): string | null {
  const fromUrl = new URLSearchParams(search).get('token');
  try {
    if (fromUrl) sessionStorage.setItem(TOKEN_KEY, fromUrl);
    return fromUrl ?? sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return fromUrl;
  }
}

/**
 * The token of a page served over the browser transport, kept for reloads without it.
 * Asked for every picture on every render, so the storage is touched only when the address changes.
 */
export function serveToken(location: Location = window.location): string | null {
  const search = location.search;
  const known = knownTokens.get(location);
  if (known?.search === search) return known.token;
  const token = resolveServeToken(search);
  knownTokens.set(location, { search, token });
  return token;
}

/** Beside a refusal's text, the host names what failed in this header. */
const REJECTION_CODE_HEADER = 'x-talvo-error-code';

async function readAnswer(response: Response): Promise<unknown> {
  if (!response.ok) throw hostFailure(await response.text(), response.headers.get(REJECTION_CODE_HEADER));
  const type = response.headers.get('content-type') ?? '';
  if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
  return response.json();
}

/**
 * Commands as POST requests: the browser transport, and the desktop window's command path. With
 * a link, the token goes out only once the program at the address has proven itself.
 */
export function httpTransport(baseUrl: string, token: string | null, link?: ServeLink): Transport {
  return async ({ command, args, raw }) => {
    if (link && !(await link.proven())) throw new Error(HOST_GONE_TEXT);
    const headers: Record<string, string> = {};
    if (token) headers['x-talvo-token'] = token;
    let body: BodyInit;
    if (raw) {
      Object.assign(headers, raw.headers);
      headers['content-type'] = 'application/octet-stream';
      body = raw.body instanceof Uint8Array ? (raw.body.slice().buffer as ArrayBuffer) : raw.body;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args ?? {});
    }
    return readAnswer(await reachHost(() => fetch(`${baseUrl}/${command}`, { method: 'POST', headers, body })));
  };
}

/** Path under the page's own origin where the desktop window takes commands. */
const DESKTOP_COMMAND_PREFIX = '/__talvo_ipc__';

let transport: Transport | null = null;

function defaultTransport(): Transport {
  if (window.location.protocol === 'talvo:') {
    return httpTransport(`${window.location.origin}${DESKTOP_COMMAND_PREFIX}`, null);
  }
  const token = serveToken();
  const origin = window.location.origin;
  return httpTransport(`${origin}/ipc`, token, token ? serveLink(origin, token) : undefined);
}

/** True inside the program: the desktop window, or a page served by `talvo --serve` with its token. */
export function insideDesktopShell(location: Location | undefined = globalThis.window?.location): boolean {
  if (!location) return false;
  return location.protocol === 'talvo:' || serveToken(location) !== null;
}

/** Replaces the transport (unit tests only). */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** Calls a native command with named arguments; rejects with a HostError carrying the command's text and code. */
export function invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T> {
  transport ??= defaultTransport();
  return transport({ command, args }) as Promise<T>;
}

/** Calls a command that takes a raw body with x-talvo-* headers. */
export function invokeRaw<T = unknown>(command: string, body: RawBody, headers: Record<string, string>): Promise<T> {
  transport ??= defaultTransport();
  return transport({ command, raw: { body, headers } }) as Promise<T>;
}

/** Path under the page's own origin where the shell serves files of the app data folder. */
const ASSET_PREFIX = '/__talvo_file__/';

/**
 * The address at which the page can show a stored file by its native path. Served by
 * `talvo --serve`, it carries the run's token (a picture's request has no header for it), but
 * not while the program is gone: whatever listens at the address then is not known to be it.
 */
export function assetUrl(path: string, location: Location = window.location): string {
  const url = `${location.origin}${ASSET_PREFIX}${encodeURIComponent(path)}`;
  if (location.protocol === 'talvo:') return url;
  const token = hostLost() ? null : serveToken(location);
  return token ? `${url}?token=${encodeURIComponent(token)}` : url;
}
