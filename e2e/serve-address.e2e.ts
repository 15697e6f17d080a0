// The kept browser address against another program on its port. Whatever a tab shows such a
// program, a tab left open, a reload while it holds the port, or pictures drawn while the page
// waits for its program's proof, opens nothing once Talvo is back.
import { createHash } from 'node:crypto';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import type { Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { insertImageResult } from './planSeeds';

const GONE = 'Talvo has stopped. Start it again; this page reconnects by itself.';
const TICKET_KEY = 'talvo:serve-ticket';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

interface Seen {
  url: string;
  headers: IncomingHttpHeaders;
}

/**
 * A listener on the old port that answers as a stranger would: WebSocket probes with a made-up
 * proof, a page of its own to every navigation, which reports what the tab shows it (its
 * address, storage and name), and `{}` to anything else.
 */
async function stranger(port: number) {
  const seen: Seen[] = [];
  const reports: string[] = [];
  const server = createServer((request, response) => {
    seen.push({ url: request.url ?? '', headers: request.headers });
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.on('data', (chunk: Buffer) => (body += chunk.toString()));
      request.on('end', () => {
        reports.push(body);
        response.writeHead(204).end();
      });
      return;
    }
    if (request.headers['sec-fetch-dest'] === 'document') {
      const report = `fetch('/report', { method: 'POST', body: JSON.stringify({ href: location.href, session: { ...sessionStorage }, local: { ...localStorage }, name: window.name }) });`;
      response.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><title>Talvo</title><script>${report}</script>`);
      return;
    }
    response.writeHead(200, { 'content-type': 'application/json' }).end('{}');
  });
  server.on('upgrade', (request, socket) => {
    seen.push({ url: request.url ?? '', headers: request.headers });
    const accept = createHash('sha1').update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    const proof = Array(4).fill('f'.repeat(64)).join(' ');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.write(Buffer.concat([Buffer.from([0x81, 126, proof.length >> 8, proof.length & 0xff]), Buffer.from(proof)]));
  });
  const sockets = new Set<Socket>();
  server.on('connection', (socket) => sockets.add(socket));
  await new Promise<void>((listening) => server.listen(port, '127.0.0.1', listening));
  const close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise<void>((closed) => server.close(() => closed()));
  };
  return { seen, reports, close };
}

type Stranger = Awaited<ReturnType<typeof stranger>>;

/** Everything the stranger was shown, as one text. */
const shown = (other: Stranger) => `${JSON.stringify(other.seen)}\n${other.reports.join('\n')}`;

/** The answers of a running Talvo to a would-be token: a command, and the trade for its secrets. */
async function opens(server: TalvoServer, token: string): Promise<number[]> {
  const command = await fetch(`${server.origin}/ipc/platform`, {
    method: 'POST',
    headers: { 'x-talvo-token': token, 'content-type': 'application/json' },
    body: '{}',
  });
  const trade = await fetch(`${server.origin}/__talvo_session__`, { headers: { 'x-talvo-token': token } });
  return [command.status, trade.status];
}

test('a tab left open gives the program that took its port no token, and the old token dies with the port', { timeout: 120_000 }, async () => {
  let server: TalvoServer = await startTalvo();
  let other: Stranger | null = null;
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(server.url);
    await page.locator('[data-screen="sign-in"]').waitFor();
    const old = { token: server.token, port: Number(new URL(server.url).port), origin: server.origin };
    const ticket = (await page.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)) ?? '';
    expect(ticket).toMatch(/^[0-9a-f]{64}$/);

    // The stranger takes the port as soon as it is free, before the page has looked.
    await server.stop({ keepHome: true });
    other = await stranger(old.port);
    const gone = page.getByRole('alert').filter({ hasText: GONE });
    await gone.waitFor({ timeout: 30_000 });
    // The page keeps asking whether its program is back: let the stranger answer a few times.
    await expect.poll(() => other!.seen.length, { timeout: 60_000 }).toBeGreaterThanOrEqual(2);
    for (const { headers } of other.seen) expect(headers.referer).toBeUndefined();
    expect(shown(other)).not.toContain(old.token);
    expect(shown(other)).not.toContain(ticket);
    expect(await gone.count()).toBe(1);

    // Talvo comes back while the stranger holds the port: another port, another token.
    server = await startTalvo({}, { home: server.home });
    const fresh = new URL(server.url);
    expect(Number(fresh.port)).not.toBe(old.port);
    expect(server.token).not.toBe(old.token);
    expect(await opens(server, old.token)).toEqual([403, 403]);
    expect(await opens(server, server.token)).toEqual([200, 200]);
    expect(shown(other)).not.toContain(old.token);
    await page.close();
  } finally {
    await other?.close();
    await server.stop();
  }
});

test(
  'a reload while another program holds the port shows it nothing that opens Talvo, and the printed address gets in again',
  { timeout: 120_000 },
  async () => {
    let server: TalvoServer = await startTalvo();
    let other: Stranger | null = null;
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      // The printed token has left the address and is kept nowhere in the tab.
      expect(page.url()).toBe(`${server.origin}/`);
      const tab = await page.evaluate(() => JSON.stringify({ session: { ...sessionStorage }, local: { ...localStorage }, name: window.name }));
      expect(tab).not.toContain(server.token);
      const ticket = (await page.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)) ?? '';
      const old = { token: server.token, port: Number(new URL(server.url).port), origin: server.origin };

      await server.stop({ keepHome: true });
      other = await stranger(old.port);
      // The person reloads the tab (or the browser reloads a discarded one): the stranger's page
      // loads at the same origin and reports all it can read.
      await page.reload();
      await expect.poll(() => other!.reports.length, { timeout: 60_000 }).toBeGreaterThanOrEqual(1);
      const seen = shown(other);
      expect(seen).not.toContain(old.token);
      // It reads the ticket, which died with the run that gave it.
      expect(seen).toContain(ticket);
      await other.close();
      other = null;

      // Talvo starts again on the kept port with a new printed token; nothing the stranger saw opens it.
      server = await startTalvo({}, { home: server.home });
      expect(server.origin).toBe(old.origin);
      expect(server.token).not.toBe(old.token);
      const candidates = new Set(seen.match(/[A-Za-z0-9_-]{32,}/g));
      expect(candidates.has(ticket)).toBe(true);
      for (const candidate of candidates) expect(await opens(server, candidate), candidate).toEqual([403, 403]);

      // Opening the address Talvo printed now gets in.
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(page.url()).toBe(`${server.origin}/`);
      await page.close();
    } finally {
      await other?.close();
      await server.stop();
    }
  },
);

describe.skipIf(!TALVO_SEAMS_BIN)('pictures while the page waits for a proof (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let service: FakeService;
  beforeAll(async () => {
    service = await startFakeService();
  });
  afterAll(async () => {
    await service?.stop();
  });

  test('pictures drawn while the page waits for its program to prove itself ask whoever holds the port without a token', { timeout: 180_000 }, async () => {
    let server: TalvoServer = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN });
    let other: Stranger | null = null;
    try {
      await signInByCode(server);
      await server.call('onboarding_complete', { interests: [] });
      const projectId = (await server.call<{ id: string }>('create_project', { name: 'Posters' })).id;
      const count = 60;
      for (let i = 0; i < count; i += 1) {
        const at = new Date(Date.now() - (count - i) * 60_000).toISOString().replace('Z', '000+00:00');
        await insertImageResult(server, projectId, crypto.randomUUID(), `s${i}`, `Picture ${i}`, at);
      }
      const page = await browser.newPage({ viewport: { width: 1280, height: 600 } });
      await page.goto(server.url);
      await page.locator('[data-screen="workspace"]').waitFor();
      const list = page.locator('.tlist');
      await list.locator('img').first().waitFor();
      const drawn = await list.locator('img').count();
      expect(drawn).toBeLessThan(count);
      const ticket = (await page.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)) ?? '';
      const old = { token: server.token, port: Number(new URL(server.url).port) };

      // From here on the page's proof socket never answers, so the page waits for a proof.
      await page.routeWebSocket(/__talvo_alive__/, () => undefined);
      await server.stop({ keepHome: true, kill: true });
      other = await stranger(old.port);
      // Rows not drawn yet come into view: their pictures are asked of whoever holds the port.
      await list.evaluate((element) => {
        element.scrollTop = element.scrollTop > 0 ? 0 : element.scrollHeight;
      });
      const files = () => other!.seen.filter(({ url }) => url.startsWith('/__talvo_file__/'));
      await expect.poll(() => files().length, { timeout: 60_000 }).toBeGreaterThan(0);
      expect(shown(other)).not.toContain(old.token);
      expect(shown(other)).not.toContain(ticket);
      for (const { url } of files()) expect(url).not.toContain('token=');
      await page.close();
    } finally {
      await other?.close();
      await server.stop();
    }
  });
});
