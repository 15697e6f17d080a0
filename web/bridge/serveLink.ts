// Before a page served by `talvo --serve` sends anything secret, the program at the page's
// address proves that it holds the page's secret on that port: a keyed hash of a fresh nonce,
// sent over a WebSocket that the program keeps open while it runs. Once Talvo stops, its port
// may pass to another program, and a tab left open would otherwise hand that program its token.
//
// The page asks with an id of its own for as long as it lives and a claim: a keyed hash of that id
// and the nonce under the secret it holds, which shows the program that a page of its run asks
// (only such a page holds a socket open) without sending the secret. The program's first message
// holds two words: its proofs under the printed token and under the run's ticket. A page checks
// the proof under what it holds; one that holds only the printed token (a first load) trades it
// for the ticket once the proof is in. Later messages on the socket are the program's news for
// the page (pageRuns.ts), which knows the page by its id across its sockets. A later run serves
// at another address, so a tab left open never gets back in: it says so (hostLink.ts).
import { hostLost, setHostLost } from './hostLink';
import type { CredentialStore } from './serveCredentials';

export const ALIVE_PATH = '/__talvo_alive__';
/** Where a proven program gives a holder of its printed token the run's ticket. */
export const SESSION_PATH = '/__talvo_session__';
/**
 * How long a listener may take to answer the proof socket before it counts as not the program
 * (one that took the connection and says nothing).
 */
export const ANSWER_WAIT_MS = 10_000;
/**
 * How long a listener that answered may keep back its first message. The program sends its proof
 * with its answer, so what passes after that is this page's own delay, which on a busy machine
 * runs to seconds; only a stranger that speaks WebSocket and stays silent waits this out. Once
 * the first message is in, the proof decides, however long checking it takes (it trades the
 * printed token, which means another request).
 */
export const PROOF_WAIT_MS = 30_000;

export interface LinkListener {
  /** A socket of the program has shown itself; `page` is the id that names this page to the program. */
  proven?(page: string): void;
  /** A message of the program on the proven socket, after its proof. */
  message?(text: string): void;
}

export interface ServeLink {
  /** True once the program has shown itself (asking it again when needed), false when it has not. */
  proven(): Promise<boolean>;
  /** True while the socket of a program that has shown itself is open; asks nothing. */
  provenNow(): boolean;
  /** The page's id while its proven socket is open, else null. */
  page(): string | null;
  /** Hears of each proven socket and of the program's messages on it; answers the unsubscribe. */
  listen(listener: LinkListener): () => void;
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

/** What shows the program that the page holds the secret: HMAC-SHA-256 under it of "talvo-page <page> <nonce>". */
export async function pageClaim(secret: string, page: string, nonce: string): Promise<string> {
  return hex(await keyedHash(secret, `talvo-page ${page} ${nonce}`));
}

/** Trades the printed token for the run's ticket; null when refused. */
export type Trade = (origin: string, launch: string) => Promise<string | null>;

export const tradeSecret: Trade = async (origin, launch) => {
  try {
    const response = await fetch(`${origin}${SESSION_PATH}`, { headers: { 'x-talvo-token': launch }, cache: 'no-store' });
    if (!response.ok) return null;
    const body = (await response.json()) as { ticket?: unknown };
    return typeof body.ticket === 'string' && /^[0-9a-f]{64}$/.test(body.ticket) ? body.ticket : null;
  } catch {
    return null;
  }
};

type OpenSocket = (url: string) => WebSocket;

export function serveLink(origin: string, store: CredentialStore, open: OpenSocket = (url) => new WebSocket(url), trade: Trade = tradeSecret): ServeLink {
  const { host, port } = new URL(origin);
  const pageId = hex(crypto.getRandomValues(new Uint8Array(32)));
  let current: WebSocket | null = null;
  let asking: Promise<boolean> | null = null;
  const listeners = new Set<LinkListener>();

  // Whether the message proves the program to this page, keeping what it learns when it does.
  const check = async (message: unknown, nonce: string): Promise<boolean> => {
    if (typeof message !== 'string') return false;
    const [launchProof, ticketProof, more] = message.split(' ');
    if (more !== undefined) return false;
    const held = store.current();
    const proves = async (secret: string | null, proof: string | undefined) => Boolean(secret) && proof === (await aliveProof(secret!, port, nonce));
    if (held.ticket) return proves(held.ticket, ticketProof);
    if (!(await proves(held.launch, launchProof))) return false;
    // The ticket learnt must match the proof of the message checked, so whatever answers in the
    // program's place between the message and the trade cannot slip in its own.
    const ticket = await trade(origin, held.launch!);
    if (!(await proves(ticket, ticketProof))) return false;
    store.keepTicket(ticket!);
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
    const held = store.current();
    const secret = held.ticket ?? held.launch;
    if (!secret) {
      finish(false);
      return answer;
    }
    void pageClaim(secret, pageId, nonce).then(
      (claim) => {
        let socket: WebSocket;
        try {
          socket = open(`ws://${host}${ALIVE_PATH}?nonce=${nonce}&page=${pageId}&claim=${claim}`);
        } catch {
          return finish(false);
        }
        hear(socket, nonce, finish);
      },
      () => finish(false),
    );
    return answer;
  };

  // Waits for the socket's proof and judges it, then passes on what the program says on it.
  const hear = (socket: WebSocket, nonce: string, finish: (ok: boolean) => void) => {
    let answered = false;
    let checking = false;
    const give = (ok: boolean) => {
      if (answered) return;
      answered = true;
      window.clearTimeout(timer);
      if (ok) {
        // A page that asked again while its socket was open (a command that reached nothing)
        // holds one socket: the new one.
        const earlier = current;
        current = socket;
        if (earlier !== socket) earlier?.close();
      } else socket.close();
      finish(ok);
      if (ok) for (const listener of [...listeners]) listener.proven?.(pageId);
    };
    let timer = window.setTimeout(() => give(false), ANSWER_WAIT_MS);
    socket.onopen = () => {
      if (answered) return;
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        if (!checking) give(false);
      }, PROOF_WAIT_MS);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (answered) {
        if (socket === current && typeof event.data === 'string') for (const listener of [...listeners]) listener.message?.(event.data);
        return;
      }
      // The first message is the proof; nothing said before it is checked counts.
      if (checking) return give(false);
      checking = true;
      void check(event.data, nonce).then(give, () => give(false));
    };
    socket.onerror = () => give(false);
    socket.onclose = () => {
      if (!answered) return give(false);
      if (socket !== current) return;
      // The program has ended (or let this socket go): ask at once, so a gone program shows now.
      current = null;
      void proven();
    };
  };

  const proven = (): Promise<boolean> => (current && !hostLost() ? Promise.resolve(true) : (asking ?? ask()));
  return {
    proven,
    provenNow: () => current !== null && !hostLost(),
    page: () => (current !== null && !hostLost() ? pageId : null),
    listen(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
