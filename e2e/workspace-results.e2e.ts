// Stored results in their viewers, in Chromium against talvo --serve: pictures served from the
// app data folder, video and audio playing from blob: URLs, and a Draco-compressed model drawn
// by the 3D viewer (software WebGL) with its decoder from the app's own origin.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { ROOT, signInByCode } from './harness';
import { insertMessage } from './planSeeds';
import { openWorkspacePage, useTalvoSession } from './session';
import { stillShot } from './start-support';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) }, () => [
  // WebGL on the CPU: the test machine has no GPU.
  '--enable-unsafe-swiftshader',
  '--use-angle=swiftshader',
]);

const WIDE = { width: 1280, height: 900 };
const NARROW = { width: 860, height: 900 };
const MEDIA = join(ROOT, 'e2e', 'fixtures', 'media');

let projectId = '';

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
  // The first visit makes the first project.
  const page = await openWorkspace('light');
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  await page.close();
  projectId = (await session.server.call<{ id: string }[]>('list_projects'))[0]!.id;
  const folder = join(session.server.dataDir, 'projects', projectId, 'results');
  mkdirSync(folder, { recursive: true });
  const results: [string, string, string, string][] = [
    ['model', 'cube.glb', '3d', 'Orange cube'],
    ['clip', 'clip.mp4', 'video', 'Clip'],
    ['song', 'cover.mp3', 'audio', 'Cover song'],
    ['picture', 'alpha.png', 'image', 'Picture'],
  ];
  let second = 0;
  for (const [id, file, kind, title] of results) {
    copyFileSync(join(MEDIA, file), join(folder, file));
    second += 1;
    const at = new Date(Date.UTC(2026, 0, 1, 12, 0, second)).toISOString();
    await session.server.call('insert_node', {
      node: nodeRecord({
        id,
        project_id: projectId,
        kind: 'step',
        title,
        output_path: join(folder, file),
        output_kind: kind,
        duration_ms: 1200,
        created_at: at,
      }),
    });
    await insertMessage(session.server, {
      id: `done-${id}`,
      project_id: projectId,
      content: `${title} is ready.`,
      meta: { kind: 'done', final_node_id: id },
      created_at: at,
    });
  }
});

function openWorkspace(scheme: 'light' | 'dark', viewport = WIDE, requests: string[] = []): Promise<Page> {
  return openWorkspacePage(session, { scheme, viewport, requests });
}

/** Plays a media element muted (no user gesture in a test) and waits until its clock has moved. */
async function plays(page: Page, selector: string): Promise<string> {
  return page.evaluate(async (selector) => {
    const media = document.querySelector<HTMLMediaElement>(selector)!;
    for (let waited = 0; !media.src; waited += 50) {
      if (waited > 20_000) throw new Error(`${selector} never got a source`);
      await new Promise((settle) => setTimeout(settle, 50));
    }
    media.muted = true;
    await media.play();
    await new Promise<void>((settle) => {
      const check = () => (media.currentTime > 0 ? settle() : media.addEventListener('timeupdate', check, { once: true }));
      check();
    });
    return media.src;
  }, selector);
}

test('pictures come from the data folder; video and audio play from blob: URLs', async () => {
  const page = await openWorkspace('light');
  const picture = page.locator('.job-result img.viewer-media');
  await picture.waitFor();
  await page.waitForFunction(() => (document.querySelector<HTMLImageElement>('.job-result img.viewer-media')?.naturalWidth ?? 0) > 0);
  expect(await plays(page, '.job-result video.viewer-media')).toMatch(/^blob:/);
  expect(await plays(page, '.job-result .audio-card audio')).toMatch(/^blob:/);
  await page.close();
});

test('a Draco-compressed model is decoded and drawn with nothing fetched from outside the app', { timeout: 180_000 }, async () => {
  for (const scheme of ['light', 'dark'] as const) {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const requests: string[] = [];
      const page = await openWorkspace(scheme, viewport, requests);
      const viewer = page.locator('model-viewer.viewer-3d');
      await viewer.waitFor();
      // The component loads a model once it is on screen.
      await viewer.scrollIntoViewIfNeeded();
      // The cube is 1 unit on each side, turned a little; an empty scene (a decoder that failed) measures 0.
      const size3d = await viewer.evaluate(
        (element) =>
          new Promise<{ x: number; y: number; z: number }>((settle) => {
            const viewerElement = element as HTMLElement & { loaded: boolean; getDimensions(): { x: number; y: number; z: number } };
            const measure = () => settle(viewerElement.getDimensions());
            if (viewerElement.loaded) measure();
            else element.addEventListener('load', measure, { once: true });
          }),
      );
      for (const side of [size3d.x, size3d.y, size3d.z]) {
        expect(side).toBeGreaterThan(0.99);
        expect(side).toBeLessThan(1.75);
      }
      expect(await viewer.getAttribute('camera-controls')).toBe('');
      expect(await viewer.getAttribute('auto-rotate')).toBe('');
      const origin = session.server.origin;
      const outside = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:'));
      expect(outside).toEqual([]);
      if (scheme === 'light' && size === 'wide') {
        expect(requests).toContain(`${origin}/decoders/draco/draco_decoder.wasm`);
        expect(requests).toContain(`${origin}/decoders/meshopt/meshopt_decoder.js`);
        const locations = await page.evaluate(() => {
          const element = customElements.get('model-viewer') as unknown as Record<string, string>;
          return [element.dracoDecoderLocation, element.ktx2TranscoderLocation, element.meshoptDecoderLocation];
        });
        expect(locations).toEqual([`${origin}/decoders/draco/`, `${origin}/decoders/basis/`, `${origin}/decoders/meshopt/meshopt_decoder.js`]);
        // One copy of the component for the page: its chunk is fetched once.
        expect(requests.filter((url) => /\/assets\/model-viewer-[^/]+\.js$/.test(url))).toHaveLength(1);
      }
      await stillShot(page, `workspace-viewers-${scheme}-${size}`);
      await page.close();
    }
  }
});
