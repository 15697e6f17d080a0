// How the served bundle is cached by a real browser: a second start of the page (the browser
// restarted on the same profile) runs a media tool without fetching the FFmpeg core again, and the
// bundle's content-hashed files come from the browser's cache.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { chromium, type BrowserContext, type Request } from 'playwright-core';
import { chromiumOptions, ROOT, withGenerousWaits } from './harness';
import { bridgeScript } from './scriptedWindow';
import { useTalvoSession } from './session';

const session = useTalvoSession();
const profile = mkdtempSync(join(tmpdir(), 'talvo-profile-'));
afterAll(() => rmSync(profile, { recursive: true, force: true }));

type Fetched = { url: string; bytes: number; status: number };
type Start = { fetched: Fetched[]; readyMs: number; duration: number };

// One start of the browser on the kept profile: opens the app, runs a probe (which loads the
// editor) and answers what went over the network, with the bytes of each answer's body as sent.
async function startAndProbe(): Promise<Start> {
  // No request routing here: a routed page bypasses the browser's HTTP cache.
  const context: BrowserContext = withGenerousWaits(await chromium.launchPersistentContext(profile, chromiumOptions()));
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const finished: Promise<Fetched>[] = [];
    const measure = async (r: Request): Promise<Fetched> => {
      const response = await r.response();
      return { url: r.url(), bytes: (await r.sizes()).responseBodySize, status: response?.status() ?? 0 };
    };
    page.on('requestfinished', (r) => finished.push(measure(r)));
    await page.goto(session.server.url);
    await page.waitForLoadState('networkidle');
    // Run as the test's own script: the page's policy allows no inline script, and a routed
    // script would turn the cache off.
    await page.evaluate(await bridgeScript());
    await page.waitForFunction(() => '__talvoTestBridge' in window);
    const clip = readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'clip.mp4')).toString('base64');
    const probed = await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const started = performance.now();
      const info = await window.__talvoTestBridge.tools.probeMedia({ name: 'in0.mp4', blob: new Blob([bytes], { type: 'video/mp4' }) });
      return { readyMs: performance.now() - started, duration: Math.round(info.duration) };
    }, clip);
    await page.waitForLoadState('networkidle');
    return { fetched: (await Promise.all(finished)).filter((f) => f.url.startsWith(session.server.origin)), ...probed };
  } finally {
    await context.close();
  }
}

const core = (f: Fetched) => /\/ffmpeg\/ffmpeg-core[^/]*\.(js|wasm)(\?|$)/.test(f.url);
const total = (list: Fetched[]) => list.reduce((sum, f) => sum + f.bytes, 0);

test('a second start of the page runs a media tool without fetching the FFmpeg core', { timeout: 300_000 }, async () => {
  const first = await startAndProbe();
  const second = await startAndProbe();
  console.log(
    [
      `first start:  ${total(first.fetched)} bytes in ${first.fetched.length} answers, core ${total(first.fetched.filter(core))} bytes, probe ready in ${Math.round(first.readyMs)} ms`,
      `second start: ${total(second.fetched)} bytes in ${second.fetched.length} answers, core ${total(second.fetched.filter(core))} bytes, probe ready in ${Math.round(second.readyMs)} ms`,
    ].join('\n'),
  );
  expect(second.duration).toBe(first.duration);
  expect(first.duration).toBeGreaterThan(0);
  // The first start fetched the core (so its requests are seen here), compressed.
  const firstCore = first.fetched.filter(core);
  expect(
    firstCore.map((f) =>
      f.url
        .split('/')
        .pop()!
        .replace(/-[0-9a-f]{16}\./, '-H.'),
    ),
  ).toEqual(expect.arrayContaining(['ffmpeg-core-H.js', 'ffmpeg-core-H.wasm']));
  expect(total(firstCore)).toBeLessThan(16 * 1024 * 1024);
  expect(second.fetched.filter(core)).toEqual([]);
  // The page's scripts and styles carry their content hash: the second start reads them from the
  // browser's cache, while the page itself is fetched again.
  const hashed = second.fetched.filter((f) => new URL(f.url).pathname.startsWith('/assets/'));
  expect(hashed.filter((f) => f.bytes > 0)).toEqual([]);
  expect(second.fetched.find((f) => new URL(f.url).pathname === '/')?.bytes).toBeGreaterThan(0);
});
