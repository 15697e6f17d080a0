// Host failures whose own text leaves a person with nothing to do, put as sentences they can
// act on. Every other failure text reaches the page as the host wrote it.

export const KEYRING_UNAVAILABLE =
  "Talvo can't reach this computer's keyring, where your keys and sign-in are kept. Start a keyring (log in to a desktop session, or run gnome-keyring-daemon --start --components=secrets), then try again.";
export const KEYRING_LOCKED =
  "This computer's keyring is locked, so Talvo can't read your keys or sign-in. Unlock it (for example in Passwords and Keys), then try again.";
export const DISK_FULL =
  'The disk is full, so Talvo stopped before finishing. Nothing that was already saved was lost. Free some space and try again.';

const RULES: ReadonlyArray<readonly [RegExp, string]> = [
  [/^keychain error: Couldn't access platform secure storage: /, KEYRING_UNAVAILABLE],
  [/^keychain error: Platform secure storage failure: .*\blocked\b/i, KEYRING_LOCKED],
  [/No space left on device \(os error 28\)|database or disk is full/, DISK_FULL],
];

/** The sentence the page shows for a command's failure text. */
export function hostFailureText(text: string): string {
  for (const [pattern, sentence] of RULES) if (pattern.test(text)) return sentence;
  return text;
}
