// Another local process knocking on a server of the window without its secret: many connections
// of three kinds, one after another — pipelining requests and asking again as the answers come,
// connecting and saying nothing, and asking once and then keeping the connection open without a
// word more — each connecting again whenever the server closes it.
import { connect, type Socket } from 'node:net';

export interface ConnectionFlood {
  /** Connections the server closed. */
  readonly pushedOut: number;
  /** Closes every connection and opens no more. */
  stop(): void;
}

const ASK = 'GET /flood HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
const ASKS = ASK.repeat(16);

type Knock = 'pipelining' | 'silent' | 'ask-once';
const KINDS: readonly Knock[] = ['pipelining', 'silent', 'ask-once'];

/** Keeps `connections` connections to `port` on 127.0.0.1 busy until stopped. */
export function startConnectionFlood(port: number, connections = 100): ConnectionFlood {
  let stopped = false;
  let pushedOut = 0;
  const open = new Set<Socket>();
  const knock = (kind: Knock) => {
    const socket = connect(port, '127.0.0.1');
    open.add(socket);
    socket.on('connect', () => {
      if (kind !== 'silent') socket.write(kind === 'pipelining' ? ASKS : ASK);
    });
    // Asks again once what it asked has left, so the server always has requests from it.
    socket.on('data', () => {
      if (kind === 'pipelining' && socket.writableLength === 0) socket.write(ASKS);
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      open.delete(socket);
      if (stopped) return;
      pushedOut++;
      setImmediate(() => knock(kind));
    });
  };
  for (let i = 0; i < connections; i++) knock(KINDS[i % KINDS.length]!);
  return {
    get pushedOut() {
      return pushedOut;
    },
    stop() {
      stopped = true;
      for (const socket of open) socket.destroy();
    },
  };
}
