// Host failures whose own text leaves a person with nothing to do, put as sentences they can
// act on. Every other failure text reaches the page as the host wrote it.
import type { HostErrorCode } from './hostErrorCodes';

export const KEYRING_UNAVAILABLE =
  "Talvo can't reach this computer's keyring, where your keys and sign-in are kept. Start a keyring (log in to a desktop session, or run gnome-keyring-daemon --start --components=secrets), then try again.";
export const KEYRING_LOCKED =
  "This computer's keyring is locked, so Talvo can't read your keys or sign-in. Unlock it (for example in Passwords and Keys), then try again.";
export const DISK_FULL = 'The disk is full, so Talvo stopped before finishing. Nothing that was already saved was lost. Free some space and try again.';

const SENTENCES: ReadonlyMap<HostErrorCode, string> = new Map<HostErrorCode, string>([
  ['keyring_unavailable', KEYRING_UNAVAILABLE],
  ['keyring_locked', KEYRING_LOCKED],
  ['disk_full', DISK_FULL],
]);

/** A command the host refused: the stable code it sent beside the text, null when the refusal came from the transport itself. */
export class HostError extends Error {
  override name = 'HostError';
  readonly code: HostErrorCode | null;

  constructor(message: string, code: HostErrorCode | null) {
    super(message);
    this.code = code;
  }
}

/** The error the page raises for a command's failure: the sentence to show, and the host's code. */
export function hostFailure(text: string, header: string | null): HostError {
  // The host sends only the listed codes (the list is held to the native sources).
  const code = header as HostErrorCode | null;
  return new HostError((code !== null ? SENTENCES.get(code) : undefined) ?? text, code);
}

/** The host's code for a failure, or null when it is not a host rejection. */
export function hostErrorCode(failure: unknown): HostErrorCode | null {
  return failure instanceof HostError ? failure.code : null;
}
