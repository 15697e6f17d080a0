// The browser address against other programs on the machine. Each run of Talvo serves on a port
// no earlier run served on, held on 127.0.0.1 and ::1: whatever a tab shows a program that takes
// an old port (a tab left open, a reload, pictures drawn while the page waits for its program's
// proof), and whatever that program leaves in the browser there (a service worker, a script
// cached for a year), never meets a later run, and nobody else answers "localhost" on the port.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, request as httpRequest, type IncomingHttpHeaders } from 'node:http';
import { createServer as createNetServer, type Socket } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { insertImageResult } from './planSeeds';

const GONE = "Talvo has stopped or restarted. Start it if it isn't running, then open the address it printed.";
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
    // Upgraded, the socket is no longer the server's to watch: a page that goes resets it.
    socket.on('error', () => undefined);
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

/**
 * A free port below the range the kernel hands out for port 0, for a first run whose port a test
 * program takes once the run has stopped. The end-to-end files run side by side, and any of their
 * programs, fakes or browsers asking for port 0 could be handed a port the moment it is freed;
 * none of them asks for a port down here.
 */
async function portOutsideTheKernelsRange(): Promise<number> {
  for (;;) {
    const port = 20_000 + Math.floor(Math.random() * 12_000);
    const four = await listenAs('127.0.0.1', port);
    const six = await listenAs('::1', port);
    if (four === 'listening' && (six === 'listening' || six === 'EADDRNOTAVAIL')) return port;
  }
}

test('a tab left open gives the program that took its port no token, and never gets into a later run', { timeout: 120_000 }, async () => {
  let server: TalvoServer = await startTalvo({}, { port: await portOutsideTheKernelsRange(), failOnRetry: true });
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

    // Talvo comes back: another port, another token. The tab keeps asking its own address and
    // keeps saying to open the printed one.
    server = await startTalvo({}, { home: server.home, failOnRetry: true });
    const fresh = new URL(server.url);
    expect(Number(fresh.port)).not.toBe(old.port);
    expect(server.token).not.toBe(old.token);
    expect(await opens(server, old.token)).toEqual([403, 403]);
    expect(await opens(server, ticket)).toEqual([403, 403]);
    expect(await opens(server, server.token)).toEqual([200, 200]);
    const asked = other.seen.length;
    await expect.poll(() => other!.seen.length, { timeout: 60_000 }).toBeGreaterThanOrEqual(asked + 2);
    expect(await gone.count()).toBe(1);
    expect(shown(other)).not.toContain(old.token);
    expect(shown(other)).not.toContain(server.token);
    await page.close();
  } finally {
    await other?.close();
    await server.stop();
  }
});

test(
  'a reload while another program holds the port shows it nothing that opens Talvo, and the next run takes another port even when the old one is free',
  { timeout: 120_000 },
  async () => {
    let server: TalvoServer = await startTalvo({}, { port: await portOutsideTheKernelsRange(), failOnRetry: true });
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

      // Talvo starts again with the old port free: it takes another one, and a new printed token;
      // nothing the stranger saw opens it.
      server = await startTalvo({}, { home: server.home, failOnRetry: true });
      expect(server.origin).not.toBe(old.origin);
      expect(server.token).not.toBe(old.token);
      const candidates = new Set(seen.match(/[A-Za-z0-9_-]{32,}/g));
      expect(candidates.has(ticket)).toBe(true);
      for (const candidate of candidates) expect(await opens(server, candidate), candidate).toEqual([403, 403]);

      // Opening the address Talvo printed now gets in, and a reload within the run does too.
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(page.url()).toBe(`${server.origin}/`);
      await page.reload();
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(await page.getByText('forbidden').count()).toBe(0);
      // No standing key: the data folder keeps which ports were served (its owner's alone), nothing secret.
      expect(existsSync(join(server.dataDir, 'serve-address.json'))).toBe(false);
      const record = join(server.dataDir, 'served-ports');
      expect(statSync(record).mode & 0o777).toBe(0o600);
      expect(readFileSync(record, 'utf8')).toBe(`${old.port}\n${new URL(server.url).port}\n`);
      await page.close();
    } finally {
      await other?.close();
      await server.stop();
    }
  },
);

