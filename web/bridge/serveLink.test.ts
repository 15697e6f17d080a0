import { createHmac } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostLost, onHostLink, setHostLost } from './hostLink';
import type { CredentialStore, ServeCredentials } from './serveCredentials';
import { ALIVE_PATH, ANSWER_WAIT_MS, PROOF_WAIT_MS, aliveProof, pageClaim, serveLink, type Trade } from './serveLink';

const LAUNCH = 'l'.repeat(43);
const TICKET = 'ab'.repeat(32);
const NEXT_TICKET = 'cd'.repeat(32);
const ORIGIN = 'http://127.0.0.1:4100';

/** A listener's side of the proof socket: what the page asked for, and what it answers. */
class FakeSocket {
  static opened: FakeSocket[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  isOpen = false;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  get nonce(): string {
    return new URL(this.url).searchParams.get('nonce') ?? '';
  }
  get page(): string {
    return new URL(this.url).searchParams.get('page') ?? '';
  }
  get claim(): string {
    return new URL(this.url).searchParams.get('claim') ?? '';
  }
  /** The listener answers the handshake. */
  accept() {
    if (this.isOpen) return;
    this.isOpen = true;
    this.onopen?.();
  }
  say(text: string) {
    this.accept();
    this.onmessage?.({ data: text } as MessageEvent);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

const open = (url: string) => new FakeSocket(url) as unknown as WebSocket;

/** The n-th socket the page opened, once it has: it opens each once its claim is worked out. */
async function socketAt(n: number): Promise<FakeSocket> {
  while (FakeSocket.opened.length <= n) await new Promise((next) => setImmediate(next));
  return FakeSocket.opened[n]!;
}
const hmac = (secret: string, text: string) => createHmac('sha256', secret).update(text).digest();
const proof = (secret: string, nonce: string) => hmac(secret, `talvo-alive 4100 ${nonce}`).toString('hex');
const claim = (secret: string, socket: FakeSocket) => hmac(secret, `talvo-page ${socket.page} ${socket.nonce}`).toString('hex');
interface Secrets {
  launch: string;
  ticket: string;
}
const message = (secrets: Secrets, nonce: string) => [proof(secrets.launch, nonce), proof(secrets.ticket, nonce)].join(' ');
/** The answer of a program holding these secrets. */
const programSays = (secrets: Secrets) => (socket: FakeSocket) => socket.say(message(secrets, socket.nonce));
const thisRun = programSays({ launch: LAUNCH, ticket: TICKET });

function store(start: Partial<ServeCredentials>): CredentialStore & { held: ServeCredentials } {
  const held: ServeCredentials = { launch: null, ticket: null, ...start };
  return {
    held,
    current: () => held,
    keepTicket: (ticket) => {
      held.ticket = ticket;
      held.launch = null;
    },
  };
}

/** The program's session answer: its ticket, for its printed token. */
const trading = (): Trade & { mock: { calls: unknown[][] } } => vi.fn(async (_origin: string, launch: string) => (launch === LAUNCH ? TICKET : null));

afterEach(() => {
  vi.useRealTimers();
  FakeSocket.opened = [];
  setHostLost(false);
});

describe('serveLink', () => {
  it('computes the keyed hash the program sends', async () => {
    const nonce = 'ab'.repeat(32);
    expect(await aliveProof(LAUNCH, '4100', nonce)).toBe(proof(LAUNCH, nonce));
    expect(await aliveProof(LAUNCH, '4101', nonce)).not.toBe(proof(LAUNCH, nonce));
    expect(await pageClaim(TICKET, 'cd'.repeat(32), nonce)).toBe(hmac(TICKET, `talvo-page ${'cd'.repeat(32)} ${nonce}`).toString('hex'));
  });

  it.each([
    ['the program', thisRun, true],
    ['a listener with wrong proofs', (socket: FakeSocket) => socket.say(Array(2).fill('f'.repeat(64)).join(' ')), false],
    ['proofs for another nonce', (socket: FakeSocket) => socket.say(message({ launch: LAUNCH, ticket: TICKET }, '00'.repeat(32))), false],
    ['another run of the program, which never saw this token', programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET }), false],
    [
      'the program, with words after its proofs',
      (socket: FakeSocket) => socket.say(`${message({ launch: LAUNCH, ticket: TICKET }, socket.nonce)} more`),
      false,
    ],
    ['a listener that closes at once', (socket: FakeSocket) => socket.close(), false],
  ])('with the printed token, asks without it and trades it only with %s', async (_name, answer, trusted) => {
    const held = store({ launch: LAUNCH });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const proven = link.proven();
    const socket = await socketAt(0);
    expect(socket.url).toMatch(new RegExp(`^ws://127\\.0\\.0\\.1:4100${ALIVE_PATH}\\?nonce=[0-9a-f]{64}&page=[0-9a-f]{64}&claim=[0-9a-f]{64}$`));
    expect(socket.url).not.toContain(LAUNCH);
    // It shows that it holds the printed token, which the program checks before it holds the socket.
    expect(socket.claim).toBe(claim(LAUNCH, socket));
    answer(socket);
    expect(await proven).toBe(trusted);
    expect(hostLost()).toBe(!trusted);
    expect(link.provenNow()).toBe(trusted);
    expect(link.page()).toBe(trusted ? socket.page : null);
    expect(trade.mock.calls).toEqual(trusted ? [[ORIGIN, LAUNCH]] : []);
    // Once traded, the page holds the ticket and lets the printed token go.
    expect(held.held).toEqual(trusted ? { launch: null, ticket: TICKET } : { launch: LAUNCH, ticket: null });
  });

  it('gives up on a listener that does not answer, or answers and stays silent; a proof in time is judged by itself alone', async () => {
    // The page's own timers; its claim is worked out in real time (socketAt waits for it).
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const heard: boolean[] = [];
    const off = onHostLink((lost) => heard.push(lost));
    // A listener that took the connection and says nothing.
    const mute = serveLink(ORIGIN, store({ launch: LAUNCH }), open, trading());
    const refused = mute.proven();
    await socketAt(0);
    await vi.advanceTimersByTimeAsync(ANSWER_WAIT_MS - 1);
    expect(FakeSocket.opened[0]!.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await refused).toBe(false);
    expect(FakeSocket.opened[0]!.closed).toBe(true);
    expect(heard).toEqual([true]);
    setHostLost(false);

    // One that answers the handshake and never sends a message.
    const silent = serveLink(ORIGIN, store({ launch: LAUNCH }), open, trading());
    const alsoRefused = silent.proven();
    await socketAt(1);
    await vi.advanceTimersByTimeAsync(ANSWER_WAIT_MS - 1);
    FakeSocket.opened[1]!.accept();
    await vi.advanceTimersByTimeAsync(PROOF_WAIT_MS - 1);
    expect(FakeSocket.opened[1]!.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await alsoRefused).toBe(false);
    setHostLost(false);
    heard.length = 0;

    // On a busy page the proof is read long after the socket opened, and the trade that checks
    // it ends later still: the page is in, and was never told that its program had gone.
    let answerTrade!: (ticket: string) => void;
    const slowTrade = vi.fn(() => new Promise<string | null>((resolve) => (answerTrade = resolve)));
    const link = serveLink(ORIGIN, store({ launch: LAUNCH }), open, slowTrade);
    const proven = link.proven();
    (await socketAt(2)).accept();
    await vi.advanceTimersByTimeAsync(PROOF_WAIT_MS - 1);
    thisRun(FakeSocket.opened[2]!);
    await vi.waitFor(() => expect(slowTrade).toHaveBeenCalled());
    await vi.advanceTimersByTimeAsync(PROOF_WAIT_MS * 3);
    answerTrade(TICKET);
    expect(await proven).toBe(true);
    expect(heard).toEqual([]);
    expect(FakeSocket.opened[2]!.closed).toBe(false);
    off();
  });

  it('believes a trade only when it matches the proof of the message it checked', async () => {
    const held = store({ launch: LAUNCH });
    // Whatever answered the trade in the program's place gives its own ticket.
    const trade = vi.fn(async () => NEXT_TICKET);
    const link = serveLink(ORIGIN, held, open, trade);
    const proven = link.proven();
    thisRun(await socketAt(0));
    expect(await proven).toBe(false);
    expect(held.held).toEqual({ launch: LAUNCH, ticket: null });
  });

  it('after a reload, sends the kept ticket only to the run that gave it, and trades nothing', async () => {
    const held = store({ ticket: TICKET });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const first = link.proven();
    // It shows the ticket it kept, not the ticket itself.
    expect((await socketAt(0)).claim).toBe(claim(TICKET, FakeSocket.opened[0]!));
    expect(FakeSocket.opened[0]!.url).not.toContain(TICKET);
    // Another run does not know this run's ticket: the page stays out.
    programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET })(FakeSocket.opened[0]!);
    expect(await first).toBe(false);
    const second = link.proven();
    thisRun(await socketAt(1));
    expect(await second).toBe(true);
    expect(trade).not.toHaveBeenCalled();
    expect(held.held).toEqual({ launch: null, ticket: TICKET });
  });

