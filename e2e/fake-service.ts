// Starts the fake maker's service (fakes/service.mjs) for Vitest and end-to-end tests, and
// drives it over its admin API.
import { spawn, type ChildProcess } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const ROOT = resolve(import.meta.dirname, '..');

/** One scripted answer; `route` is a path below /api/ such as "auth/token". */
export interface FakeReply {
  route: string;
  method?: string;
  status?: number;
  headers?: Record<string, string>;
  /** Sent as JSON. */
  body?: unknown;
  /** Sent as it is. */
  raw?: string;
  delayMs?: number;
  /** Held until `release(gate)`. */
  gate?: string;
  drop?: 'before-headers' | 'after-headers';
  times?: number;
}

export interface RecordedRequest {
  method: string;
  /** As requested, with /api/ and the query. */
  path: string;
  headers: Record<string, string>;
  body: string;
  json: unknown;
}

export interface FakeService {
  port: number;
  /** The base address the program takes as api_url. */
  url: string;
  /** config.json text pointing the program at this service. */
  configJson: string;
  queue(reply: FakeReply): Promise<void>;
  setDefault(reply: FakeReply): Promise<void>;
  requests(): Promise<RecordedRequest[]>;
  /** Requests whose path below /api/, without the query, equals the route. */
  requestsTo(route: string): Promise<RecordedRequest[]>;
  clearRequests(): Promise<void>;
  /** Lets the replies queued with this gate answer. */
  release(gate: string): Promise<void>;
  reset(): Promise<void>;
  state(): Promise<Record<string, unknown>>;
  setState(members: Record<string, unknown>): Promise<void>;
  stop(): Promise<void>;
}

/** Queues the included agent's next answer: it says `say` and ends its turn; held until `release(gate)` when gated. */
/** Queues the agent's next answer: what it says, the action it takes, and any more members (its goal checks). */
export function queueAgentAnswer(fake: FakeService, say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}): Promise<void> {
  return fake.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action, ...extra }), label: 'Fake agent', remaining: 50 } });
}

export function queueAgentReply(fake: FakeService, say: string, gate?: string): Promise<void> {
  return fake.queue({
    route: 'brain',
    method: 'POST',
    gate,
    body: { text: JSON.stringify({ say, action: { type: 'reply' } }), label: 'Fake agent', remaining: 50 },
  });
}

export async function startFakeService(): Promise<FakeService> {
  const child: ChildProcess = spawn(process.execPath, [join(ROOT, 'fakes', 'service.mjs'), '--watch-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise<string>((resolveLine, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`fake service exited with ${code}`)));
  });
  const { port } = JSON.parse(line) as { port: number };
  const url = `http://127.0.0.1:${port}`;

  async function admin(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${url}/__admin/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`fake service admin ${method} ${path}: ${response.status}`);
    return response.json();
  }

  return {
    port,
    url,
    configJson: JSON.stringify({ api_url: url }),
    async queue(reply) {
      await admin('POST', 'replies', reply);
    },
    async setDefault(reply) {
      await admin('POST', 'defaults', reply);
    },
    async requests() {
      return (await admin('GET', 'requests')) as RecordedRequest[];
    },
    async requestsTo(route) {
      const all = (await admin('GET', 'requests')) as RecordedRequest[];
      return all.filter((r) => r.path.split('?')[0] === `/api/${route}`);
    },
    async clearRequests() {
      await admin('DELETE', 'requests');
    },
    async release(gate) {
      await admin('POST', 'release', { gate });
    },
    async reset() {
      await admin('POST', 'reset', {});
    },
    async state() {
      return (await admin('GET', 'state')) as Record<string, unknown>;
    },
    async setState(members) {
      await admin('POST', 'state', members);
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.stdin?.end();
      child.kill('SIGTERM');
      await exited;
    },
  };
}
