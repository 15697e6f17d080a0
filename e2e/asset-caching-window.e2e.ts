// The desktop window's web view keeps no cache for the app's own scheme: the page keeps the
// FFmpeg core itself, so a second start of the page (here a reload) loads the editor without
// reading the core from the scheme again. Needs the test-seams build and a display.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ROOT } from './harness';
import { bridgeScript, runInWindow, windowUnavailable } from './scriptedWindow';

type StartReport = { start: number; core: string[]; kept: string[]; readyMs: number; duration: number };

test('a second start of the window page loads the editor without reading the core from the app', { timeout: 240_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const clip = readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'clip.mp4')).toString('base64');
  const bridge = await bridgeScript();
  const stored = await runInWindow({
    // Runs after every load: the first start probes a clip and reloads; the second probes again
    // and stores what both starts read of the core from the app's scheme.
    script: () => `(async () => {
  ${bridge}
  const t = window.__talvoTestBridge;
  try {
    const reports = JSON.parse(sessionStorage.getItem('reports') || '[]');
    const bytes = Uint8Array.from(atob(${JSON.stringify(clip)}), (c) => c.charCodeAt(0));
    // The web view lists no timings for its own scheme: the page's reads are noted here.
    const read = [];
    const fetchOfPage = window.fetch;
    window.fetch = (input, init) => { read.push(String(input instanceof Request ? input.url : input)); return fetchOfPage(input, init); };
    const started = performance.now();
    const info = await t.tools.probeMedia({ name: 'in0.mp4', blob: new Blob([bytes], { type: 'video/mp4' }) });
    const readyMs = Math.round(performance.now() - started);
    window.fetch = fetchOfPage;
    const kept = await new Promise((resolve, reject) => {
      const open = indexedDB.open('talvo-ffmpeg');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const keys = open.result.transaction('files').objectStore('files').getAllKeys();
        keys.onsuccess = () => { resolve(keys.result.map(String)); open.result.close(); };
        keys.onerror = () => reject(keys.error);
      };
    });
    const core = read.filter((name) => /\\/ffmpeg\\/ffmpeg-core-/.test(name));
    reports.push({ start: reports.length + 1, core, kept, readyMs, duration: Math.round(info.duration) });
    sessionStorage.setItem('reports', JSON.stringify(reports));
    if (reports.length === 1) location.reload();
    else await t.adapter.files.put(new Blob([JSON.stringify(reports)]), 'txt', 'text/plain');
  } catch (e) {
    await t.adapter.files.put(new Blob(['failed: ' + String(e && e.stack || e)]), 'txt', 'text/plain');
  }
})();`,
    pick: (files) => files.find((f) => f.endsWith('.txt')),
    seconds: 200,
    shot: 'window-editor-second-start',
  });
  expect(stored, 'nothing was stored').toBeDefined();
  const text = stored!.bytes.toString('utf8');
  if (text.startsWith('failed: ')) throw new Error(`the window's run failed: ${text}`);
  const [first, second] = JSON.parse(text) as StartReport[];
  console.log(`window: first start ready in ${first!.readyMs} ms, second start in ${second!.readyMs} ms`);
  // The first start read both core files from the app (so the page sees such reads); the second none.
  expect(first!.core.map((name) => name.replace(/.*\/ffmpeg\/ffmpeg-core-[0-9a-f]{16}\./, 'core.')).sort()).toEqual(['core.js', 'core.wasm']);
  expect(second!.core).toEqual([]);
  // What the second start loaded instead: the page's own copy, kept under the hashed paths.
  expect(second!.kept.map((key) => key.replace(/^\/ffmpeg\/ffmpeg-core-[0-9a-f]{16}\./, 'core.')).sort()).toEqual(['core.js', 'core.wasm']);
  expect(second!.duration).toBe(first!.duration);
});
