// The page's one road to native code. Inside the desktop window commands go to the
// window's own command path; when the page is served by `talvo --serve` they go to
// POST /ipc/<command> with the run's ticket (serveCredentials.ts), once the program at the
// address has proven itself (serveLink.ts).
import { hostGoneText, reachHost } from './hostLink';
import { credentialStore, hasServeCredential } from './serveCredentials';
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
 * a link, the token goes out only once the program at the address has proven itself, and it is
 * read then: a restart brings a new one.
 */
export function httpTransport(baseUrl: string, token: string | null | (() => string | null), link?: ServeLink): Transport {
  return async ({ command, args, raw }) => {
    if (link && !(await link.proven())) throw new Error(hostGoneText());
    const headers: Record<string, string> = {};
    const current = typeof token === 'function' ? token() : token;
    if (current) headers['x-talvo-token'] = current;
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
let link: ServeLink | null = null;

/** The page's link to a program serving it to a browser; null in the desktop window or without credentials. */
export function servedLink(): ServeLink | null {
  if (window.location.protocol === 'talvo:' || !hasServeCredential()) return null;
  link ??= serveLink(window.location.origin, credentialStore);
  return link;
}

function defaultTransport(): Transport {
  if (window.location.protocol === 'talvo:') {
    return httpTransport(`${window.location.origin}${DESKTOP_COMMAND_PREFIX}`, null);
  }
  return httpTransport(`${window.location.origin}/ipc`, () => credentialStore.current().ticket, servedLink() ?? undefined);
}

/** True inside the program: the desktop window, or a page served by `talvo --serve` with its credentials. */
export function insideDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  return window.location.protocol === 'talvo:' || hasServeCredential();
}

/** Replaces the transport, and forgets the link (unit tests only). */
export function setTransport(next: Transport | null): void {
  transport = next;
  link = null;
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
 * `talvo --serve`, it carries the run's ticket (a picture's request has no header for it), but
 * only while the program has proven itself and its socket is open: whatever listens at the
 * address otherwise, while a proof is awaited or once the program is gone, is not known to be it.
 */
export function assetUrl(path: string, location: Location = window.location): string {
  const url = `${location.origin}${ASSET_PREFIX}${encodeURIComponent(path)}`;
  if (location.protocol === 'talvo:') return url;
  const ticket = servedLink()?.provenNow() ? credentialStore.current().ticket : null;
  return ticket ? `${url}?token=${encodeURIComponent(ticket)}` : url;
}
