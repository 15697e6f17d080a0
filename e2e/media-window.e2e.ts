// One on-device tool in the real WebKitGTK window: trim-video (mode exact) runs on FFmpeg
// WebAssembly in the desktop window under the test display and stores its result as an artifact.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ROOT } from './harness';
import { bridgeScript, mp4Seconds, runInWindow, windowUnavailable } from './scriptedWindow';

test('the window cuts a clip in FFmpeg WebAssembly and stores an MP4 of the cut length', { timeout: 360_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const clip = readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'clip.mp4')).toString('base64');
  const bridge = await bridgeScript();
  const stored = await runInWindow({
    script: () => `(async () => {
  ${bridge}
  const t = window.__talvoTestBridge;
  try {
    const bytes = Uint8Array.from(atob(${JSON.stringify(clip)}), (c) => c.charCodeAt(0));
    const input = { blob: new Blob([bytes], { type: 'video/mp4' }), name: '00000000000000aa.mp4', kind: 'video', slot: null };
    const out = await t.tools.runTool('trim-video', [input], { start: 1, end: 3, mode: 'exact' });
    document.documentElement.innerHTML = '<body style="background:#fff"><h1 style="font:32px sans-serif;color:#000;padding:40px">' + out.name + ': ' + out.blob.size + ' bytes, stored</h1></body>';
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
    await t.adapter.files.put(out.blob, 'mp4', 'video/mp4');
  } catch (e) {
    await t.adapter.files.put(new Blob([String(e && e.stack || e)]), 'txt', 'text/plain');
  }
})();`,
    pick: (files) => files.find((f) => f.endsWith('.mp4') || f.endsWith('.txt')),
    seconds: 300,
    shot: 'media-window-trim',
  });
  expect(stored, 'nothing was stored').toBeDefined();
  if (stored!.name.endsWith('.txt')) throw new Error(`the window's run failed: ${stored!.bytes.toString('utf8')}`);
  expect(mp4Seconds(stored!.bytes)).toBeCloseTo(2, 1);
});
