// Starts the fake providers (fakes/providers.mjs) for Vitest and end-to-end tests, drives them
// over their admin API, and gives unit tests an HTTP member that reaches them the way a test
// build of the app does: allow-listed hosts only, over TLS to 127.0.0.1, trusting the fake CA.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { Readable } from 'node:stream';
import { isAllowListed } from './providers/hosts.mjs';

const ROOT = resolve(import.meta.dirname, '..');

export interface ScriptedReply {
  /** The request path; without a "?" it matches whatever the query. */
  path: string;
  provider?: string;
  host?: string;
  method?: string;
  status?: number;
  headers?: Record<string, string>;
  /** Sent as JSON. */
  body?: unknown;
  raw?: string;
  base64?: string;
  fixture?: 'png' | 'jpg' | 'wav' | 'mp3' | 'mp4';
  delayMs?: number;
  drop?: 'before-headers' | 'after-headers';
  times?: number;
  /** Held until `release(gate)`. */
  gate?: string;
}

export interface LoggedRequest {
  provider: string;
  method: string;
  host: string;
  path: string;
  pathname: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: string;
  bodyBase64: string | null;
  size: number;
  sha256: string;
  /** The client closed the exchange before the reply was sent (a stopped run). */
  endedEarly: boolean;
}

export interface ProviderFakes {
  port: number;
  caFile: string;
  /** The concrete host names the fakes answer. */
  hosts: string[];
  /** TALVO_TEST_CONNECT_TO and TALVO_TEST_CA_FILE for a test build of the app. */
  env(): Record<string, string>;
  queue(reply: ScriptedReply): Promise<void>;
  /** Lets the replies queued with this gate answer. */
  release(gate: string): Promise<void>;
  setDefault(reply: ScriptedReply): Promise<void>;
  requests(): Promise<LoggedRequest[]>;
  clearRequests(): Promise<void>;
  state(): Promise<Record<string, Record<string, unknown>>>;
  setState(members: Record<string, Record<string, unknown>>): Promise<void>;
  reset(): Promise<void>;
  /** A platform HTTP member that sends allow-listed requests to the fakes. */
  http: { fetch(url: string, init?: RequestInit): Promise<Response> };
  stop(): Promise<void>;
}

const USER_AGENT = 'talvo/0.3';

/** Refused the way the shell's HTTP bridge refuses a host outside its allow-list. */
export function refusedUrlError(url: string): Error {
  return new Error(`url not allowed on the configured scope: ${url}`);
}

function fakeHttp(port: number, ca: Buffer) {
  return {
    async fetch(url: string, init: RequestInit = {}): Promise<Response> {
      const target = new URL(url);
      if (target.protocol !== 'https:' || !isAllowListed(target.hostname) || (target.port !== '' && target.port !== '443')) {
        throw refusedUrlError(url);
      }
      const request = new Request(url, init);
      const body = init.body == null ? null : Buffer.from(await request.arrayBuffer());
      const headers: Record<string, string> = {};
      // The request's headers: the caller's, plus those the platform adds for the body.
      request.headers.forEach((value, name) => {
        headers[name] = value;
      });
      headers['user-agent'] ??= USER_AGENT;
      delete headers.origin;
      if (body) headers['content-length'] = String(body.length);
      return new Promise<Response>((resolvePromise, reject) => {
        const outgoing = https.request(
          {
            host: '127.0.0.1',
            port,
            servername: target.hostname,
            method: request.method,
            path: `${target.pathname}${target.search}`,
            headers: { ...headers, host: target.hostname },
            ca,
            signal: init.signal ?? undefined,
            agent: false,
          },
          (incoming) => {
            const replyHeaders = new Headers();
            for (const [name, value] of Object.entries(incoming.headers)) {
              if (value === undefined) continue;
              for (const item of Array.isArray(value) ? value : [value]) replyHeaders.append(name, item);
            }
            const status = incoming.statusCode ?? 0;
            const empty = [101, 103, 204, 205, 304].includes(status);
            if (empty) incoming.resume();
            const stream = empty ? null : (Readable.toWeb(incoming) as ReadableStream<Uint8Array>);
            resolvePromise(new Response(stream, { status, statusText: incoming.statusMessage ?? '', headers: replyHeaders }));
          },
        );
        outgoing.on('error', reject);
        outgoing.end(body ?? undefined);
      });
    },
  };
}

export async function startProviderFakes(): Promise<ProviderFakes> {
  const child: ChildProcess = spawn(process.execPath, [join(ROOT, 'fakes', 'providers.mjs'), '--watch-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise<string>((resolveLine, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`fake providers exited with ${code}`)));
  });
  const started = JSON.parse(line) as { port: number; admin: string; caFile: string; hosts: string[]; connectTo: string };

  async function admin(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${started.admin}/__admin/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`fake providers admin ${method} ${path}: ${response.status}`);
    return response.json();
  }

  return {
    port: started.port,
    caFile: started.caFile,
    hosts: started.hosts,
    env: () => ({ TALVO_TEST_CONNECT_TO: started.connectTo, TALVO_TEST_CA_FILE: started.caFile }),
    queue: async (reply) => void (await admin('POST', 'replies', reply)),
    release: async (gate) => void (await admin('POST', 'release', { gate })),
    setDefault: async (reply) => void (await admin('POST', 'defaults', reply)),
    requests: async () => (await admin('GET', 'requests')) as LoggedRequest[],
    clearRequests: async () => void (await admin('DELETE', 'requests')),
    state: async () => (await admin('GET', 'state')) as Record<string, Record<string, unknown>>,
    setState: async (members) => void (await admin('POST', 'state', members)),
    reset: async () => void (await admin('POST', 'reset', {})),
    http: fakeHttp(started.port, readFileSync(started.caFile)),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.stdin?.end();
      await exited;
    },
  };
}
