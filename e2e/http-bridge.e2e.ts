// The shell's HTTP bridge from a page, over the browser transport: the allow list, TLS to a
// local fake of the providers' hosts, streamed bodies and redirects checked hop by hop.
// Needs a build with the test seams (TALVO_SEAMS_BIN; scripts/run-tests uses build-asan).
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startConnectionTrap, type ConnectionTrap } from '../fakes/connection_trap';
import { screenshot, TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession } from './session';
import { INSTALLER_ENDPOINT, startTlsFake, type TlsFake } from './tlsFake';

const PROVIDER_HOSTS = ['api.fal.ai', 'fal.media'];
/** Where the app asks for a newer installer, at start and from the page. */
const MAKER_HOST = 'api.talvo.app';

interface BridgeAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

describe.skipIf(!TALVO_SEAMS_BIN)('the HTTP bridge from a page (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fake: TlsFake;
  let trap: ConnectionTrap;
  let page: Page;

  beforeAll(async () => {
    fake = await startTlsFake([...PROVIDER_HOSTS, MAKER_HOST]);
    // The app's own installer-update check answers "nothing new" and stays out of the log the tests read.
    fake.routes.set(INSTALLER_ENDPOINT, (request, res) => {
      fake.requests.splice(fake.requests.indexOf(request), 1);
      res.writeHead(204).end();
    });
    trap = await startConnectionTrap();
  });
  afterAll(async () => {
    await fake?.close();
    await trap?.close();
  });
  // The providers' hosts and the maker's update endpoint go to the fake; every other host to the
  // trap. The map covers every client of the app, so the app runs without a service address
  // (preview): only the bridge's requests could reach the trap.
  const session = useTalvoSession(
    async () => {
      const env = fake.env();
      env.TALVO_TEST_CONNECT_TO = `${env.TALVO_TEST_CONNECT_TO},::127.0.0.1:${trap.port}`;
      return { bin: TALVO_SEAMS_BIN, env };
    },
    { 'config.json': JSON.stringify({ api_url: '/' }) },
  );
  beforeAll(async () => {
    page = await session.browser.newPage();
    await page.goto(session.server.url);
  });
  beforeEach(() => {
    fake.replies.length = 0;
    fake.requests.length = 0;
  });

  /** One request the way the page's provider layer makes it: create, send, read chunks to the end. */
  function bridgeFetch(url: string, init: { method?: string; headers?: [string, string][]; body?: string } = {}) {
    return page.evaluate(
      async ({ url, init, token }) => {
        const call = async (op: string, args: unknown) => {
          const r = await fetch(`/ipc/${encodeURIComponent(op)}`, {
            method: 'POST',
            headers: { 'x-talvo-token': token, 'content-type': 'application/json' },
            body: JSON.stringify(args),
          });
          if (!r.ok) throw new Error(await r.text());
          return r.headers.get('content-type')?.startsWith('application/octet-stream') ? new Uint8Array(await r.arrayBuffer()) : r.json();
        };
        try {
          const data = init.body === undefined ? null : Array.from(new TextEncoder().encode(init.body));
          const rid = (await call('plugin:http|fetch', {
            clientConfig: { method: init.method ?? 'GET', url, headers: init.headers ?? [], data },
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
          return { ok: true as const, answer: { ...head, body: new TextDecoder().decode(all) } };
        } catch (e) {
          return { ok: false as const, error: String((e as Error).message) };
        }
      },
      // The page drops the token from its address once it has it; the test holds its own copy.
      { url, init, token: session.server.token },
    );
  }

  test('an allow-listed https request streams status, headers and body back to the page', async () => {
    const body = 'x'.repeat(2_000_000);
    fake.replies.push({ status: 201, headers: { 'content-type': 'application/octet-stream', 'x-fake': 'yes' }, body });
    const result = await bridgeFetch('https://api.fal.ai/v1/run?model=flux', {
      method: 'POST',
      headers: [['x-api-key', 'key-1']],
      body: '{"prompt":"a fox"}',
    });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.answer.status).toBe(201);
    expect(result.answer.statusText).toBe('Created');
    expect(result.answer.url).toBe('https://api.fal.ai/v1/run?model=flux');
    expect(result.answer.headers).toContainEqual(['x-fake', 'yes']);
    expect(result.answer.body.length).toBe(body.length);
    expect(fake.requests[0]?.headers['x-api-key']).toBe('key-1');
    expect(fake.requests[0]?.body.toString()).toBe('{"prompt":"a fox"}');
    await screenshot(page, 'http-bridge');
  });

  test('addresses outside the allow list are refused before any connection', async () => {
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
    expect(fake.requests).toHaveLength(0);
    expect(trap.connections()).toBe(0);
  });

  test('redirects are checked hop by hop and keys stay with their host', async () => {
    fake.replies.push({ status: 302, headers: { location: 'https://evil.test/steal' } });
    const refused = await bridgeFetch('https://api.fal.ai/to-evil', { headers: [['x-api-key', 'key-1']] });
    expect(refused.ok).toBe(false);
    expect(trap.connections()).toBe(0);

    fake.requests.length = 0;
    fake.replies.push({ status: 302, headers: { location: 'https://fal.media/files/out.png' } });
    fake.replies.push({ status: 200, headers: { 'content-type': 'image/png' }, body: 'png-bytes' });
    const followed = await bridgeFetch('https://api.fal.ai/to-media', {
      headers: [
        ['x-api-key', 'key-1'],
        ['Authorization', 'Key secret'],
        ['accept', 'image/*'],
      ],
    });
    expect(followed.ok).toBe(true);
    if (!followed.ok) return;
    expect(followed.answer.url).toBe('https://fal.media/files/out.png');
    expect(followed.answer.body).toBe('png-bytes');
    expect(fake.requests.map((r) => r.host)).toEqual(['api.fal.ai', 'fal.media']);
    const media = fake.requests[1];
    expect(media?.headers['x-api-key']).toBeUndefined();
    expect(media?.headers.authorization).toBeUndefined();
    expect(media?.headers.accept).toBe('image/*');
  });
});