  it("hands the program's later messages on the proven socket to its listeners, and names each proven socket", async () => {
    const held = store({ launch: LAUNCH });
    const link = serveLink(ORIGIN, held, open, trading());
    const heard: string[] = [];
    const off = link.listen({ proven: (page) => heard.push(`proven ${page}`), message: (text) => heard.push(text) });
    const first = link.proven();
    const socket = await socketAt(0);
    thisRun(socket);
    expect(await first).toBe(true);
    socket.say('runs 1 a b');
    expect(heard).toEqual([`proven ${socket.page}`, 'runs 1 a b']);
    // A message ahead of the proof on a new socket is no proof.
    socket.close();
    const refused = link.proven();
    (await socketAt(1)).say('runs 2');
    expect(await refused).toBe(false);
    off();
    const again = link.proven();
    thisRun(await socketAt(2));
    expect(await again).toBe(true);
    FakeSocket.opened[2]!.say('runs 3');
    expect(heard).toEqual([`proven ${socket.page}`, 'runs 1 a b']);
    // Every socket names the same page, each with a fresh nonce.
    expect(new Set(FakeSocket.opened.map((opened) => opened.page))).toEqual(new Set([socket.page]));
    expect(new Set(FakeSocket.opened.map((opened) => opened.nonce)).size).toBe(3);
  });

