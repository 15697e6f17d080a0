// Large provider requests leave the web view through the native `provider_upload` command:
// the body as raw bytes, the request described in the x-talvo-request header, and the reply
// framed as a 4-byte big-endian head length, a JSON head and the body.
import { asBytes, cancelledError, NULL_BODY_STATUSES, untilAborted } from './bytes';
import { mergedHeaderPairs } from './httpBridge';
import type { RawBody } from './invoke';

/** Bodies above this size take the upload command instead of the HTTP bridge. */
export const BRIDGE_BODY_LIMIT = 262144;

export type InvokeRawFn = <T = unknown>(command: string, body: RawBody, headers: Record<string, string>) => Promise<T>;

export interface UploadReplyHead {
  status: number;
  headers: [string, string][];
}

/** Text in UTF-16 units, blobs and buffers in bytes, forms by their entries; streams count 0. */
export function requestBodySize(body: BodyInit | null | undefined): number {
  if (body == null) return 0;
  if (typeof body === 'string') return body.length;
  if (body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer) return body.byteLength;
  if (ArrayBuffer.isView(body)) return body.byteLength;
  if (body instanceof URLSearchParams) return body.toString().length;
  if (body instanceof FormData) {
    let size = 0;
    for (const [, value] of body) size += typeof value === 'string' ? value.length : value.size;
    return size;
  }
  return 0;
}

export function parseUploadReply(answer: unknown): { head: UploadReplyHead; body: Uint8Array<ArrayBuffer> } {
  const bytes = asBytes(answer);
  if (bytes.length < 4) throw new SyntaxError('The upload reply is too short.');
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, false);
  if (4 + length > bytes.length) throw new SyntaxError('The upload reply head is longer than the reply.');
  const head = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length))) as UploadReplyHead;
  return { head, body: bytes.slice(4 + length) };
}

export async function providerUpload(invokeRaw: InvokeRawFn, url: string, init: RequestInit, headers: Headers): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw cancelledError();
  const method = init.method ? init.method.toUpperCase() : 'POST';
  const request = new Request(url, { method, headers, body: init.body ?? null });
  const body = await request.arrayBuffer();
  const head = JSON.stringify({ url, method, headers: mergedHeaderPairs(headers, request) });

  const reply = invokeRaw('provider_upload', body, { 'x-talvo-request': encodeURIComponent(head) });
  // After an abort the native upload runs on to its end and its reply is dropped.
  reply.catch(() => undefined);
  const answer = await untilAborted(reply, signal);

  const { head: replyHead, body: replyBody } = parseUploadReply(answer);
  const status = replyHead.status;
  return new Response(NULL_BODY_STATUSES.has(status) ? null : replyBody, {
    status,
    headers: replyHead.headers,
  });
}
