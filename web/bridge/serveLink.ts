// Before a page served by `talvo --serve` sends its token, the program at the page's address
// proves that it holds the same token on that port: a keyed hash of a fresh nonce, sent over a
// WebSocket that the program keeps open while it runs. Once Talvo stops, its port may pass to
// another program, and a tab left open would otherwise hand that program its token.
import { hostLost, setHostLost } from './hostLink';

export const ALIVE_PATH = '/__talvo_alive__';
/** How long a listener may take to give its proof before it counts as not the program. */
const PROOF_WAIT_MS = 10_000;

export interface ServeLink {
  /** True once the program has shown itself (asking it again when needed), false when it has not. */
  proven(): Promise<boolean>;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** What the program answers for a nonce: HMAC-SHA-256 under the token of "talvo-alive <port> <nonce>". */
export async function aliveProof(token: string, port: string, nonce: string): Promise<string> {
  const text = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', text.encode(token), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return hex(new Uint8Array(await crypto.subtle.sign('HMAC', key, text.encode(`talvo-alive ${port} ${nonce}`))));
}

type OpenSocket = (url: string) => WebSocket;

export function serveLink(origin: string, token: string, open: OpenSocket = (url) => new WebSocket(url)): ServeLink {
  const { host, port } = new URL(origin);
  let current: WebSocket | null = null;
  let asking: Promise<boolean> | null = null;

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
    const expected = aliveProof(token, port, nonce);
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
    socket.onmessage = (event: MessageEvent) => void expected.then((want) => give(event.data === want));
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
  return { proven };
}
