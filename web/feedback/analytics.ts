// Usage events: queued and sent in batches to the maker's endpoint, and handed one by one to the
// product-analytics client. Views only call `track`; parameters never carry what the user typed.
import { invoke } from '../bridge/invoke';
import { APP_VERSION } from '../core/appVersion';
import { appBuild, type BuildRecord } from '../core/build';
import { readStored, writeStored } from '../core/storage';
import { startProductAnalytics, withProductAnalytics } from './productAnalytics';
import { serviceEndpoint } from './serviceBase';

export type EventParams = Record<string, string | number | boolean | null>;

interface QueuedEvent {
  name: string;
  params: Record<string, string | number | null>;
  t: number;
}

interface Context {
  user_properties: Record<string, string | number>;
  device: Record<string, string>;
}

const BATCH_SIZE = 25;
const FLUSH_DELAY_MS = 2000;
const SESSION_MS = 1800000;
const CLIENT_ID_KEY = 'talvo:ga-client-id';
const SESSION_KEY = 'talvo:ga-session';

const OPERATING_SYSTEMS: Record<string, string> = { windows: 'Windows', ios: 'iOS', android: 'Android', macos: 'macOS', linux: 'Linux' };

/** What the counting reads of the program: how this copy was built and where the maker's service is. */
export interface AnalyticsSources {
  build(): Promise<BuildRecord>;
  /** The live-update build of the page's files; 0 when there is none or it cannot be read. */
  uiBuild(): Promise<number>;
  /** The address of a path on the maker's service, or null when no service is used. */
  endpoint(path: string): Promise<string | null>;
}

async function pageUiBuild(): Promise<number> {
  try {
    const info = await invoke<{ build?: unknown }>('ota_info', {});
    return typeof info?.build === 'number' ? info.build : 0;
  } catch {
    return 0;
  }
}

const pageSources: AnalyticsSources = { build: appBuild, uiBuild: pageUiBuild, endpoint: serviceEndpoint };

async function readContext(sources: AnalyticsSources): Promise<Context> {
  const [build, ui] = await Promise.all([sources.build(), sources.uiBuild()]);
  const user_properties: Record<string, string | number> = { app_version: APP_VERSION, platform: build.os, distribution: build.distribution };
  if (ui !== 0) user_properties.ui_build = ui;
  const handheld = build.os === 'ios' || build.os === 'android';
  const device: Record<string, string> = {
    category: handheld ? (Math.min(screen.width, screen.height) >= 600 ? 'tablet' : 'mobile') : 'desktop',
    language: navigator.language,
    screen_resolution: `${screen.width}x${screen.height}`,
  };
  const system = OPERATING_SYSTEMS[build.os];
  if (system) device.operating_system = system;
  return { user_properties, device };
}

/** The session of this batch: kept while batches come less than 30 minutes apart. */
function currentSessionId(now: number): number {
  let id: number | null = null;
  try {
    const stored = JSON.parse(readStored(SESSION_KEY) ?? 'null') as { id?: unknown; last?: unknown } | null;
    if (stored && typeof stored.id === 'number' && typeof stored.last === 'number' && now - stored.last < SESSION_MS) id = stored.id;
  } catch {
    // An unreadable session starts anew.
  }
  id ??= Math.floor(now / 1000);
  writeStored(SESSION_KEY, JSON.stringify({ id, last: now }));
  return id;
}

function textBooleans(params: EventParams): QueuedEvent['params'] {
  const out: QueuedEvent['params'] = {};
  for (const [name, value] of Object.entries(params)) out[name] = typeof value === 'boolean' ? String(value) : value;
  return out;
}

export interface TrackedEvent {
  name: string;
  params: EventParams;
  time: number;
}

// Under the unit tests every tracked event is also kept here, so a view's test can read what it
// recorded; other builds keep nothing.
const trackedInTests: TrackedEvent[] = [];

