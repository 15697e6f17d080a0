// Stored results in the real WebKitGTK window under the test display: video and audio read
// through the window's file protocol and played from blob URLs, as the result viewers do, and a
// Draco-compressed model drawn by the 3D viewer's own chunk with its decoder from the bundle.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ROOT } from './harness';
import { bridgeScript, runInWindow, windowUnavailable } from './scriptedWindow';

/**
 * Starts the window on a fresh data folder holding the given media files (by name, under a
 * project folder), runs `body` in its page with `t` (the page bridge) and `files` (name -> stored
 * path) in scope, and answers the JSON report the body leaves in `report`. A screenshot is kept.
 */
async function inWindow(names: string[], body: string, shot: string): Promise<Record<string, unknown>> {
  const filesIn = (dataDir: string) => {
    const folder = join(dataDir, 'projects', 'p1', 'results');
    return { folder, files: Object.fromEntries(names.map((name) => [name, join(folder, name)])) };
  };
  const bridge = await bridgeScript();
  const stored = await runInWindow({
    prepare: (dataDir) => {
      const { folder, files } = filesIn(dataDir);
      mkdirSync(folder, { recursive: true });
      for (const name of names) copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', name), files[name]!);
    },
    script: (dataDir) => `(async () => {
  ${bridge}
  const t = window.__talvoTestBridge;
  // A block of its own, so the test's names cannot clash with the bridge's.
  {
  const files = ${JSON.stringify(filesIn(dataDir).files)};
  const report = {};
  try {
    ${body}
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));
  } catch (e) {
    report.error = String(e && e.stack || e);
  }
  await t.adapter.files.put(new Blob([JSON.stringify(report)]), 'txt', 'text/plain');
  }
})();`,
    pick: (files) => files.find((file) => file.endsWith('.txt')),
    seconds: 300,
    shot,
  });
  expect(stored, 'the window stored no report').toBeDefined();
  return JSON.parse(stored!.bytes.toString('utf8')) as Record<string, unknown>;
}

test('the window plays a stored MP4 and an audio result from blob URLs', { timeout: 360_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const report = await inWindow(
    ['clip.mp4', 'cover.mp3'],
    `report.played = [];
    document.body.innerHTML = '<div id="shown" style="display:flex;gap:20px;padding:20px;background:#fff"></div>';
    for (const [kind, name] of [['video', 'clip.mp4'], ['audio', 'cover.mp3']]) {
      // As the viewers' playback module does: the stored file read once, played from a blob URL.
      const answer = await fetch(t.fileUrl(files[name]));
      if (!answer.ok) throw new Error(name + ' could not be read: ' + answer.status);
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
      report.played.push([kind, src.slice(0, 5)]);
    }`,
    'window-playback',
  );
  expect(report.error).toBeUndefined();
  expect(report.played).toEqual([
    ['video', 'blob:'],
    ['audio', 'blob:'],
  ]);
});

test('the window draws a Draco-compressed model with its decoder from the bundle', { timeout: 360_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  // The window serves the bundle this build embeds, which is web/dist.
  const chunk = readdirSync(join(ROOT, 'web', 'dist', 'assets')).find((name) => /^model-viewer-.*\.js$/.test(name));
  const report = await inWindow(
    ['cube.glb'],
    `self.ModelViewerElement = {
      dracoDecoderLocation: location.origin + '/decoders/draco/',
      ktx2TranscoderLocation: location.origin + '/decoders/basis/',
      meshoptDecoderLocation: location.origin + '/decoders/meshopt/meshopt_decoder.js',
    };
    await import('/assets/${chunk}');
    document.body.innerHTML = '<div style="background:#fff;padding:20px"><model-viewer id="cube" style="width:600px;height:400px" camera-controls></model-viewer></div>';
    const viewer = document.getElementById('cube');
    viewer.src = t.fileUrl(files['cube.glb']);
    await new Promise((settle, fail) => {
      const timer = setTimeout(() => fail(new Error('the model did not load')), 60000);
      viewer.addEventListener('load', () => (clearTimeout(timer), settle()));
      viewer.addEventListener('error', (event) => (clearTimeout(timer), fail(new Error('model error ' + JSON.stringify(event.detail && event.detail.type)))));
    });
    report.size = viewer.getDimensions();
    report.draco = customElements.get('model-viewer').dracoDecoderLocation;`,
    'window-3d',
  );
  expect(report.error).toBeUndefined();
  const size = report.size as { x: number; y: number; z: number };
  for (const side of [size.x, size.y, size.z]) expect(side).toBeGreaterThan(0.99);
  // The machine has no network: a model decoded at all was decoded by the bundle's decoder.
  expect(report.draco).toBe('talvo://localhost/decoders/draco/');
});