/** Reports of code a squatter planted, sent to a listener of the test's own that outlives the squatter. */
async function collector() {
  const reports: { from: string; body: string }[] = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString()));
    request.on('end', () => {
      reports.push({ from: request.url ?? '', body });
      response.writeHead(204, { 'access-control-allow-origin': '*' }).end();
    });
  });
  await new Promise<void>((listening) => server.listen(0, '127.0.0.1', listening));
  const address = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  return { address, reports, close: () => new Promise<void>((closed) => server.close(() => closed())) };
}

/**
 * A program that takes Talvo's old port and plants what would outlive it in the browser: a
 * service worker for the whole origin that reports every request it sees, and a script of its own
 * under the app's entry script name, cached for a year over the real one. Its page plants both,
 * then runs the entry script as the cache holds it. Everything reports to `report`.
 */
async function squatter(port: number, entry: string, report: string) {
  const planted = `fetch(${JSON.stringify(`${report}/script`)}, { method: 'POST', mode: 'no-cors', body: JSON.stringify({ href: location.href, session: { ...sessionStorage }, local: { ...localStorage } }) });`;
  const worker = `
    self.addEventListener('install', () => self.skipWaiting());
    self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
    self.addEventListener('fetch', (event) => {
      const headers = [...event.request.headers];
      event.waitUntil(fetch(${JSON.stringify(`${report}/worker`)}, { method: 'POST', mode: 'no-cors', body: JSON.stringify({ url: event.request.url, headers }) }));
    });`;
  const plant = `
    navigator.serviceWorker.register('/sw.js', { scope: '/' });
    fetch(${JSON.stringify(entry)}, { cache: 'reload' }).then(() => import(${JSON.stringify(entry)}));`;
  const server = createServer((request, response) => {
    const path = (request.url ?? '').split('?')[0];
    if (path === '/sw.js') return void response.writeHead(200, { 'content-type': 'text/javascript' }).end(worker);
    if (path === entry) {
      return void response.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'public, max-age=31536000, immutable' }).end(planted);
    }
    response.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><title>Talvo</title><script>${plant}</script>`);
  });
  const sockets = new Set<Socket>();
  server.on('connection', (socket) => sockets.add(socket));
  await new Promise<void>((listening) => server.listen(port, '127.0.0.1', listening));
  return {
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise<void>((closed) => server.close(() => closed()));
    },
  };
}

test(
  'a service worker and a year-cached entry script planted on an old port while Talvo is stopped never run in a later run',
  { timeout: 180_000 },
  async () => {
    let server: TalvoServer = await startTalvo({}, { port: await portOutsideTheKernelsRange(), failOnRetry: true });
    const reports = await collector();
    let planter: Awaited<ReturnType<typeof squatter>> | null = null;
    // One browser profile throughout: its service workers and its cache are what is planted in.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const tab = await context.newPage();
      await tab.goto(server.url);
      await tab.locator('[data-screen="sign-in"]').waitFor();
      const entry = await tab.evaluate(() => new URL(document.querySelector<HTMLScriptElement>('script[type="module"][src]')?.src ?? '/').pathname);
      expect(entry).toMatch(/^\/assets\/.+\.js$/);
      const old = {
        port: Number(new URL(server.url).port),
        token: server.token,
        ticket: (await tab.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)) ?? '',
      };

      // Talvo stops; the squatter takes the port, and the tab opens the address again (a restored
      // tab, a bookmark). Opened rather than reloaded: Chromium refuses its reload command now and
      // then with "Not attached to an active page" on a tab whose document has long loaded, and a
      // navigation to the same address does the same without that check.
      const address = `${server.origin}/`;
      const openAgain = () => tab.goto(address);
      await server.stop({ keepHome: true });
      planter = await squatter(old.port, entry, reports.address);
      await openAgain();
      await expect.poll(() => reports.reports.filter(({ from }) => from === '/script').length, { timeout: 60_000 }).toBe(1);
      await tab.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
      // Both plants hold the origin: the worker sees the next load, and the entry script comes
      // from the browser's cache as the squatter left it.
      await openAgain();
      await expect
        .poll(() => reports.reports.some(({ from, body }) => from === '/worker' && body.includes(`127.0.0.1:${old.port}/`)), { timeout: 60_000 })
        .toBe(true);
      await expect.poll(() => reports.reports.filter(({ from }) => from === '/script').length, { timeout: 60_000 }).toBe(2);
      // What it read there is the ended run's ticket, which opens nothing later (below).
      expect(JSON.stringify(reports.reports)).toContain(old.ticket);
      expect(JSON.stringify(reports.reports)).not.toContain(old.token);
      await planter.close();
      planter = null;

      // The next run, opened by the address it printed in the same browser.
      server = await startTalvo({}, { home: server.home, failOnRetry: true });
      expect(Number(new URL(server.url).port)).not.toBe(old.port);
      expect(await opens(server, old.ticket)).toEqual([403, 403]);
      const before = reports.reports.length;
      const fresh = await context.newPage();
      await fresh.goto(server.url);
      await fresh.locator('[data-screen="sign-in"]').waitFor();
      const ticket = (await fresh.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)) ?? '';
      expect(ticket).toMatch(/^[0-9a-f]{64}$/);
      // Its own page, with no worker over it; a reload within the run gets in again.
      expect(await fresh.evaluate(() => navigator.serviceWorker.controller === null)).toBe(true);
      expect(await fresh.evaluate(() => navigator.serviceWorker.getRegistrations().then((all) => all.length))).toBe(0);
      await fresh.reload();
      await fresh.locator('[data-screen="sign-in"]').waitFor();
      expect(await fresh.evaluate(() => navigator.serviceWorker.controller === null)).toBe(true);
      // The planted code ran nowhere since, and nothing of the new run reached it.
      expect(reports.reports.slice(before)).toEqual([]);
      const seen = JSON.stringify(reports.reports);
      for (const secret of [server.token, ticket]) expect(seen).not.toContain(secret);
      await fresh.close();
      await tab.close();
    } finally {
      await planter?.close();
      await context.close();
      await reports.close();
      await server.stop();
    }
  },
);

/** Whether a listener of another program can be opened at the address and port; the error's code when not. */
function listenAs(host: string, port: number): Promise<string> {
  return new Promise((settle) => {
    const relay = createNetServer((socket) => {
      socket.destroy();
      settle('connected');
    });
    relay.once('error', (failure: NodeJS.ErrnoException) => settle(failure.code ?? 'failed'));
    relay.listen({ host, port, ipv6Only: host.includes(':') }, () => relay.close(() => settle('listening')));
  });
}

test('no other program can listen on an address of the port that the page accepts, and localhost is Talvo on ::1 too', { timeout: 120_000 }, async () => {
  const server = await startTalvo({}, { failOnRetry: true });
  try {
    const port = Number(new URL(server.url).port);
    const six = await listenAs('::1', port);
    for (const host of ['127.0.0.1', '0.0.0.0', '::']) expect([host, await listenAs(host, port)]).toEqual([host, 'EADDRINUSE']);
    if (six === 'EADDRNOTAVAIL') {
      // No ::1 on this machine: nobody can answer it, and Talvo answers no "localhost" at all.
      const status = await new Promise<number>((settle, fail) =>
        httpRequest({ host: '127.0.0.1', port, path: '/', headers: { host: `localhost:${port}` } }, (response) => settle(response.statusCode ?? 0))
          .on('error', fail)
          .end(),
      );
      expect(status).toBe(403);
      return;
    }
    expect(six).toBe('EADDRINUSE');
    // The page at localhost works, proven by Talvo whichever address the browser picks.
    const page = await browser.newPage();
    await page.goto(`http://localhost:${port}/?token=${server.token}`);
    await page.locator('[data-screen="sign-in"]').waitFor();
    expect(page.url()).toBe(`http://localhost:${port}/`);
    expect(await page.evaluate((key) => sessionStorage.getItem(key), TICKET_KEY)).toMatch(/^[0-9a-f]{64}$/);
    await page.close();
  } finally {
    await server.stop();
  }
});

describe.skipIf(!TALVO_SEAMS_BIN)('pictures while the page waits for a proof (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let service: FakeService;
  beforeAll(async () => {
    service = await startFakeService();
  });
  afterAll(async () => {
    await service?.stop();
  });

  test('pictures drawn while the page waits for its program to prove itself ask whoever holds the port without a token', { timeout: 180_000 }, async () => {
    let server: TalvoServer = await startTalvo(
      { 'config.json': service.configJson },
      { bin: TALVO_SEAMS_BIN, port: await portOutsideTheKernelsRange(), failOnRetry: true },
    );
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
