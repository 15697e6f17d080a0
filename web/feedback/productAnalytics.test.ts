// The product-analytics client against a capture endpoint on this machine: it gets the events,
// and nothing goes anywhere else.
import http from 'node:http';
import { gunzipSync } from 'node:zlib';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { maskRecordedAttribute, startProductAnalytics, withoutRunToken, withProductAnalytics } from './productAnalytics';

interface Captured {
  method: string;
  path: string;
  text: string;
}

let server: http.Server;
let base: string;
const captured: Captured[] = [];
/** Called with each request as it is captured. */
const arrivals = new Set<(request: Captured) => void>();

/** The first captured request (already here or still to come) that `test` accepts. */
function capturedWhere(test: (request: Captured) => boolean): Promise<Captured> {
  return new Promise((resolve) => {
    const found = captured.find(test);
    if (found) return resolve(found);
    const listener = (request: Captured) => {
      if (!test(request)) return;
      arrivals.delete(listener);
      resolve(request);
    };
    arrivals.add(listener);
  });
}

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const bytes = Buffer.concat(chunks);
      let text = bytes.toString('utf8');
      try {
        text = gunzipSync(bytes).toString('utf8');
      } catch {
        // Sent uncompressed.
      }
      const request = { method: req.method ?? '', path: req.url ?? '', text };
      captured.push(request);
      for (const listener of [...arrivals]) listener(request);
      res.writeHead(req.method === 'OPTIONS' ? 204 : 200, {
        'access-control-allow-origin': req.headers.origin ?? '*',
        'access-control-allow-credentials': 'true',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
        'content-type': 'application/json',
      });
      res.end(req.method === 'OPTIONS' ? undefined : '{}');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});

afterAll(() => {
  server?.close();
});

test('the client registers the product, captures events with their own types and sends them to the configured host only', { timeout: 120_000 }, async () => {
  const key = `phc_${'a1B2c3D4e5'.repeat(4)}abcd`;
  const requested = new Set<string>();
  const realFetch = globalThis.fetch;
  globalThis.fetch = (input, init) => {
    requested.add(new URL(String(input instanceof Request ? input.url : input)).origin);
    return realFetch(input, init);
  };
  try {
    startProductAnalytics(Promise.resolve({ app_version: '0.7.9', platform: 'linux' }), Promise.resolve({ key, apiHost: base, uiHost: base }));
    withProductAnalytics((posthog) => posthog.capture('prompt_sent', { attachments: 2, ok: true }));
    // The client sends its batch on its own timer: wait for the request itself, however long a
    // busy machine makes that timer run (the test's own time-out is the only limit).
    type CapturedEvent = { event: string; properties: Record<string, unknown> };
    const eventsOf = (request: { text: string }): CapturedEvent[] => {
      try {
        const parsed = JSON.parse(request.text) as unknown;
        return (Array.isArray(parsed) ? parsed : ((parsed as { batch?: unknown[] }).batch ?? [parsed])) as CapturedEvent[];
      } catch {
        return [];
      }
    };
    const request = await capturedWhere((request) => eventsOf(request).some((entry) => entry?.event === 'prompt_sent'));
    const event = eventsOf(request).find((entry) => entry?.event === 'prompt_sent');
    expect(event?.properties).toMatchObject({ attachments: 2, ok: true, product: 'talvo', app_version: '0.7.9', platform: 'linux', token: key });
    expect([...requested].filter((origin) => origin !== base)).toEqual([]);
    const config = await new Promise<Record<string, unknown>>((resolve) =>
      withProductAnalytics((posthog) => resolve(posthog.config as unknown as Record<string, unknown>)),
    );
    expect(config).toMatchObject({
      persistence: 'localStorage',
      person_profiles: 'identified_only',
      disable_external_dependency_loading: true,
      session_recording: { maskAllInputs: true, maskTextSelector: '*', blockSelector: expect.stringContaining('img') },
      mask_all_text: true,
      mask_all_element_attributes: true,
    });
  } finally {
    globalThis.fetch = realFetch;
  }
});

test("cuts each of the browser transport's secrets from every text of an event, and leaves other events alone", () => {
  const event = {
    event: '$pageview',
    properties: { $current_url: 'http://127.0.0.1:5/?token=s3cr3t', nested: [{ href: '/f?token=t1ck3t&x=1' }, 7, null] },
  };
  expect(withoutRunToken(event, ['s3cr3t', 't1ck3t'])).toEqual({
    event: '$pageview',
    properties: { $current_url: 'http://127.0.0.1:5/?token=', nested: [{ href: '/f?token=&x=1' }, 7, null] },
  });
  expect(withoutRunToken(event, [])).toBe(event);
});

test('recordings keep the attributes that lay the page out and empty every other one', () => {
  const link = document.createElement('link');
  const anchor = document.createElement('a');
  const cases: [string, Element | undefined, string][] = [
    ['title', undefined, ''],
    ['aria-label', undefined, ''],
    ['ARIA-LABEL', undefined, ''],
    ['aria-description', undefined, ''],
    ['aria-valuetext', undefined, ''],
    ['alt', undefined, ''],
    ['href', anchor, ''],
    ['value', undefined, ''],
    ['placeholder', undefined, ''],
    ['name', undefined, ''],
    ['data-project-id', undefined, ''],
    ['data-screen', undefined, ''],
    ['rr_dataURL', undefined, ''],
    // Attributes nobody listed (a new one, or one a library adds) are emptied too.
    ['summary', undefined, ''],
    ['x-file-name', undefined, ''],
    ['content-note', undefined, ''],
    // What replay needs to lay the page out, and the page's own stylesheet.
    ['class', undefined, 'Remove notes.txt'],
    ['id', undefined, 'Remove notes.txt'],
    ['style', undefined, 'Remove notes.txt'],
    ['aria-hidden', undefined, 'Remove notes.txt'],
    ['viewBox', undefined, 'Remove notes.txt'],
    ['rr_width', undefined, 'Remove notes.txt'],
    ['_cssText', undefined, 'Remove notes.txt'],
    ['href', link, 'Remove notes.txt'],
  ];
  for (const [name, element, kept] of cases) expect(maskRecordedAttribute(name, 'Remove notes.txt', element), name).toBe(kept);
});
