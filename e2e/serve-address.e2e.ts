// The browser address against other programs on the machine. Each run of Talvo lives at a host
// name of its own under .localhost, drawn as it starts, on a port it holds on 127.0.0.1 and ::1:
// whatever a tab shows a program that takes an old port (a tab left open, a reload, pictures drawn
// while the page waits for its program's proof), and whatever anyone leaves in the browser for
// any other address (a service worker, a script cached for a year, cookies) never meets a run,
// whichever port it takes.
import { createHash } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest, type IncomingHttpHeaders, type IncomingMessage, type ServerResponse } from 'node:http';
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
    // The trade for the ticket may still be under way when the first screen shows.
    await page.waitForFunction((key) => sessionStorage.getItem(key) !== null, TICKET_KEY);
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

    // Talvo comes back: another name, another token. The tab keeps asking its own address and
    // keeps saying to open the printed one.
    server = await startTalvo({}, { home: server.home, failOnRetry: true });
    expect(new URL(server.url).hostname).not.toBe(new URL(old.origin).hostname);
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
  'a reload while another program holds the port shows it nothing that opens Talvo, and a later run on that very port never lets the old tab in',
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
      // The trade for the ticket may still be under way when the first screen shows.
      await page.waitForFunction((key) => sessionStorage.getItem(key) !== null, TICKET_KEY);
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

      // Talvo starts again on the very same port: a new name, a new printed token; nothing the
      // stranger saw opens it, and the old tab, reloaded, is refused.
      const records = { 'serve-address.json': `{"key":"${'k'.repeat(43)}","port":${old.port}}`, 'served-ports': `${old.port}\n` };
      for (const [name, text] of Object.entries(records)) writeFileSync(join(server.dataDir, name), text);
      server = await startTalvo({}, { home: server.home, port: old.port, failOnRetry: true });
      expect(Number(new URL(server.url).port)).toBe(old.port);
      expect(server.origin).not.toBe(old.origin);
      expect(server.token).not.toBe(old.token);
      const candidates = new Set(seen.match(/[A-Za-z0-9_-]{32,}/g));
      expect(candidates.has(ticket)).toBe(true);
      for (const candidate of candidates) expect(await opens(server, candidate), candidate).toEqual([403, 403]);
      await page.reload();
      expect((await page.locator('body').textContent())?.trim()).toBe('forbidden');

      // Opening the address Talvo printed now gets in, and a reload within the run does too.
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(page.url()).toBe(`${server.origin}/`);
      await page.reload();
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(await page.getByText('forbidden').count()).toBe(0);
      // What older builds kept of their address is gone, a reconnect key with it.
      for (const name of Object.keys(records)) expect(existsSync(join(server.dataDir, name)), name).toBe(false);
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
 * A program on a port of its choice, on 127.0.0.1 and ::1, that plants what would outlive it in the
 * browser for every address its pages are opened at: a service worker for the whole origin that
 * reports every request it sees, and a script of its own under the app's entry script name,
 * cached for a year over the real one. Its page plants both, then runs the entry script as the
 * cache holds it. Everything reports to `report`. `cookies`: its answers set that many cookies of
 * 4 KB each, valid for a year, as well.
 */
async function squatter(port: number, entry: string, report: string, cookies = 0) {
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
  const setCookies = Array.from({ length: cookies }, (_, i) => `flood${i}=${'x'.repeat(4000)}; Max-Age=31536000; Path=/`);
  const handle = (request: IncomingMessage, response: ServerResponse) => {
    const path = (request.url ?? '').split('?')[0];
    if (path === '/sw.js') return void response.writeHead(200, { 'content-type': 'text/javascript' }).end(worker);
    if (path === entry) {
      return void response.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'public, max-age=31536000, immutable' }).end(planted);
    }
    response.writeHead(200, { 'content-type': 'text/html', 'set-cookie': setCookies }).end(`<!doctype html><title>Talvo</title><script>${plant}</script>`);
  };
  const servers = [createServer(handle), createServer(handle)];
  const sockets = new Set<Socket>();
  for (const server of servers) server.on('connection', (socket) => sockets.add(socket));
  await new Promise<void>((listening) => servers[0]!.listen(port, '127.0.0.1', listening));
  await new Promise<void>((listening) => {
    servers[1]!.once('error', () => listening());
    servers[1]!.listen({ port, host: '::1', ipv6Only: true }, listening);
  });
  return {
    close() {
      for (const socket of sockets) socket.destroy();
      return Promise.all(servers.map((server) => new Promise<void>((closed) => (server.listening ? server.close(() => closed()) : closed()))));
    },
  };
}

/** The app's entry script, as the page of a run names it: the same in every run of one build. */
async function entryScript(server: TalvoServer): Promise<string> {
  const page = await (await fetch(`${server.origin}/`)).text();
  const entry = /<script type="module"[^>]* src="\.?(\/assets\/[^"]+\.js)"/.exec(page)?.[1];
  expect(entry).toMatch(/^\/assets\/.+\.js$/);
  return entry!;
}

