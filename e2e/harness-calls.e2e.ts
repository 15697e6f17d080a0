// The harness's own calls, against a stand-in for the program on this machine: a call goes again
// only where the program closed an idle kept-alive connection as the call went out, and it says so;
// a connection dropped any other way fails the call, so a program that loses calls is caught.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { commandCaller } from './harness';

// The caller keeps its connections longer than the program's idle time here, so that one is reused
// after it: an idle time no machine's slowness reaches, and one a pause passes.
const LONG_IDLE = { programIdleMs: 600_000, callerIdleMs: 1_200_000 };
const SHORT_IDLE = { programIdleMs: 200, callerIdleMs: 1_200_000 };

interface Seen {
  command: string;
  reused: boolean;
}

let server: Server;
let origin: string;
let seen: Seen[];
/** What the stand-in does with the nth request it sees (from 0): answer it, or drop its connection unanswered. */
let handle: (n: number, request: IncomingMessage) => 'answer' | 'drop';

beforeEach(async () => {
  seen = [];
  handle = () => 'answer';
  const served = new WeakSet<object>();
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const n = seen.length;
    seen.push({ command: request.url!.replace('/ipc/', ''), reused: served.has(request.socket) });
    served.add(request.socket);
    if (request.headers['x-talvo-token'] !== 'secret') {
      response.writeHead(403).end('forbidden');
      return;
    }
    if (handle(n, request) === 'drop') {
      request.socket.destroy();
      return;
    }
    request.resume();
    request.on('end', () => response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ n })));
  });
  await new Promise<void>((listening) => server.listen(0, '127.0.0.1', listening));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  vi.restoreAllMocks();
  server.closeAllConnections();
  await new Promise((closed) => server.close(closed));
});

const pause = (ms: number) => new Promise((resolveLater) => setTimeout(resolveLater, ms));

test('calls go on one kept-alive connection; a refusal rejects with its text', async () => {
  const caller = commandCaller(origin, 'secret', {}, LONG_IDLE);
  expect(await caller.call('platform')).toEqual({ n: 0 });
  expect(await caller.call('platform')).toEqual({ n: 1 });
  expect(seen.map((s) => s.reused)).toEqual([false, true]);
  await expect(commandCaller(origin, 'wrong', {}, LONG_IDLE).call('platform')).rejects.toBe('forbidden');
  caller.close();
});

test('a call whose connection the program dropped within its idle time, or on a new connection, fails and is not sent again', async () => {
  const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const caller = commandCaller(origin, 'secret', {}, LONG_IDLE);
  await caller.call('first');
  handle = (n) => (n === 1 ? 'drop' : 'answer');
  await expect(caller.call('second')).rejects.toThrow();
  handle = () => 'drop';
  await expect(caller.call('third')).rejects.toThrow();
  expect(seen.map((s) => [s.command, s.reused])).toEqual([
    ['first', false],
    ['second', true],
    ['third', false],
  ]);
  expect(warned).not.toHaveBeenCalled();
  caller.close();
});

test('a call on a connection the program closed as idle goes again once on a new connection, and the harness says so', async () => {
  const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const caller = commandCaller(origin, 'secret', {}, SHORT_IDLE);
  await caller.call('first');
  await pause(2 * SHORT_IDLE.programIdleMs);
  // The program's idle close crosses the call: the connection ends with the call unread.
  handle = (n) => (n === 1 ? 'drop' : 'answer');
  expect(await caller.call('second')).toEqual({ n: 2 });
  expect(seen.map((s) => [s.command, s.reused])).toEqual([
    ['first', false],
    ['second', true],
    ['second', false],
  ]);
  expect(warned).toHaveBeenCalledTimes(1);
  expect(String(warned.mock.calls[0]![0])).toMatch(/closed its kept-alive connection, idle for \d+ ms, as the call second went out on it: sent again/);
  caller.close();
});

test("for the transport's own tests the same call fails rather than going again", async () => {
  const caller = commandCaller(origin, 'secret', { failOnRetry: true }, SHORT_IDLE);
  await caller.call('first');
  await pause(2 * SHORT_IDLE.programIdleMs);
  handle = () => 'drop';
  await expect(caller.call('second')).rejects.toThrow(/as the call second went out on it; the call is not sent again here/);
  expect(seen.map((s) => s.command)).toEqual(['first', 'second']);
  caller.close();
});
