// Stored video and audio play in the real WebKitGTK window under the test display: the file is
// read through the window's file protocol and played from a blob URL, as the result viewers do.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ARTIFACTS, ROOT, TALVO_SEAMS_BIN, pageBridge } from './harness';

interface Played {
  kind: string;
  src: string;
  seconds: number;
}

function reportUnder(dir: string): string | undefined {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile() && entry.name.endsWith('.txt'))
      .map((entry) => join(entry.parentPath, entry.name))[0];
  } catch {
    return undefined;
  }
}

test('the window plays a stored MP4 and an audio result from blob URLs', { timeout: 180_000 }, async (context) => {
  context.skip(!TALVO_SEAMS_BIN || !process.env.DISPLAY, 'needs the test-seams build and a display');
  const home = mkdtempSync(join(tmpdir(), 'talvo-window-'));
  const dataDir = join(home, 'data', 'app.talvo.desktop');
  const folder = join(dataDir, 'projects', 'p1', 'results');
  mkdirSync(folder, { recursive: true });
  const media = { video: join(folder, 'clip.mp4'), audio: join(folder, 'cover.mp3') };
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'clip.mp4'), media.video);
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'cover.mp3'), media.audio);
  // The bridge runs as a plain script here: its module exports are dropped.
  const bridge = (await pageBridge()).replace(/^export\s*\{[^}]*\};?\s*$/gm, '');
  const script = join(home, 'window-test.js');
  writeFileSync(
    script,
    `(async () => {
  ${bridge}
  const t = window.__talvoTestBridge;
  // A block of its own, so these names cannot clash with the bridge's.
  {
  const media = ${JSON.stringify(media)};
  const played = [];
  try {
    document.body.innerHTML = '<div id="shown" style="display:flex;gap:20px;padding:20px;background:#fff"></div>';
    for (const kind of ['video', 'audio']) {
      // As the viewers' playback module does: the stored file read once, played from a blob URL.
      const answer = await fetch(location.origin + '/__talvo_file__/' + encodeURIComponent(media[kind]));
      if (!answer.ok) throw new Error(kind + ' could not be read: ' + answer.status);
      const src = URL.createObjectURL(await answer.blob());
      const element = document.createElement(kind);
      element.controls = true;
      element.muted = true;
      element.src = src;
      if (kind === 'video') element.style.width = '480px';
      document.getElementById('shown').appendChild(element);
      await element.play();
      await new Promise((settle, fail) => {
        const timer = setTimeout(() => fail(new Error(kind + ' did not advance')), 60000);
        const check = () => (element.currentTime > 0.3 ? (clearTimeout(timer), settle()) : element.addEventListener('timeupdate', check, { once: true }));
        check();
      });
      element.pause();
      played.push({ kind, src: src.slice(0, 5), seconds: element.currentTime });
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
    await t.adapter.files.put(new Blob([JSON.stringify({ played })]), 'txt', 'text/plain');
  } catch (e) {
    await t.adapter.files.put(new Blob([JSON.stringify({ played, error: String(e && e.stack || e) })]), 'txt', 'text/plain');
  }
  }
})();`,
  );
  const child = spawn(TALVO_SEAMS_BIN, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'), TALVO_TEST_WINDOW_SCRIPT: script },
    stdio: 'inherit',
  });
  try {
    let stored: string | undefined;
    for (let i = 0; i < 300 && !stored; i++) {
      await new Promise((r) => setTimeout(r, 200));
      stored = reportUnder(join(dataDir, 'artifacts'));
    }
    mkdirSync(ARTIFACTS, { recursive: true });
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'window-playback.png')]);
    expect(stored, 'the window stored no report').toBeDefined();
    const report = JSON.parse(readFileSync(stored!, 'utf8')) as { played: Played[]; error?: string };
    expect(report.error).toBeUndefined();
    expect(report.played.map((entry) => [entry.kind, entry.src])).toEqual([
      ['video', 'blob:'],
      ['audio', 'blob:'],
    ]);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }
});
