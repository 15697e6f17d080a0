// The runs every live page of this program carries out. A program served to a browser may have
// several tabs open on it: each tells the program which runs it carries out now and hears those
// of every live tab, so that a run another tab carries out reads as running here and its end is
// seen (core/runsHere.ts). The program knows a tab by the id it names with its open proof socket
// (serveLink.ts) and forgets its runs when the tab closes that socket: a tab that was closed,
// reloaded or crashed carries out nothing any more. A socket the program let go leaves the tab's
// runs standing while the tab proves itself again on a new one, and says them again. The desktop
// window is one page: there is nothing to share.
import { servedLink } from './invoke';
import { credentialStore } from './serveCredentials';
import type { ServeLink } from './serveLink';

export const RUNS_PATH = '/__talvo_runs__';
/** As many runs as the program takes from one page at once. */
const MOST_RUNS = 256;

export interface LiveRuns {
  /** Grows with every change the program makes known. */
  version: number;
  runs: ReadonlySet<string>;
}

/**
 * Tells the program this page's runs (and, with `news`, that it stored something of them the
 * others should read); answers those of every live page, or null when it did not take them.
 */
export type PostRuns = (page: string, runs: readonly string[], news: boolean) => Promise<LiveRuns | null>;

export interface PageRuns {
  /** This page carries out these runs now; `news`: it stored something of them that the other pages should read. */
  declare(runs: readonly string[], news?: boolean): void;
  /** The runs every live page carries out, this one's included, as last heard. */
  current(): ReadonlySet<string>;
  /** Settles once the runs of the live pages are known (at once where there is nothing to share). */
  known(): Promise<void>;
  /** Calls the listener with each change; answers the unsubscribe. */
  onChange(listener: (runs: ReadonlySet<string>) => void): () => void;
}

const postRunsOver =
  (origin: string): PostRuns =>
  async (page, runs, news) => {
    const ticket = credentialStore.current().ticket;
    if (!ticket) return null;
    try {
      const response = await fetch(`${origin}${RUNS_PATH}`, {
        method: 'POST',
        headers: { 'x-talvo-token': ticket, 'content-type': 'application/json' },
        body: JSON.stringify({ page, runs, news }),
        cache: 'no-store',
      });
      if (!response.ok) return null;
      const body = (await response.json()) as { version?: unknown; runs?: unknown };
      if (typeof body.version !== 'number' || !Array.isArray(body.runs)) return null;
      return { version: body.version, runs: new Set(body.runs.filter((run): run is string => typeof run === 'string')) };
    } catch {
      return null;
    }
  };

/** The program's news of the runs, "runs <version> <id>…"; null for any other message. */
export function readRunsMessage(text: string): LiveRuns | null {
  const [kind, version, ...runs] = text.split(' ');
  if (kind !== 'runs' || version === undefined || !/^\d+$/.test(version)) return null;
  return { version: Number(version), runs: new Set(runs.filter(Boolean)) };
}

const NO_RUNS: ReadonlySet<string> = new Set();

/** Nothing to share: the desktop window, or a page that reaches no program. */
const alone: PageRuns = {
  declare: () => undefined,
  current: () => NO_RUNS,
  known: () => Promise.resolve(),
  onChange: () => () => undefined,
};

export function linkedPageRuns(link: ServeLink, post: PostRuns): PageRuns {
  let own: string[] = [];
  let news = false;
  let heard: LiveRuns = { version: -1, runs: NO_RUNS };
  let sending = false;
  let due = false;
  let settle!: () => void;
  const first = new Promise<void>((resolve) => (settle = resolve));
  const listeners = new Set<(runs: ReadonlySet<string>) => void>();

  const take = (news: LiveRuns | null) => {
    // Answers and messages may cross: only a later version counts.
    if (!news || news.version <= heard.version) return;
    heard = news;
    settle();
    for (const listener of [...listeners]) listener(heard.runs);
  };

  // One telling at a time; what changed meanwhile is told once it is back.
  const tell = () => {
    due = true;
    if (sending) return;
    const page = link.page();
    // Without a proven socket there is no page to name: the next proof tells the program.
    if (page === null) {
      void link.proven();
      return;
    }
    sending = true;
    due = false;
    const telling = news;
    news = false;
    void post(page, own.slice(0, MOST_RUNS), telling)
      .then((answer) => {
        // Not taken (the socket ended meanwhile): the news goes with the next telling.
        if (!answer) news ||= telling;
        take(answer);
      })
      .finally(() => {
        sending = false;
        if (due) tell();
      });
  };

  link.listen({
    proven: () => tell(),
    message: (text) => take(readRunsMessage(text)),
  });

  return {
    declare(runs, stored = false) {
      own = [...runs];
      news ||= stored;
      tell();
    },
    current: () => heard.runs,
    known: () => first,
    onChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

let shared: PageRuns | null = null;

/** This page's share of the runs of the live pages. */
export function pageRuns(): PageRuns {
  if (shared) return shared;
  const link = typeof window === 'undefined' ? null : servedLink();
  shared = link ? linkedPageRuns(link, postRunsOver(window.location.origin)) : alone;
  return shared;
}

/** Replaces the shared one; null looks at the page again on the next call (unit tests only). */
export function setPageRuns(next: PageRuns | null): void {
  shared = next;
}