  it('asked again while its socket is open (a command that reached nothing), holds one socket: the new one', async () => {
    const link = serveLink(ORIGIN, store({ ticket: TICKET }), open, trading());
    const first = link.proven();
    thisRun(await socketAt(0));
    expect(await first).toBe(true);
    setHostLost(true);
    const again = link.proven();
    thisRun(await socketAt(1));
    expect(await again).toBe(true);
    expect(FakeSocket.opened.map((socket) => socket.closed)).toEqual([true, false]);
    // The program hears the same page on the new socket, and the old one's end asks nothing more.
    expect(FakeSocket.opened[1]!.page).toBe(FakeSocket.opened[0]!.page);
    expect(link.page()).toBe(FakeSocket.opened[0]!.page);
    expect(FakeSocket.opened).toHaveLength(2);
  });

  it('once the proven socket ends, asks again at once, and only the program of this run gets back in', async () => {
    const held = store({ launch: LAUNCH });
    const trade = trading();
    const link = serveLink(ORIGIN, held, open, trade);
    const first = link.proven();
    thisRun(await socketAt(0));
    expect(await first).toBe(true);
    expect(await link.proven()).toBe(true);
    expect(FakeSocket.opened).toHaveLength(1);

    FakeSocket.opened[0]!.close();
    // While the page waits for the proof, nothing counts as proven.
    expect(link.provenNow()).toBe(false);
    expect(link.page()).toBe(null);
    (await socketAt(1)).onerror?.();
    await vi.waitFor(() => expect(hostLost()).toBe(true));
    // While gone, a command asks again rather than trusting the old socket; a later run (or a
    // stranger) knows no proof under this run's ticket.
    const later = link.proven();
    programSays({ launch: 'x'.repeat(43), ticket: NEXT_TICKET })(await socketAt(2));
    expect(await later).toBe(false);
    const again = link.proven();
    thisRun(await socketAt(3));
    expect(await again).toBe(true);
    expect(hostLost()).toBe(false);
    expect(held.held).toEqual({ launch: null, ticket: TICKET });
    expect(trade.mock.calls).toEqual([[ORIGIN, LAUNCH]]);
  });
});
