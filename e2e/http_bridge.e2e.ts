// The page reaches a provider through the shell's HTTP bridge, over the browser transport.
// Needs the build with the test seams (build-tests/talvo, made by scripts/run-tests), which
// sends the providers' hosts to a local TLS fake and trusts its test certificate authority.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startConnectionTrap, startTlsFake, type ConnectionTrap, type TlsFake } from '../fakes/tls_fake';
import { launchBrowser, ROOT, screenshot } from './harness';

const SEAM_BINARY = join(ROOT, 'build-tests', 'talvo');
const PROVIDER_HOSTS = ['api.fal.ai', 'fal.media'];

let fake: TlsFake;
let trap: ConnectionTrap;
let browser: Browser;
let page: Page;
let child: ChildProcess;
let home: string;

beforeAll(async () => {
  if (!existsSync(SEAM_BINARY)) throw new Error(`${SEAM_BINARY} is missing: build it with -DTALVO_TEST_SEAMS=ON (scripts/run-tests does)`);
  fake = await startTlsFake(PROVIDER_HOSTS);
  trap = await startConnectionTrap();
  const connectTo = [...PROVIDER_HOSTS.map((h) => `${h}:443:127.0.0.1:${fake.port}`), `::127.0.0.1:${trap.port}`].join(',');
  home = mkdtempSync(join(tmpdir(), 'talvo-e2e-'));
  mkdirSync(join(home, 'data'), { recursive: true });
  child = spawn(SEAM_BINARY, ['--serve'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      TALVO_TEST_CONNECT_TO: connectTo,
      TALVO_TEST_CA_FILE: fake.caFile,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`talvo --serve exited with ${code}`)));
  });
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(url);
});

afterAll(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }
  await fake?.close();
  await trap?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

interface BridgeAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

/** Runs one request the way the page's provider layer does: create, send, read chunks to the end. */
function bridgeFetch(url: string, init: { method?: string; headers?: [string, string][]; body?: string } = {}) {
  return page.evaluate(
    async ({ url, init }) => {
      const token = new URLSearchParams(location.search).get('token') ?? '';
      const call = async (op: string, args: unknown) => {
        const r = await fetch(`/ipc/${encodeURIComponent(op)}`, {
          method: 'POST',
          headers: { 'x-talvo-token': token, 'content-type': 'application/json' },
          body: JSON.stringify(args),
        });
        if (!r.ok) throw new Error(await r.text());
        return r.headers.get('content-type')?.startsWith('application/octet-stream')
          ? new Uint8Array(await r.arrayBuffer())
          : r.json();
      };
      try {
        const rid = (await call('plugin:http|fetch', {
          clientConfig: {
            method: init.method ?? 'GET',
            url,
            headers: init.headers ?? [],
            data: init.body === undefined ? null : btoa(init.body),
          },
        })) as number;
        const head = (await call('plugin:http|fetch_send', { rid })) as Omit<BridgeAnswer, 'body'>;
        const parts: Uint8Array[] = [];
        for (;;) {
          const chunk = (await call('plugin:http|fetch_read_body', { rid })) as Uint8Array;
          parts.push(chunk.subarray(0, chunk.length - 1));
          if (chunk[chunk.length - 1] === 1) break;
        }
        const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const p of parts) {
          all.set(p, at);
          at += p.length;
        }
        const body = new TextDecoder().decode(all);
        return { ok: true as const, answer: { ...head, body } };
      } catch (e) {
        return { ok: false as const, error: String((e as Error).message) };
      }
    },
    { url, init },
  );
}

test('an allow-listed https request streams status, headers and body back to the page', async () => {
  const body = 'x'.repeat(2_000_000);
  fake.on('/v1/run', (req, res) => {
    let sent = '';
    req.on('data', (c: Buffer) => (sent += c.toString()));
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'x-echo': `${req.headers['x-api-key']}|${sent}` });
      // Several writes, so the body crosses the bridge in more than one chunk.
      for (let i = 0; i < 4; i += 1) res.write(body.slice(i * 500_000, (i + 1) * 500_000));
      res.end();
    });
  });
  const result = await bridgeFetch('https://api.fal.ai/v1/run?model=flux', {
    method: 'POST',
    headers: [['x-api-key', 'key-1']],
    body: '{"prompt":"a fox"}',
  });
  expect(result.ok).toBe(true);
  if (!result.ok) return;
  expect(result.answer.status).toBe(200);
  expect(result.answer.url).toBe('https://api.fal.ai/v1/run?model=flux');
  expect(result.answer.headers).toContainEqual(['x-echo', 'key-1|{"prompt":"a fox"}']);
  expect(result.answer.body.length).toBe(body.length);
  await screenshot(page, 'http-bridge');
});

test('addresses outside the allow list are refused before any connection', async () => {
  const before = fake.requests.length;
  for (const url of [
    'http://api.fal.ai/v1/models',
    'https://evil.test/',
    'https://evilapi.fal.ai/',
    'https://api.fal.ai.evil.test/',
    'https://api.fal.ai@evil.test/',
    'https://x.ai/',
  ]) {
    const result = await bridgeFetch(url);
    expect(result.ok, url).toBe(false);
    if (!result.ok) expect(result.error).toContain('does not allow requests');
  }
  expect(fake.requests.length).toBe(before);
  expect(trap.connections()).toBe(0);
});

test('redirects are checked hop by hop and keys stay with their host', async () => {
  fake.on('/to-evil', (_req, res) => res.writeHead(302, { location: 'https://evil.test/steal' }).end());
  const refused = await bridgeFetch('https://api.fal.ai/to-evil', { headers: [['x-api-key', 'key-1']] });
  expect(refused.ok).toBe(false);
  expect(trap.connections()).toBe(0);

  fake.on('/to-media', (_req, res) => res.writeHead(302, { location: 'https://fal.media/files/out.png' }).end());
  fake.on('/files/out.png', (_req, res) => res.writeHead(200, { 'content-type': 'image/png' }).end('png-bytes'));
  const followed = await bridgeFetch('https://api.fal.ai/to-media', {
    headers: [['x-api-key', 'key-1'], ['Authorization', 'Key secret'], ['accept', 'image/*']],
  });
  expect(followed.ok).toBe(true);
  if (!followed.ok) return;
  expect(followed.answer.url).toBe('https://fal.media/files/out.png');
  expect(followed.answer.body).toBe('png-bytes');
  const media = fake.requests.filter((r) => r.host.startsWith('fal.media'));
  expect(media).toHaveLength(1);
  expect(media[0]?.headers['x-api-key']).toBeUndefined();
  expect(media[0]?.headers.authorization).toBeUndefined();
  expect(media[0]?.headers.accept).toBe('image/*');
});
