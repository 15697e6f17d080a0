import { createHmac } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostLost, setHostLost } from './hostLink';
import type { CredentialStore, ServeCredentials } from './serveCredentials';
import { ALIVE_PATH, aliveProof, revealTicket, serveLink, type Trade } from './serveLink';

const LAUNCH = 'l'.repeat(43);
const TICKET = 'ab'.repeat(32);
const NEXT_TICKET = 'cd'.repeat(32);
const KEY = 'k'.repeat(43);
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
const hmac = (secret: string, text: string) => createHmac('sha256', secret).update(text).digest();
const proof = (secret: string, nonce: string) => hmac(secret, `talvo-alive 4100 ${nonce}`).toString('hex');
const hidden = (ticket: string, key: string, nonce: string) => {
  const pad = hmac(key, `talvo-ticket 4100 ${nonce}`);
  return Buffer.from(Buffer.from(ticket, 'hex').map((byte, i) => byte ^ pad[i]!)).toString('hex');
};
interface Secrets {
  launch: string;
  ticket: string;
  key: string;
}
const message = (secrets: Secrets, nonce: string) =>
  [proof(secrets.launch, nonce), proof(secrets.ticket, nonce), proof(secrets.key, nonce), hidden(secrets.ticket, secrets.key, nonce)].join(' ');
/** The answer of a program holding these secrets. */
const programSays = (secrets: Secrets) => (socket: FakeSocket) => socket.say(message(secrets, socket.nonce));
const thisRun = programSays({ launch: LAUNCH, ticket: TICKET, key: KEY });

function store(start: Partial<ServeCredentials>): CredentialStore & { held: ServeCredentials } {
  const held: ServeCredentials = { launch: null, ticket: null, key: null, ...start };
  return {
    held,
    current: () => held,
    keepTicket: (ticket) => void (held.ticket = ticket),
    keepKey: (key) => {
      held.key = key;
      held.launch = null;
    },
  };
}

/** The program's session answer, for the secrets it gives out. */
const trading = (): Trade & { mock: { calls: unknown[][] } } =>
  vi.fn(async (_origin: string, secret: string) => (secret === LAUNCH || secret === TICKET ? { ticket: TICKET, key: KEY } : null));

afterEach(() => {
  FakeSocket.opened = [];
  setHostLost(false);
});

describe('serveLink', () => {
  it('computes the keyed hash the program sends and reads the ticket it hides', async () => {
    const nonce = 'ab'.repeat(32);
    expect(await aliveProof(LAUNCH, '4100', nonce)).toBe(proof(LAUNCH, nonce));
    expect(await revealTicket(KEY, '4100', nonce, hidden(TICKET, KEY, nonce))).toBe(TICKET);
    expect(await revealTicket(KEY, '4100', 'cd'.repeat(32), hidden(TICKET, KEY, nonce))).not.toBe(TICKET);
  });

  it.each([
    ['the program', thisRun, true],
    ['a listener with wrong proofs', (socket: FakeSocket) => socket.say(Array(4).fill('f'.repeat(64)).join(' ')), false],
    ['proofs for another nonce', (socket: FakeSocket) => socket.say(message({ launch: LAUNCH, ticket: TICKET, key: KEY }, '00'.repeat(32))), false],
    ['another run of the program, which never saw this token', programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET, key: 'y'.repeat(43) }), false],
    ['a listener that closes at once', (socket: FakeSocket) => socket.close(), false],
  ])('with the printed token, asks without it and trades it only with %s', async (_name, answer, trusted) => {
    const held = store({ launch: LAUNCH });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const proven = link.proven();
    const [socket] = FakeSocket.opened;
    expect(socket!.url).toMatch(new RegExp(`^ws://127\\.0\\.0\\.1:4100${ALIVE_PATH}\\?nonce=[0-9a-f]{64}$`));
    expect(socket!.url).not.toContain(LAUNCH);
    answer(socket!);
    expect(await proven).toBe(trusted);
    expect(hostLost()).toBe(!trusted);
    expect(link.provenNow()).toBe(trusted);
    expect(trade.mock.calls).toEqual(trusted ? [[ORIGIN, LAUNCH]] : []);
    // Once traded, the page holds the ticket and the key, and lets the printed token go.
    expect(held.held).toEqual(trusted ? { launch: null, ticket: TICKET, key: KEY } : { launch: LAUNCH, ticket: null, key: null });
  });

  it('believes a trade only when it matches the proofs of the message it checked', async () => {
    const held = store({ launch: LAUNCH });
    // Whatever answered the trade in the program's place gives its own ticket and key.
    const trade = vi.fn(async () => ({ ticket: NEXT_TICKET, key: 'z'.repeat(43) }));
    const link = serveLink(ORIGIN, held, open, trade);
    const proven = link.proven();
    thisRun(FakeSocket.opened[0]!);
    expect(await proven).toBe(false);
    expect(held.held).toEqual({ launch: LAUNCH, ticket: null, key: null });
  });

  it('after a reload, trades the kept ticket only with the run that gave it', async () => {
    const held = store({ ticket: TICKET });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const first = link.proven();
    // A later run on the port does not know this run's ticket: the page stays out.
    programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET, key: KEY })(FakeSocket.opened[0]!);
    expect(await first).toBe(false);
    expect(trade).not.toHaveBeenCalled();
    const second = link.proven();
    thisRun(FakeSocket.opened[1]!);
    expect(await second).toBe(true);
    expect(trade.mock.calls).toEqual([[ORIGIN, TICKET]]);
    expect(held.held).toEqual({ launch: null, ticket: TICKET, key: KEY });
  });

  it('once the proven socket ends, asks again at once, and an open tab learns the next run ticket from the program that knows its key', async () => {
    const held = store({ launch: LAUNCH });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const first = link.proven();
    thisRun(FakeSocket.opened[0]!);
    expect(await first).toBe(true);
    expect(await link.proven()).toBe(true);
    expect(FakeSocket.opened).toHaveLength(1);

    FakeSocket.opened[0]!.close();
    expect(FakeSocket.opened).toHaveLength(2);
    // While the page waits for the proof, nothing counts as proven.
    expect(link.provenNow()).toBe(false);
    FakeSocket.opened[1]!.onerror?.();
    expect(hostLost()).toBe(true);
    // While gone, a command asks again rather than trusting the old socket; a stranger that
    // knows the old ticket but not the key is not believed.
    const stranger = link.proven();
    programSays({ launch: LAUNCH, ticket: TICKET, key: 'z'.repeat(43) })(FakeSocket.opened[2]!);
    expect(await stranger).toBe(false);
    const again = link.proven();
    programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET, key: KEY })(FakeSocket.opened[3]!);
    expect(await again).toBe(true);
    expect(hostLost()).toBe(false);
    expect(held.held).toEqual({ launch: null, ticket: NEXT_TICKET, key: KEY });
    // The key is never sent: the one trade was the first load's.
    expect(trade.mock.calls).toEqual([[ORIGIN, LAUNCH]]);
  });
});
