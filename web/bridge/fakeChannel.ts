// A scripted stand-in for the command channel, for unit tests of the bridge modules.
import type { InvokeArgs, RawBody } from './invoke';
import { SHELL_OPERATIONS } from './shellOperations';

export interface Call {
  command: string;
  args?: InvokeArgs;
  body?: Uint8Array;
  headers?: Record<string, string>;
}

type Handler = (call: Call) => unknown;

export function fakeChannel(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  const answer = async (call: Call) => {
    calls.push(call);
    const handler = handlers[call.command];
    return handler ? handler(call) : null;
  };
  return {
    calls,
    named: (command: string) => calls.filter((c) => c.command === command),
    invoke: <T>(command: string, args?: InvokeArgs) => answer({ command, args }) as Promise<T>,
    invokeRaw: <T>(command: string, body: RawBody, headers: Record<string, string>) =>
      answer({ command, body: new Uint8Array(body instanceof Uint8Array ? body : body.slice(0)), headers }) as Promise<T>,
  };
}

/** A shell HTTP bridge that answers one response head and then the given body chunks. */
export function fakeHttpBridge(
  head: { status: number; statusText?: string; url?: string; headers?: [string, string][] },
  chunks: Uint8Array[] = [],
): Record<string, Handler> {
  const queue = [...chunks];
  return {
    [SHELL_OPERATIONS.httpOpen]: () => 41,
    [SHELL_OPERATIONS.httpSend]: () => ({
      status: head.status,
      statusText: head.statusText ?? '',
      url: head.url ?? 'https://api.example/final',
      headers: head.headers ?? [],
      rid: 42,
    }),
    [SHELL_OPERATIONS.httpReadBody]: () => queue.shift() ?? Uint8Array.of(1),
  };
}

/** Frames a reply as provider_upload answers it. */
export function framedReply(head: unknown, body: Uint8Array = new Uint8Array()): Uint8Array {
  const headBytes = new TextEncoder().encode(JSON.stringify(head));
  const out = new Uint8Array(4 + headBytes.length + body.length);
  new DataView(out.buffer).setUint32(0, headBytes.length, false);
  out.set(headBytes, 4);
  out.set(body, 4 + headBytes.length);
  return out;
}