test(
  "a worker and a year-cached entry script planted for 127.0.0.1, localhost, a guessed name and an earlier run's name at a port of the planter's choice never meet a run that lands on that port",
  { timeout: 240_000 },
  async () => {
    let server: TalvoServer = await startTalvo({}, { failOnRetry: true });
    const entry = await entryScript(server);
    const port = await portOutsideTheKernelsRange();
    const reports = await collector();
    let planter: Awaited<ReturnType<typeof squatter>> | null = null;
    // One browser profile throughout: its service workers and its cache are what is planted in.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const earlier = new URL(server.origin).hostname;
      await server.stop({ keepHome: true });

      // The squatter takes the port and gets its page opened at every name it can think of (a
      // reload of an earlier run's tab, a link): each load plants a worker and the entry script.
      planter = await squatter(port, entry, reports.address);
      const hosts = [...new Set([earlier, '127.0.0.1', 'localhost', `${'a'.repeat(26)}.localhost`])];
      for (const host of hosts) {
        const planted = () => reports.reports.filter(({ from, body }) => from === '/script' && body.includes(`//${host}:${port}/`)).length;
        const tab = await context.newPage();
        await tab.goto(`http://${host}:${port}/`);
        await expect.poll(planted, { timeout: 60_000 }).toBe(1);
        await tab.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
        // Both plants hold the address: the worker sees the next load, and the entry script comes
        // from the browser's cache as the squatter left it.
        await tab.goto(`http://${host}:${port}/`);
        await expect
          .poll(() => reports.reports.some(({ from, body }) => from === '/worker' && body.includes(`//${host}:${port}/`)), { timeout: 60_000 })
          .toBe(true);
        await expect.poll(planted, { timeout: 60_000 }).toBe(2);
        await tab.close();
      }
      await planter.close();
      planter = null;

      // The next run lands on that very port (the squatter held every other one), and is opened
      // by the address it printed, in the same browser.
      server = await startTalvo({}, { home: server.home, port, failOnRetry: true });
      expect(Number(new URL(server.url).port)).toBe(port);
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
      expect(hosts).not.toContain(new URL(server.origin).hostname);
      await fresh.close();
    } finally {
      await planter?.close();
      await context.close();
      await reports.close();
      await server.stop();
    }
  },
);

test(
  'cookies another page set for 127.0.0.1, localhost or another name, and any the browser sends the run, leave the printed address working',
  { timeout: 180_000 },
  async () => {
    const port = await portOutsideTheKernelsRange();
    const reports = await collector();
    let planter: Awaited<ReturnType<typeof squatter>> | null = await squatter(port, '/none.js', reports.address, 60);
    let server: TalvoServer | null = null;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      // The squatter's one load at each address sets sixty cookies of 4 KB for a year: cookies
      // ignore ports.
      const tab = await context.newPage();
      for (const host of ['127.0.0.1', 'localhost', `${'a'.repeat(26)}.localhost`]) {
        await tab.goto(`http://${host}:${port}/`);
        expect((await tab.evaluate(() => document.cookie)).length, host).toBeGreaterThan(64 * 1024);
      }
      await tab.close();
      await planter.close();
      planter = null;

      server = await startTalvo({}, { failOnRetry: true });
      const page = await context.newPage();
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      // Even cookies that reach the run's own name (whatever set them) are no reason to refuse it.
      const name = new URL(server.origin).hostname;
      await context.addCookies(Array.from({ length: 60 }, (_, i) => ({ name: `own${i}`, value: 'y'.repeat(4000), domain: name, path: '/' })));
      await page.reload();
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(await page.evaluate(() => document.cookie.length)).toBeGreaterThan(64 * 1024);
      expect(await page.getByText('request header fields too large').count()).toBe(0);
      await page.close();
    } finally {
      await planter?.close();
      await context.close();
      await reports.close();
      await server?.stop();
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

test("no other program can listen on an address of the run's port, and the run answers its own name alone", { timeout: 120_000 }, async () => {
  const server = await startTalvo({}, { failOnRetry: true });
  try {
    const port = Number(new URL(server.url).port);
    const six = await listenAs('::1', port);
    for (const host of ['127.0.0.1', '0.0.0.0', '::']) expect([host, await listenAs(host, port)]).toEqual([host, 'EADDRINUSE']);
    // Where the machine has no ::1, nobody can answer it either.
    expect(['EADDRINUSE', 'EADDRNOTAVAIL']).toContain(six);
    const status = (host: string) =>
      new Promise<number>((settle, fail) =>
        httpRequest({ host: '127.0.0.1', port, path: '/', headers: { host } }, (response) => settle(response.statusCode ?? 0))
          .on('error', fail)
          .end(),
      );
    const name = new URL(server.origin).host;
    expect(await status(name)).toBe(200);
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `${'a'.repeat(26)}.localhost:${port}`])
      expect([host, await status(host)]).toEqual([host, 403]);
    // The page works at its name, proven by Talvo whichever loopback address the browser picks.
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.locator('[data-screen="sign-in"]').waitFor();
    expect(page.url()).toBe(`${server.origin}/`);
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
      // The trade for the ticket may still be under way when the first screen shows.
      await page.waitForFunction((key) => sessionStorage.getItem(key) !== null, TICKET_KEY);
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
