// The page's client of the shell's HTTP bridge: requests leave the web view through native
// code, which holds the provider allow-list.
import { asBytes, cancelledError, NULL_BODY_STATUSES, untilAborted } from './bytes';
import type { InvokeArgs } from './invoke';
import { SHELL_OPERATIONS as OPS } from './shellOperations';

export type InvokeFn = <T = unknown>(command: string, args?: InvokeArgs) => Promise<T>;

interface BridgeHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** The headers of init plus every header the platform adds for the body (a multipart boundary). */
export function mergedHeaderPairs(given: Headers, request: Request): [string, string][] {
  const merged = new Headers(given);
  request.headers.forEach((value, name) => {
    if (!merged.has(name)) merged.set(name, value);
  });
  return [...merged];
}

export async function bridgeFetch(invoke: InvokeFn, url: string, init: RequestInit): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw cancelledError();

  const request = new Request(url, init);
  const buffer = init.body == null ? null : await request.arrayBuffer();
  const data = buffer && buffer.byteLength > 0 ? Array.from(new Uint8Array(buffer)) : null;
  const headers = mergedHeaderPairs(new Headers(init.headers), request);
  if (signal?.aborted) throw cancelledError();

  const rid = await invoke<number>(OPS.httpOpen, {
    clientConfig: { method: request.method, url: request.url, headers, data },
  });
  const cancelRequest = () => void invoke(OPS.httpCancel, { rid }).catch(() => undefined);
  if (signal?.aborted) {
    cancelRequest();
    throw cancelledError();
  }

  const head = await untilAborted(invoke<BridgeHead>(OPS.httpSend, { rid }), signal, cancelRequest);

  const body = NULL_BODY_STATUSES.has(head.status) ? null : bodyStream(invoke, head.rid, signal);
  const response = new Response(body, { status: head.status, statusText: head.statusText, headers: head.headers });
  pinUrlAndHeaders(response, head);
  return response;
}

function bodyStream(invoke: InvokeFn, rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let cancelled = false;
  const cancelBody = () => {
    if (cancelled) return;
    cancelled = true;
    void invoke(OPS.httpCancelBody, { rid }).catch(() => undefined);
  };
  let onAbort: (() => void) | undefined;
  const stopListening = () => {
    if (onAbort) signal?.removeEventListener('abort', onAbort);
  };
  return new ReadableStream<Uint8Array>({
    start(controller) {
      if (!signal) return;
      onAbort = () => {
        controller.error(cancelledError());
        cancelBody();
      };
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    },
    async pull(controller) {
      let chunk: Uint8Array;
      try {
        chunk = asBytes(await invoke(OPS.httpReadBody, { rid }));
      } catch (failure) {
        stopListening();
        controller.error(failure);
        cancelBody();
        return;
      }
      if (signal?.aborted) return;
      const flag = chunk[chunk.length - 1];
      if (flag === 1 || chunk.length === 0) {
        stopListening();
        controller.close();
        return;
      }
      controller.enqueue(chunk.subarray(0, chunk.length - 1));
    },
    cancel() {
      stopListening();
      cancelBody();
    },
  });
}

// The response stands for the bridge's answer: its URL and headers are the bridge head's,
// on clones as well.
function pinUrlAndHeaders(response: Response, head: BridgeHead): void {
  const headers = new Headers(head.headers);
  Object.defineProperty(response, 'url', { value: head.url });
  Object.defineProperty(response, 'headers', { value: headers });
  const clone = response.clone.bind(response);
  Object.defineProperty(response, 'clone', {
    value: () => {
      const copy = clone();
      pinUrlAndHeaders(copy, head);
      return copy;
    },
  });
}
