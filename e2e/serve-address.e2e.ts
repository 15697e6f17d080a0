// The kept browser address against another program on its port: a tab left open while Talvo is
// stopped gives that program no token, and a restart on another port draws a new one.
import { createHash } from 'node:crypto';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import type { Socket } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, startTalvo, type TalvoServer } from './harness';

const GONE = 'Talvo has stopped. Start it again; this page reconnects by itself.';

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

/** A listener on the old port that answers everything, WebSocket probes included, as a stranger would. */
async function stranger(port: number) {
  const seen: Seen[] = [];
  const server = createServer((request, response) => {
    seen.push({ url: request.url ?? '', headers: request.headers });
    response.writeHead(200, { 'content-type': 'application/json' }).end('{}');
  });
  server.on('upgrade', (request, socket) => {
    seen.push({ url: request.url ?? '', headers: request.headers });
    const accept = createHash('sha1').update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    const proof = 'f'.repeat(64);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.write(Buffer.concat([Buffer.from([0x81, proof.length]), Buffer.from(proof)]));
  });
  const sockets = new Set<Socket>();
  server.on('connection', (socket) => sockets.add(socket));
  await new Promise<void>((listening) => server.listen(port, '127.0.0.1', listening));
  const close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise<void>((closed) => server.close(() => closed()));
  };
  return { seen, close };
}

test('a tab left open gives the program that took its port no token, and the old token dies with the port', { timeout: 120_000 }, async () => {
  let server: TalvoServer = await startTalvo();
  let other: Awaited<ReturnType<typeof stranger>> | null = null;
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(server.url);
    await page.locator('[data-screen="sign-in"]').waitFor();
    const old = { token: server.token, port: Number(new URL(server.url).port), origin: server.origin };

    // The stranger takes the port as soon as it is free, before the page has looked.
    await server.stop({ keepHome: true });
    other = await stranger(old.port);
    const gone = page.getByRole('alert').filter({ hasText: GONE });
    await gone.waitFor({ timeout: 30_000 });
    // The page keeps asking whether its program is back: let the stranger answer a few times.
    await expect.poll(() => other!.seen.length, { timeout: 60_000 }).toBeGreaterThanOrEqual(2);
    for (const { url, headers } of other.seen) {
      expect(url).not.toContain(old.token);
      expect(JSON.stringify(headers)).not.toContain(old.token);
      expect(headers.referer).toBeUndefined();
    }
    expect(await gone.count()).toBe(1);

    // Talvo comes back while the stranger holds the port: another port, another token.
    server = await startTalvo({}, { home: server.home });
    const fresh = new URL(server.url);
    expect(Number(fresh.port)).not.toBe(old.port);
    expect(server.token).not.toBe(old.token);
    const platform = (token: string) =>
      fetch(`${server.origin}/ipc/platform`, { method: 'POST', headers: { 'x-talvo-token': token, 'content-type': 'application/json' }, body: '{}' });
    expect((await platform(old.token)).status).toBe(403);
    expect((await platform(server.token)).status).toBe(200);
    for (const { url, headers } of other.seen) expect(url + JSON.stringify(headers)).not.toContain(old.token);
    await page.close();
  } finally {
    await other?.close();
    await server.stop();
  }
});
