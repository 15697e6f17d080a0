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

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Characters of every 12-bit value, two at a time; whole groups of 3 bytes per piece, so the
// pieces' texts join without padding between them.
let pairTable: Uint16Array | null = null;
const BASE64_PIECE = 3 * 1024 * 1024;
const asciiDecoder = new TextDecoder('latin1');

function encodePiece(bytes: Uint8Array, pairs: Uint16Array): string {
  const whole = bytes.length - (bytes.length % 3);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const view = new DataView(out.buffer);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    view.setUint32(o, (pairs[n >>> 12]! << 16) | pairs[n & 0xfff]!);
    o += 4;
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole]! << 16) | (rest === 2 ? bytes[whole + 1]! << 8 : 0);
    out[o] = BASE64_ALPHABET.charCodeAt(n >>> 18);
    out[o + 1] = BASE64_ALPHABET.charCodeAt((n >>> 12) & 63);
    out[o + 2] = rest === 2 ? BASE64_ALPHABET.charCodeAt((n >>> 6) & 63) : 61;
    out[o + 3] = 61;
  }
  return asciiDecoder.decode(out);
}

/** Standard base64 of the bytes; the engine's own encoder where it has one. */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  if (!pairTable) {
    pairTable = new Uint16Array(4096);
    for (let n = 0; n < 4096; n += 1) {
      pairTable[n] = (BASE64_ALPHABET.charCodeAt(n >>> 6) << 8) | BASE64_ALPHABET.charCodeAt(n & 63);
    }
  }
  let text = '';
  for (let i = 0; i < bytes.length; i += BASE64_PIECE) text += encodePiece(bytes.subarray(i, i + BASE64_PIECE), pairTable);
  return text;
}

let valueTable: Int16Array | null = null;

/** Decodes plain standard base64 (no white space, padding optional); null for anything else. */
function decodeStrict(text: string): Uint8Array<ArrayBuffer> | null {
  if (!valueTable) {
    valueTable = new Int16Array(256).fill(-1);
    for (let i = 0; i < 64; i += 1) valueTable[BASE64_ALPHABET.charCodeAt(i)] = i;
  }
  const table = valueTable;
  let end = text.length;
  if (end > 0 && text.charCodeAt(end - 1) === 61) end -= text.charCodeAt(end - 2) === 61 ? 2 : 1;
  if ((text.length !== end && text.length % 4 !== 0) || end % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  let o = 0;
  let i = 0;
  for (; i + 4 <= end; i += 4) {
    const a = table[text.charCodeAt(i) & 255]!;
    const b = table[text.charCodeAt(i + 1) & 255]!;
    const c = table[text.charCodeAt(i + 2) & 255]!;
    const d = table[text.charCodeAt(i + 3) & 255]!;
    if ((a | b | c | d) < 0 || text.charCodeAt(i) > 255 || text.charCodeAt(i + 1) > 255 || text.charCodeAt(i + 2) > 255 || text.charCodeAt(i + 3) > 255)
      return null;
    const n = (a << 18) | (b << 12) | (c << 6) | d;
    out[o] = n >>> 16;
    out[o + 1] = (n >>> 8) & 255;
    out[o + 2] = n & 255;
    o += 3;
  }
  let n = 0;
  const left = end - i;
  for (let k = 0; k < left; k += 1) {
    const code = text.charCodeAt(i + k);
    const value = code > 255 ? -1 : table[code]!;
    if (value < 0) return null;
    n = (n << 6) | value;
  }
  if (left === 2) out[o] = n >>> 4;
  if (left === 3) {
    out[o] = n >>> 10;
    out[o + 1] = (n >>> 2) & 255;
  }
  return out;
}

type Base64Decoder = (text: string) => Uint8Array<ArrayBuffer>;

/** Decodes standard base64 as atob reads it; fails with atob's error. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as unknown as { fromBase64?: Base64Decoder }).fromBase64;
  if (typeof native === 'function') return native(text);
  const fast = decodeStrict(text);
  if (fast) return fast;
  // White space, odd padding and failures take atob's own way, with its error text.
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
