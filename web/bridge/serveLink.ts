// Before a page served by `talvo --serve` sends anything secret, the program at the page's
// address proves that it holds the page's secret on that port: a keyed hash of a fresh nonce,
// sent over a WebSocket that the program keeps open while it runs. Once Talvo stops, its port
// may pass to another program, and a tab left open would otherwise hand that program its token.
//
// The program's one message holds four words: its proofs under the printed token, under the
// run's ticket and under the reconnect key, and the ticket hidden under a pad keyed by the
// reconnect key. A page checks the proof under what it holds. One that holds the reconnect key
// (an open tab, across restarts on this port) reads this run's ticket from the message; one that
// holds only the printed token or a ticket (a first load, a reload) trades it for the ticket and
// the key once the proof is in.
import { hostLost, setHostLost } from './hostLink';
import type { CredentialStore } from './serveCredentials';

export const ALIVE_PATH = '/__talvo_alive__';
/** Where a proven program gives a holder of its token or ticket the ticket and the reconnect key. */
export const SESSION_PATH = '/__talvo_session__';
/** How long a listener may take to give its proof before it counts as not the program. */
const PROOF_WAIT_MS = 10_000;

export interface ServeLink {
  /** True once the program has shown itself (asking it again when needed), false when it has not. */
  proven(): Promise<boolean>;
  /** True while the socket of a program that has shown itself is open; asks nothing. */
  provenNow(): boolean;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function keyedHash(secret: string, message: string): Promise<Uint8Array> {
  const text = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', text.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await crypto.subtle.sign('HMAC', key, text.encode(message)));
}

/** What the program answers for a nonce: HMAC-SHA-256 under the secret of "talvo-alive <port> <nonce>". */
export async function aliveProof(secret: string, port: string, nonce: string): Promise<string> {
  return hex(await keyedHash(secret, `talvo-alive ${port} ${nonce}`));
}

/** The ticket hidden in the message: its bytes XOR HMAC-SHA-256 under the key of "talvo-ticket <port> <nonce>". */
export async function revealTicket(key: string, port: string, nonce: string, hidden: string): Promise<string | null> {
  if (!/^[0-9a-f]{64}$/.test(hidden)) return null;
  const pad = await keyedHash(key, `talvo-ticket ${port} ${nonce}`);
  const bytes = Uint8Array.from({ length: 32 }, (_, i) => parseInt(hidden.slice(i * 2, i * 2 + 2), 16) ^ pad[i]!);
  return hex(bytes);
}

export interface Traded {
  ticket: string;
  key: string;
}

/** Trades the printed token or a ticket for the run's ticket and the reconnect key; null when refused. */
export type Trade = (origin: string, secret: string) => Promise<Traded | null>;

export const tradeSecret: Trade = async (origin, secret) => {
  try {
    const response = await fetch(`${origin}${SESSION_PATH}`, { headers: { 'x-talvo-token': secret }, cache: 'no-store' });
    if (!response.ok) return null;
    const body = (await response.json()) as Partial<Traded>;
    const ticket = typeof body.ticket === 'string' && /^[0-9a-f]{64}$/.test(body.ticket) ? body.ticket : null;
    const key = typeof body.key === 'string' && /^[A-Za-z0-9_-]{43}$/.test(body.key) ? body.key : null;
    return ticket && key ? { ticket, key } : null;
  } catch {
    return null;
  }
};

type OpenSocket = (url: string) => WebSocket;

export function serveLink(origin: string, store: CredentialStore, open: OpenSocket = (url) => new WebSocket(url), trade: Trade = tradeSecret): ServeLink {
  const { host, port } = new URL(origin);
  let current: WebSocket | null = null;
  let asking: Promise<boolean> | null = null;

  // Whether the message proves the program to this page, keeping what it learns when it does.
  const check = async (message: unknown, nonce: string): Promise<boolean> => {
    if (typeof message !== 'string') return false;
    const [launchProof, ticketProof, keyProof, hidden] = message.split(' ');
    const held = store.current();
    // What the page learns must match the proofs of the message it checked, so whatever
    // answers in the program's place between the message and the trade cannot slip in its own.
    const proves = async (secret: string | null, proof: string | undefined) => Boolean(secret) && proof === (await aliveProof(secret!, port, nonce));
    if (held.key) {
      if (!(await proves(held.key, keyProof))) return false;
      const ticket = await revealTicket(held.key, port, nonce, hidden ?? '');
      if (!(await proves(ticket, ticketProof))) return false;
      store.keepTicket(ticket!);
      return true;
    }
    const [secret, proof] = held.ticket ? [held.ticket, ticketProof] : [held.launch, launchProof];
    if (!(await proves(secret, proof))) return false;
    const traded = await trade(origin, secret!);
    if (!traded || !(await proves(traded.ticket, ticketProof)) || !(await proves(traded.key, keyProof))) return false;
    store.keepTicket(traded.ticket);
    store.keepKey(traded.key);
    return true;
  };

  // One question at a time; the next command after an answer asks anew.
  const ask = (): Promise<boolean> => {
    let settle!: (ok: boolean) => void;
    const answer = new Promise<boolean>((resolve) => (settle = resolve));
    asking = answer;
    const finish = (ok: boolean) => {
      if (asking === answer) asking = null;
      setHostLost(!ok);
      settle(ok);
    };
    const nonce = hex(crypto.getRandomValues(new Uint8Array(32)));
    let socket: WebSocket;
    try {
      socket = open(`ws://${host}${ALIVE_PATH}?nonce=${nonce}`);
    } catch {
      finish(false);
      return answer;
    }
    let answered = false;
    const give = (ok: boolean) => {
      if (answered) return;
      answered = true;
      window.clearTimeout(timer);
      if (ok) current = socket;
      else socket.close();
      finish(ok);
    };
    const timer = window.setTimeout(() => give(false), PROOF_WAIT_MS);
    socket.onmessage = (event: MessageEvent) => void check(event.data, nonce).then(give, () => give(false));
    socket.onerror = () => give(false);
    socket.onclose = () => {
      if (!answered) return give(false);
      if (socket !== current) return;
      // The program has ended (or let this socket go): ask at once, so a gone program shows now.
      current = null;
      void proven();
    };
    return answer;
  };

  const proven = (): Promise<boolean> => (current && !hostLost() ? Promise.resolve(true) : (asking ?? ask()));
  return { proven, provenNow: () => current !== null && !hostLost() };
}
