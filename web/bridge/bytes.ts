// Byte answers arrive as raw bytes, or from some paths as a JSON array of byte values.

export function asBytes(answer: unknown): Uint8Array<ArrayBuffer> {
  if (answer instanceof Uint8Array) return answer as Uint8Array<ArrayBuffer>;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) {
    return new Uint8Array(answer.buffer.slice(answer.byteOffset, answer.byteOffset + answer.byteLength) as ArrayBuffer);
  }
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('Expected bytes from the app.');
}

/** Statuses whose responses never carry a body. */
export const NULL_BODY_STATUSES: ReadonlySet<number> = new Set([101, 103, 204, 205, 304]);

export function cancelledError(): Error {
  return new Error('Request cancelled');
}

/** Settles with the promise, or fails with "Request cancelled" once the signal fires. */
export async function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined, onAbort?: () => void): Promise<T> {
  if (!signal) return promise;
  let listener = () => {};
  const aborted = new Promise<never>((_, reject) => {
    listener = () => {
      onAbort?.();
      reject(cancelledError());
    };
    if (signal.aborted) listener();
    else signal.addEventListener('abort', listener, { once: true });
  });
  try {
    return await Promise.race([promise, aborted]);
  } finally {
    signal.removeEventListener('abort', listener);
  }
}
