import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createAnalytics, type AnalyticsSources } from './analytics';

interface Batch {
  client_id: string;
  user_id?: string;
  session_id: number;
  user_properties: Record<string, unknown>;
  device: Record<string, unknown>;
  events: { name: string; params: Record<string, unknown>; t: number }[];
}

/** What the program answers: the service's address, the build and the live-update build. */
let host: { service_base: string; ui_build: number };
const sources: AnalyticsSources = {
  build: async () => ({ os: 'linux', distribution: 'direct' }),
  uiBuild: async () => host.ui_build,
  endpoint: async (path) => (host.service_base === '' ? null : `${host.service_base}${path}`),
};
let { track, flush, identifyUser, resetAnalytics, startAnalytics } = createAnalytics(sources);
let posts: { url: string; init: RequestInit }[];
const batches = () => posts.map((post) => JSON.parse(String(post.init.body)) as Batch);
// Lets the context and the service base arrive.
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: Date.UTC(2026, 0, 5, 12) });
  localStorage.clear();
  host = { service_base: 'http://127.0.0.1:9', ui_build: 9 };
  ({ track, flush, identifyUser, resetAnalytics, startAnalytics } = createAnalytics(sources));
  posts = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      posts.push({ url, init });
      return new Response(null, { status: 200 });
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

test('26 events in one burst: 25 go at once, the 26th about 2 s later', async () => {
  for (let i = 1; i <= 26; i++) track('prompt_sent', { attachments: i });
  await settle();
  expect(batches().map((batch) => batch.events.length)).toEqual([25]);
  await vi.advanceTimersByTimeAsync(1999);
  await settle();
  expect(posts).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  await settle();
  expect(batches().map((batch) => batch.events.length)).toEqual([25, 1]);
  expect(batches()[1]?.events[0]?.params).toEqual({ attachments: 26 });
});

test('a later event does not restart the pending timer', async () => {
  track('a');
  await vi.advanceTimersByTimeAsync(1500);
  track('b');
  await vi.advanceTimersByTimeAsync(500);
  await settle();
  expect(batches().map((batch) => batch.events.map((event) => event.name))).toEqual([['a', 'b']]);
});

test('a batch is plain text with keep-alive, no credentials, cross-origin without CORS, members in order', async () => {
  track('turn_finished', { status: 'done', ok: true, late: false });
  flush();
  await settle();
  const [post] = posts;
  expect(post?.url).toBe('http://127.0.0.1:9/api/events');
  expect(post?.init).toMatchObject({ method: 'POST', keepalive: true, mode: 'no-cors', credentials: 'omit' });
  expect(post?.init.headers).toBeUndefined();
  expect(typeof post?.init.body).toBe('string');
  const [batch] = batches();
  expect(Object.keys(batch!)).toEqual(['client_id', 'session_id', 'user_properties', 'device', 'events']);
  expect(batch?.events).toEqual([{ name: 'turn_finished', params: { status: 'done', ok: 'true', late: 'false' }, t: Date.now() }]);
  expect(batch?.user_properties).toEqual({ app_version: '0.7.9', platform: 'linux', distribution: 'direct', ui_build: 9 });
  expect(Object.keys(batch!.device)).toEqual(['category', 'language', 'screen_resolution', 'operating_system']);
  expect(batch?.device).toMatchObject({ category: 'desktop', operating_system: 'Linux' });
  expect(batch?.client_id).toMatch(/^\d+\.\d+$/u);
  expect(JSON.parse(localStorage.getItem('talvo:ga-client-id')!)).toBe(batch?.client_id);
});

test('a live-update build of 0 leaves ui_build out', async () => {
  host.ui_build = 0;
  track('app_opened');
  flush();
  await settle();
  expect(batches()[0]?.user_properties).not.toHaveProperty('ui_build');
});

test('batches 29 minutes apart share a session; 31 minutes apart they do not', async () => {
  const sessionAfter = async (minutes: number) => {
    await vi.advanceTimersByTimeAsync(minutes * 60_000);
    track('prompt_sent');
    flush();
    await settle();
    return batches().at(-1)!.session_id;
  };
  const first = await sessionAfter(0);
  expect(first).toBe(Math.floor(Date.now() / 1000));
  expect(await sessionAfter(29)).toBe(first);
  const renewed = await sessionAfter(31);
  expect(renewed).not.toBe(first);
  expect(renewed).toBe(Math.floor(Date.now() / 1000));
});

test('the user id appears after sign-in, stays on the sign-out batch and is gone after it', async () => {
  const userOfNext = async (before: () => void) => {
    track('x');
    before();
    flush();
    await settle();
    return batches().at(-1)!.user_id;
  };
  expect(await userOfNext(() => undefined)).toBeUndefined();
  expect(await userOfNext(() => identifyUser('u1'))).toBe('u1');
  track('left');
  resetAnalytics();
  await settle();
  expect(batches().at(-1)).toMatchObject({ user_id: 'u1', events: [{ name: 'left' }] });
  expect(await userOfNext(() => undefined)).toBeUndefined();
});

test('hiding the page sends what was queued less than 2 s earlier', async () => {
  startAnalytics();
  track('prompt_sent');
  await vi.advanceTimersByTimeAsync(500);
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
  document.dispatchEvent(new Event('visibilitychange'));
  await settle();
  expect(posts).toHaveLength(1);
  track('files_attached');
  window.dispatchEvent(new Event('pagehide'));
  await settle();
  expect(posts).toHaveLength(2);
});

test('once the program has answered, the batch of a page being left goes out within the page-hide handler', async () => {
  startAnalytics();
  await settle();
  track('prompt_sent');
  window.dispatchEvent(new Event('pagehide'));
  // Nothing awaited: a closing tab may end the page as soon as its handlers return.
  expect(batches().map((batch) => batch.events.map((event) => event.name))).toEqual([['prompt_sent']]);
  expect(batches()[0]).toMatchObject({ user_properties: { ui_build: 9 }, device: { category: 'desktop' } });
});

test('a page left before the program answered sends its batch once it has', async () => {
  let answer: (base: string) => void = () => undefined;
  const late = createAnalytics({ ...sources, endpoint: (path) => new Promise((resolve) => (answer = (base) => resolve(`${base}${path}`))) });
  late.startAnalytics();
  late.track('app_opened');
  window.dispatchEvent(new Event('pagehide'));
  await settle();
  expect(posts).toEqual([]);
  answer('http://127.0.0.1:9');
  await settle();
  expect(posts.map((post) => post.url)).toEqual(['http://127.0.0.1:9/api/events']);
  expect(batches()[0]?.events.map((event) => event.name)).toEqual(['app_opened']);
});

test('an unusable store gives a new client id per page and a new session per batch', async () => {
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new Error('blocked');
  });
  track('a');
  flush();
  await settle();
  await vi.advanceTimersByTimeAsync(1000);
  track('b');
  flush();
  await settle();
  const [first, second] = batches();
  expect(second?.client_id).toBe(first?.client_id);
  expect(second?.session_id).toBe(first!.session_id + 1);
  vi.restoreAllMocks();
});

test('without a service base nothing is sent, and a failing request is ignored', async () => {
  host.service_base = '';
  track('a');
  flush();
  await settle();
  expect(posts).toEqual([]);
  host.service_base = 'http://127.0.0.1:9';
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => Promise.reject(new TypeError('offline'))),
  );
  expect(() => track('b')).not.toThrow();
  flush();
  await settle();
});
