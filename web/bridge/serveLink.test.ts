import { createHmac } from 'node:crypto';
import { afterEach, describe, expect, it } from 'vitest';
import { hostLost, setHostLost } from './hostLink';
import { ALIVE_PATH, aliveProof, serveLink } from './serveLink';

const TOKEN = 'k'.repeat(43);
const ORIGIN = 'http://127.0.0.1:4100';

/** A listener's side of the proof socket: what the page asked for, and what it answers. */
class FakeSocket {
  static opened: FakeSocket[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  get nonce(): string {
    return new URL(this.url).searchParams.get('nonce') ?? '';
  }
  say(text: string) {
    this.onmessage?.({ data: text } as MessageEvent);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

const open = (url: string) => new FakeSocket(url) as unknown as WebSocket;
const programProof = (nonce: string) => createHmac('sha256', TOKEN).update(`talvo-alive 4100 ${nonce}`).digest('hex');

afterEach(() => {
  FakeSocket.opened = [];
  setHostLost(false);
});

describe('serveLink', () => {
  it('computes the keyed hash the program sends', async () => {
    expect(await aliveProof(TOKEN, '4100', 'ab'.repeat(32))).toBe(programProof('ab'.repeat(32)));
  });

  it.each([
    ['the program', (socket: FakeSocket) => socket.say(programProof(socket.nonce)), true],
    ['a listener with a wrong proof', (socket: FakeSocket) => socket.say('f'.repeat(64)), false],
    ['a proof for another nonce', (socket: FakeSocket) => socket.say(programProof('00'.repeat(32))), false],
    ['a listener that closes at once', (socket: FakeSocket) => socket.close(), false],
  ])('asks without the token and trusts only %s', async (_name, answer, trusted) => {
    const link = serveLink(ORIGIN, TOKEN, open);
    const proven = link.proven();
    const [socket] = FakeSocket.opened;
    expect(socket!.url).toMatch(new RegExp(`^ws://127\\.0\\.0\\.1:4100${ALIVE_PATH}\\?nonce=[0-9a-f]{64}$`));
    expect(socket!.url).not.toContain(TOKEN);
    answer(socket!);
    expect(await proven).toBe(trusted);
    expect(hostLost()).toBe(!trusted);
  });

  it('once the proven socket ends, asks again at once and says the program is gone when nothing answers', async () => {
    const link = serveLink(ORIGIN, TOKEN, open);
    const first = link.proven();
    FakeSocket.opened[0]!.say(programProof(FakeSocket.opened[0]!.nonce));
    expect(await first).toBe(true);
    expect(await link.proven()).toBe(true);
    expect(FakeSocket.opened).toHaveLength(1);

    FakeSocket.opened[0]!.close();
    expect(FakeSocket.opened).toHaveLength(2);
    FakeSocket.opened[1]!.onerror?.();
    expect(hostLost()).toBe(true);
    // While gone, a command asks again rather than trusting the old socket.
    const again = link.proven();
    expect(FakeSocket.opened).toHaveLength(3);
    FakeSocket.opened[2]!.say(programProof(FakeSocket.opened[2]!.nonce));
    expect(await again).toBe(true);
    expect(hostLost()).toBe(false);
  });
});
