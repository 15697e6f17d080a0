// One on-device tool in the real WebKitGTK window: trim-video (mode exact) runs on FFmpeg
// WebAssembly in the desktop window under the test display and stores its result as an artifact.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { spawn } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ARTIFACTS, ROOT, TALVO_SEAMS_BIN, pageBridge } from './harness';

/** Seconds of an MP4, from its movie header. */
function mp4Seconds(bytes: Buffer): number {
  const at = bytes.indexOf('mvhd');
  const version = bytes[at + 4];
  return version === 1
    ? Number(bytes.readBigUInt64BE(at + 4 + 4 + 16 + 4)) / bytes.readUInt32BE(at + 4 + 4 + 16)
    : bytes.readUInt32BE(at + 4 + 4 + 8 + 4) / bytes.readUInt32BE(at + 4 + 4 + 8);
}

function filesUnder(dir: string): string[] {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).map((e) => join(e.parentPath, e.name));
  } catch {
    return [];
  }
}

test('the window cuts a clip in FFmpeg WebAssembly and stores an MP4 of the cut length', { timeout: 180_000 }, async (context) => {
  context.skip(!TALVO_SEAMS_BIN || !process.env.DISPLAY, 'needs the test-seams build and a display');
  const home = mkdtempSync(join(tmpdir(), 'talvo-window-'));
  const dataDir = join(home, 'data', 'app.talvo.desktop');
  mkdirSync(dataDir, { recursive: true });
  const clip = readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'clip.mp4')).toString('base64');
  // The bridge runs as a plain script here: its module exports are dropped.
  const bridge = (await pageBridge()).replace(/^export\s*\{[^}]*\};?\s*$/gm, '');
  const script = join(home, 'window-test.js');
  writeFileSync(
    script,
    `(async () => {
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
  );
  const child = spawn(TALVO_SEAMS_BIN, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'), TALVO_TEST_WINDOW_SCRIPT: script },
    stdio: 'inherit',
  });
  try {
    let stored: string | undefined;
    for (let i = 0; i < 600 && !stored; i++) {
      await new Promise((r) => setTimeout(r, 200));
      stored = filesUnder(join(dataDir, 'artifacts')).find((f) => f.endsWith('.mp4') || f.endsWith('.txt'));
    }
    expect(stored, 'nothing was stored').toBeDefined();
    if (stored!.endsWith('.txt')) throw new Error(`the window's run failed: ${readFileSync(stored!, 'utf8')}`);
    expect(mp4Seconds(readFileSync(stored!))).toBeCloseTo(2, 1);
    await new Promise((r) => setTimeout(r, 500));
    mkdirSync(ARTIFACTS, { recursive: true });
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'media-window-trim.png')]);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }
});
