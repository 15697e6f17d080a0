// Host failures whose own text leaves a person with nothing to do, put as sentences they can
// act on. Every other failure text reaches the page as the host wrote it.

export const KEYRING_UNAVAILABLE =
  "Talvo can't reach this computer's keyring, where your keys and sign-in are kept. Start a keyring (log in to a desktop session, or run gnome-keyring-daemon --start --components=secrets), then try again.";
export const KEYRING_LOCKED =
  "This computer's keyring is locked, so Talvo can't read your keys or sign-in. Unlock it (for example in Passwords and Keys), then try again.";
export const DISK_FULL = 'The disk is full, so Talvo stopped before finishing. Nothing that was already saved was lost. Free some space and try again.';

const SENTENCES: ReadonlyMap<string, string> = new Map([
  ['keyring_unavailable', KEYRING_UNAVAILABLE],
  ['keyring_locked', KEYRING_LOCKED],
  ['disk_full', DISK_FULL],
]);

/**
 * A command the host refused. `code` is the stable name the host sent beside the text
 * ("invalid_args", "message", "http", "database", "io", "json", "keychain", "disk_full",
 * "keyring_unavailable", "keyring_locked", "not_allowed", "rejected"); null when the refusal
 * came from the transport itself.
 */
export class HostError extends Error {
  override name = 'HostError';
  readonly code: string | null;

  constructor(message: string, code: string | null) {
    super(message);
    this.code = code;
  }
}

/** The error the page raises for a command's failure: the sentence to show, and the host's code. */
export function hostFailure(text: string, code: string | null): HostError {
  return new HostError((code !== null ? SENTENCES.get(code) : undefined) ?? text, code);
}

/** The host's code for a failure, or null when it is not a host rejection. */
export function hostErrorCode(failure: unknown): string | null {
  return failure instanceof HostError ? failure.code : null;
}
