// Hidden media elements that read a stored video's frames or a sound's length, one at a time.
// Every media element the web view loads is a decoding pipeline of its own, with its threads and
// buffers: opened side by side for each result, they piled up in the web process (hundreds of
// threads, a gigabyte), and one let go in the middle of a seek tears down a pipeline that is still
// busy. So reads wait their turn, and an element is let go only once its seek has settled.
// A file of a format the player has no decoder for is never opened (see undecodedMedia).
import { blobCannotDecode, cannotDecode, UndecodedMedia } from './undecodedMedia';

export type ReadKind = 'video' | 'audio';

export interface MediaReading<E extends HTMLMediaElement> {
  element: E;
  /** Lets the element go once its seek settled; the next read starts after that. Idempotent. */
  close: () => void;
}

/** The longest a release waits for a pending seek before it lets the element go all the same. */
const SETTLE_LIMIT_MS = 10_000;

let turn: Promise<void> = Promise.resolve();

/** Waits for one of `events` (or an error) on `element`; answers which came, or 'limit'. */
export function mediaEvent(element: HTMLMediaElement, events: readonly string[], limitMs: number): Promise<string> {
  return new Promise((resolve) => {
    const names = [...events, 'error'];
    const done = (name: string) => {
      for (const event of names) element.removeEventListener(event, listeners.get(event)!);
      clearTimeout(timer);
      resolve(name);
    };
    const listeners = new Map(names.map((name) => [name, () => done(name)] as const));
    for (const [name, listener] of listeners) element.addEventListener(name, listener);
    const timer = setTimeout(() => done('limit'), limitMs);
  });
}

/** Pauses `element` and lets a pending seek finish, so that its pipeline can be let go safely. */
async function settleMedia(element: HTMLMediaElement): Promise<void> {
  element.pause();
  if (element.seeking) await mediaEvent(element, ['seeked', 'emptied'], SETTLE_LIMIT_MS);
}

/** Stops `element` and drops its pipeline once it settled. */
export async function releaseMedia(element: HTMLMediaElement): Promise<void> {
  await settleMedia(element);
  element.removeAttribute('src');
  element.load();
}

/** Waits for the turn to read; resolves with the function that hands the turn on. */
function nextTurn(signal?: AbortSignal): Promise<() => void> {
  const before = turn;
  let pass!: () => void;
  turn = new Promise((resolve) => (pass = resolve));
  if (!signal) return before.then(() => pass);
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      // The turn is still handed on in order, once the one before ends.
      void before.then(pass);
      reject(new DOMException('The operation was aborted.', 'AbortError'));
    };
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    void before.then(() => {
      if (signal.aborted) return;
      signal.removeEventListener('abort', onAbort);
      resolve(pass);
    });
  });
}

/** Where a reading loads from, and what gives it back after. */
export interface ReadSource {
  address: string;
  done: () => void;
  /** The file's name or stored place, by which a format the player cannot decode is refused. */
  name?: string;
  /** Read with CORS, so that its frames may be drawn on a canvas (an address of another origin). */
  crossOrigin?: boolean;
}

/**
 * A hidden, muted element of `kind` loading `source` (a blob, or a source taken only once the
 * turn came), once every earlier reading was closed. The caller waits for the events it needs
 * and closes the reading when done, whatever happened.
 */
export async function openReading<K extends ReadKind>(
  kind: K,
  source: Blob | (() => Promise<ReadSource>),
  preload: 'auto' | 'metadata',
  signal?: AbortSignal,
): Promise<MediaReading<HTMLElementTagNameMap[K]>> {
  if (source instanceof Blob && (await blobCannotDecode(source))) throw new UndecodedMedia();
  const pass = await nextTurn(signal);
  let taken: ReadSource;
  try {
    if (source instanceof Blob) {
      const address = URL.createObjectURL(source);
      taken = { address, done: () => URL.revokeObjectURL(address) };
    } else {
      taken = await source();
      if (cannotDecode(taken.name, undefined)) {
        taken.done();
        throw new UndecodedMedia();
      }
    }
  } catch (failure) {
    pass();
    throw failure;
  }
  const element = document.createElement(kind) as HTMLElementTagNameMap[K];
  element.muted = true;
  if (element instanceof HTMLVideoElement) element.playsInline = true;
  element.preload = preload;
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    void releaseMedia(element)
      .catch(() => undefined)
      .finally(() => {
        taken.done();
        pass();
      });
  };
  if (taken.crossOrigin) element.crossOrigin = 'anonymous';
  element.src = taken.address;
  return { element, close };
}