/** The counting of one page, over what it reads of the program (the page's own unless given). */
export function createAnalytics(sources: AnalyticsSources = pageSources) {
  let queue: QueuedEvent[] = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let userId: string | null = null;
  let clientId: string | null = null;
  let context: Promise<Context> | null = null;
  let eventsUrl: Promise<string | null> | null = null;
  // What a batch needs of the program, once it has answered: the last batches, sent as the page is
  // left, go out within the page-hide handler itself, with nothing left to wait for.
  let knownContext: Context | null = null;
  let knownUrl: { url: string | null } | null = null;

  /** Worked out once per page; a failure gives empty members and is asked again next time. */
  async function currentContext(): Promise<Context> {
    context ??= readContext(sources);
    try {
      knownContext = await context;
      return knownContext;
    } catch {
      context = null;
      return { user_properties: {}, device: {} };
    }
  }

  /** Asked once per page; a failure is asked again next time. */
  function currentEventsUrl(): Promise<string | null> {
    eventsUrl ??= sources.endpoint('/api/events').then(
      (url) => {
        knownUrl = { url };
        return url;
      },
      (failure: unknown) => {
        eventsUrl = null;
        throw failure;
      },
    );
    return eventsUrl;
  }

  function currentClientId(): string {
    if (clientId !== null) return clientId;
    try {
      const stored: unknown = JSON.parse(readStored(CLIENT_ID_KEY) ?? 'null');
      if (typeof stored === 'string' && stored !== '') clientId = stored;
    } catch {
      // An unreadable id is made anew.
    }
    if (clientId === null) {
      clientId = `${Math.floor(Math.random() * 2147483647)}.${Math.floor(Date.now() / 1000)}`;
      writeStored(CLIENT_ID_KEY, JSON.stringify(clientId));
    }
    return clientId;
  }

  /** Sends at once when the program has answered what a batch needs, else once it has. */
  function send(events: QueuedEvent[], user: string | null): Promise<void> {
    if (knownContext !== null && knownUrl !== null) return post(knownUrl.url, knownContext, events, user);
    return Promise.all([currentContext(), currentEventsUrl()]).then(([found, url]) => post(url, found, events, user));
  }

  async function post(url: string | null, found: Context, events: QueuedEvent[], user: string | null): Promise<void> {
    if (url === null) return;
    const now = Date.now();
    const batch = {
      client_id: currentClientId(),
      ...(user !== null ? { user_id: user } : {}),
      session_id: currentSessionId(now),
      user_properties: found.user_properties,
      device: found.device,
      events,
    };
    // No content type of its own, so it goes as plain text; the reply is opaque and never read.
    await fetch(url, { method: 'POST', body: JSON.stringify(batch), keepalive: true, mode: 'no-cors', credentials: 'omit' });
  }

  /** Sends what is queued, 25 events a batch; each batch leaves the queue before anything is awaited. */
  function flush(user: string | null = userId): void {
    if (flushTimer !== null) {
      clearTimeout(flushTimer);
      flushTimer = null;
    }
    while (queue.length > 0) {
      const events = queue.slice(0, BATCH_SIZE);
      queue = queue.slice(BATCH_SIZE);
      send(events, user).catch(() => undefined);
    }
  }

  /** Records one event; never fails and never delays the caller. */
  function track(name: string, params: EventParams = {}): void {
    try {
      if (import.meta.env.MODE === 'test') trackedInTests.push({ name, params: { ...params }, time: Date.now() });
      queue.push({ name, params: textBooleans(params), t: Date.now() });
      withProductAnalytics((posthog) => posthog.capture(name, params));
      if (queue.length >= BATCH_SIZE) flush();
      else flushTimer ??= setTimeout(() => flush(), FLUSH_DELAY_MS);
    } catch {
      // Counting must never stop what the user is doing.
    }
  }

  function identifyUser(id: string): void {
    userId = id;
    withProductAnalytics((posthog) => posthog.identify(id));
  }

  /** At sign-out: what is queued still goes under the user who leaves. */
  function resetAnalytics(): void {
    flush(userId);
    userId = null;
    withProductAnalytics((posthog) => posthog.reset());
  }

  /** At page start: the product-analytics client, and a flush whenever the page is hidden. */
  function startAnalytics(): void {
    startProductAnalytics(currentContext().then((found) => found.user_properties));
    // Asked now, so a flush while the page goes away needs no answer of the host first.
    currentEventsUrl().catch(() => undefined);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flush();
    });
    window.addEventListener('pagehide', () => flush());
  }

  return { track, flush, identifyUser, resetAnalytics, startAnalytics };
}

/** The page's counting, which every view reports to. */
export const { track, flush, identifyUser, resetAnalytics, startAnalytics } = createAnalytics();

/** The events tracked under the unit tests, oldest first. */
export function trackedEvents(): readonly TrackedEvent[] {
  return trackedInTests;
}

export function clearTrackedEvents(): void {
  trackedInTests.length = 0;
}
