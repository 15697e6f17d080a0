// What a page served by `talvo --serve` holds to reach its program, and where it keeps each:
// - the printed token, from the address the program printed: taken out of the address at once
//   and held in memory only, so no reload sends it to whoever holds the port by then;
// - the run's ticket, which the page gets once the program has proven itself: kept in the tab's
//   session storage so a reload gets in. It dies with the run, and the port changes hands only
//   after the run, so whatever reads it there later finds nothing that opens anything.
// Each run serves at an address of its own, so nothing here is ever meant for a later run.

/** Where the tab keeps the run's ticket for reloads. */
const TICKET_KEY = 'talvo:serve-ticket';
/** Where older builds kept the printed token itself, which may open a later run of theirs. */
const OLD_TOKEN_KEY = 'talvo:serve-token';

export interface ServeCredentials {
  launch: string | null;
  ticket: string | null;
}

/** Reads and keeps a page's credentials; serveLink takes a fake one in tests. */
export interface CredentialStore {
  current(): ServeCredentials;
  /** Keeps the run's ticket; the printed token, traded for it, is let go. */
  keepTicket(ticket: string): void;
}

let held: ServeCredentials | null = null;

function tabStorage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function take(): ServeCredentials {
  const none: ServeCredentials = { launch: null, ticket: null };
  if (typeof window === 'undefined' || window.location.protocol === 'talvo:') return none;
  const url = new URL(window.location.href);
  const launch = url.searchParams.get('token');
  if (launch !== null) {
    url.searchParams.delete('token');
    const query = url.searchParams.toString();
    window.history.replaceState(window.history.state, '', `${url.pathname}${query ? `?${query}` : ''}${url.hash}`);
  }
  const storage = tabStorage();
  try {
    storage?.removeItem(OLD_TOKEN_KEY);
    // A printed address starts afresh: a ticket left by another run opens nothing.
    if (launch) storage?.removeItem(TICKET_KEY);
    return { launch: launch || null, ticket: launch ? null : (storage?.getItem(TICKET_KEY) ?? null) };
  } catch {
    return { launch: launch || null, ticket: null };
  }
}

/** The page's credentials; the first call takes the printed token out of the address. */
export function serveCredentials(): ServeCredentials {
  held ??= take();
  return held;
}

export const credentialStore: CredentialStore = {
  current: serveCredentials,
  keepTicket(ticket) {
    const credentials = serveCredentials();
    credentials.ticket = ticket;
    credentials.launch = null;
    try {
      tabStorage()?.setItem(TICKET_KEY, ticket);
    } catch {
      // A reload then needs the printed address again.
    }
  },
};

/** True when the page has anything to reach a program served to a browser with. */
export function hasServeCredential(): boolean {
  const { launch, ticket } = serveCredentials();
  return Boolean(launch || ticket);
}

/** Every secret the page holds, for cutting out of what leaves the page. */
export function serveSecrets(): string[] {
  const { launch, ticket } = serveCredentials();
  return [launch, ticket].filter((secret): secret is string => Boolean(secret));
}

/** Forgets what was read, so the next call reads the address and storage again (unit tests only). */
export function forgetServeCredentials(): void {
  held = null;
}
