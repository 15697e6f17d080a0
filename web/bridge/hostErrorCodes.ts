// The stable names the host sends beside a refused command's text, so the page can act on what
// failed without reading the wording. The native sources are the authority: a test reads their
// codes and holds this list to exactly those.

export const HOST_ERROR_CODES = [
  // A sentence for the person ("message" unless the sentence names its own code).
  'message',
  'unknown_provider',
  // A failure kept whole, named by its kind or by what the person can do about it.
  'http',
  'database',
  'io',
  'json',
  'keychain',
  'disk_full',
  'written_by_newer_version',
  'keyring_unavailable',
  'keyring_locked',
  // Refusals of the command path itself.
  'rejected',
  'invalid_args',
  'no_state',
  'not_allowed',
] as const;

export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];
