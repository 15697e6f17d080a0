// Stored results in their viewers, in Chromium against talvo --serve: pictures served from the
// app data folder, video and audio playing from blob: URLs, and a Draco-compressed model drawn
// by the 3D viewer (software WebGL) with its decoder from the app's own origin.
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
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
  // A player is on the page while its place is in view; it gets its source, and its controls, from
  // the play button that stands in for them, pressed as a person presses it.
  const media = page.locator(selector);
  await media.waitFor({ state: 'attached', timeout: 20_000 });
  await media.evaluate((element: HTMLMediaElement) => {
    element.muted = true;
  });
  await media
    .locator('xpath=..')
    .getByRole('button', { name: /^Play (video|sound)$/ })
    .click();
  return media.evaluate(async (playing: HTMLMediaElement) => {
    await new Promise<void>((settle) => {
      const check = () => (playing.currentTime > 0 ? settle() : playing.addEventListener('timeupdate', check, { once: true }));
      check();
    });
    return playing.src;
  });
}

type Dimensions = { x: number; y: number; z: number };
type Viewer = HTMLElement & { loaded: boolean; src: string; getDimensions(): Dimensions };
type Seen = { viewerErrors?: string[]; viewerScrolledBack?: number };

/**
 * The drawn model's size, once the viewer says it has loaded. The element is looked up on each
 * check (a row drawn again holds a new one) and kept on screen; a load that failed, or a viewer
 * that never loads, ends the wait with what the page showed instead of the test's time-out.
 */
async function modelDimensions(page: Page): Promise<Dimensions> {
  const said: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') said.push(message.text());
  });
  await page.evaluate(() => {
    const seen = window as unknown as Seen;
    if (seen.viewerErrors) return;
    const errors: string[] = (seen.viewerErrors = []);
    const record = (event: Event) => {
      if ((event.target as Element | null)?.localName === 'model-viewer')
        errors.push(JSON.stringify((event as unknown as { detail?: unknown }).detail ?? null));
    };
    document.addEventListener('error', record, true);
  });
  const settled = await page
    .waitForFunction(
      () => {
        const viewer = document.querySelector('model-viewer.viewer-3d') as Viewer | null;
        if (!viewer) return false;
        if (viewer.loaded || (window as unknown as Seen).viewerErrors!.length > 0) return true;
        // The viewer loads once it is on screen. A chat that is still following its end while
        // the project opens can carry it away again; a person would scroll back to it.
        const box = viewer.getBoundingClientRect();
        const view = (viewer.closest('.messages') ?? document.documentElement).getBoundingClientRect();
        if (box.bottom <= view.top || box.top >= view.bottom) {
          viewer.scrollIntoView({ block: 'center' });
          const seen = window as unknown as Seen;
          seen.viewerScrolledBack = (seen.viewerScrolledBack ?? 0) + 1;
        }
        return false;
      },
      null,
      { timeout: 90_000, polling: 100 },
    )
    .then(
      () => true,
      () => false,
    );
  const state = await page.evaluate(() => {
    const viewer = document.querySelector('model-viewer.viewer-3d') as Viewer | null;
    const errors = (window as unknown as Seen).viewerErrors!;
    if (!viewer) return { errors, detail: 'no viewer on the page' };
    if (viewer.loaded && errors.length === 0) return { errors, size: viewer.getDimensions() };
    const box = viewer.getBoundingClientRect();
    return { errors, detail: `loaded ${viewer.loaded}, src ${viewer.src}, box ${Math.round(box.top)}–${Math.round(box.bottom)} of ${innerHeight}` };
  });
  const scrolledBack = await page.evaluate(() => (window as unknown as Seen).viewerScrolledBack ?? 0);
  if (scrolledBack > 0) console.log(`the 3D viewer was scrolled back into view ${scrolledBack} time(s) before it loaded`);
  if (!settled || !state.size) throw new Error(`the model did not load: ${JSON.stringify({ ...state, said })}`);
  return state.size;
}

test('pictures come from the data folder; video and audio play from blob: URLs', async () => {
  const page = await openWorkspace('light');
  const picture = page.locator('.job-result img.viewer-media');
  await picture.waitFor();
  await page.waitForFunction(() => (document.querySelector<HTMLImageElement>('.job-result img.viewer-media')?.naturalWidth ?? 0) > 0);
  expect(await plays(page, '.job-result video.viewer-media')).toMatch(/^blob:/);
  await page.locator('.job-result .audio-card').scrollIntoViewIfNeeded();
  expect(await plays(page, '.job-result .audio-card audio')).toMatch(/^blob:/);
  await page.close();
});

test('an audio result shows its length before it is played, and it is the length the player finds', async () => {
  const page = await openWorkspace('light');
  const card = page.locator('.job-result .audio-card');
  await card.scrollIntoViewIfNeeded();
  const shown = await card.locator('.audio-length').textContent();
  // Shown before the player was ever played.
  expect(await card.locator('audio').evaluate((audio: HTMLAudioElement) => [audio.played.length, audio.currentTime])).toEqual([0, 0]);
  await plays(page, '.job-result .audio-card audio');
  const seconds = await card.locator('audio').evaluate((audio: HTMLAudioElement) => audio.duration);
  const whole = Math.round(seconds);
  expect(shown).toBe(`${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`);
  await page.close();
});

// Each appearance and width is a case of its own: software WebGL draws slowly on a busy machine,
// and one case's time is then the most a bound has to cover.
const VIEWER_CASES = [
  ['light', 'wide', WIDE],
  ['light', '860', NARROW],
  ['dark', 'wide', WIDE],
  ['dark', '860', NARROW],
] as const;

test.each(VIEWER_CASES)(
  'a Draco-compressed model is decoded and drawn with nothing fetched from outside the app (%s, %s)',
  { timeout: 180_000 },
  async (scheme, size, viewport) => {
    const requests: string[] = [];
    const page = await openWorkspace(scheme, viewport, requests);
    const viewer = page.locator('model-viewer.viewer-3d');
    await viewer.waitFor();
    // The component loads a model once it is on screen.
    await viewer.scrollIntoViewIfNeeded();
    // The cube is 1 unit on each side, turned a little; an empty scene (a decoder that failed) measures 0.
    const size3d = await modelDimensions(page);
    for (const side of [size3d.x, size3d.y, size3d.z]) {
      expect(side).toBeGreaterThan(0.99);
      expect(side).toBeLessThan(1.75);
    }
    expect(await viewer.getAttribute('camera-controls')).toBe('');
    expect(await viewer.getAttribute('auto-rotate')).toBe('');
    const origin = session.server.origin;
    const outside = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:'));
    expect(outside).toEqual([]);
    // Each case opens a fresh page, so each fetches the decoders and the component itself.
    expect(requests).toContain(`${origin}/decoders/draco/draco_decoder.wasm`);
    expect(requests).toContain(`${origin}/decoders/meshopt/meshopt_decoder.js`);
    const locations = await page.evaluate(() => {
      const element = customElements.get('model-viewer') as unknown as Record<string, string>;
      return [element.dracoDecoderLocation, element.ktx2TranscoderLocation, element.meshoptDecoderLocation];
    });
    expect(locations).toEqual([`${origin}/decoders/draco/`, `${origin}/decoders/basis/`, `${origin}/decoders/meshopt/meshopt_decoder.js`]);
    // One copy of the component for the page: its chunk is fetched once.
    expect(requests.filter((url) => /\/assets\/model-viewer-[^/]+\.js$/.test(url))).toHaveLength(1);
    await stillShot(page, `workspace-viewers-${scheme}-${size}`);
    await page.close();
  },
);

test('a result the player cannot play says why under its title and icon: a format it lacks, or a file it could not read', { timeout: 120_000 }, async () => {
  const formats = (await session.server.call<{ id: string }>('create_project', { name: 'Formats' })).id;
  const folder = join(session.server.dataDir, 'projects', formats, 'results');
  mkdirSync(folder, { recursive: true });
  const noise = randomBytes(64 * 1024);
  // Windows Media (ASF) begins with its header object's id, whatever the file is named.
  const asf = Buffer.concat([Buffer.from([0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9]), noise]);
  const results: Array<[string, string, Buffer, 'video' | 'audio', string]> = [
    ['windows-film', 'film.wmv', noise, 'video', "Talvo can't play this video's format."],
    ['windows-song', 'song.mp3', asf, 'audio', "Talvo can't play this sound's format."],
    ['broken-clip', 'broken.mp4', noise, 'video', 'Talvo could not read this video file.'],
  ];
  for (const [k, [id, file, bytes, kind, said]] of results.entries()) {
    writeFileSync(join(folder, file), bytes);
    const at = new Date(Date.UTC(2026, 0, 2, 12, 0, k)).toISOString();
    await session.server.call('insert_node', {
      node: nodeRecord({
        id,
        project_id: formats,
        kind: 'step',
        title: said.includes('read') ? 'Broken clip' : `Windows ${kind}`,
        output_path: join(folder, file),
        output_kind: kind,
        created_at: at,
      }),
    });
    await insertMessage(session.server, {
      id: `done-${id}`,
      project_id: formats,
      content: 'Ready.',
      meta: { kind: 'done', final_node_id: id },
      created_at: at,
    });
  }
  const page = await openWorkspace('light');
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'Formats');
  const card = (title: string) => page.locator('.job-result', { has: page.locator('.job-result-title', { hasText: title }) }).locator('.viewer');
  // The broken clip is of a format the player plays: it learns the file is unreadable once played.
  const broken = card('Broken clip');
  await broken.scrollIntoViewIfNeeded();
  await broken.getByRole('button', { name: 'Play video' }).click();
  for (const [, , , kind, said] of results) {
    const title = said.includes('read') ? 'Broken clip' : `Windows ${kind}`;
    const shown = card(title);
    await shown.scrollIntoViewIfNeeded();
    await expect.poll(() => shown.textContent(), { timeout: 30_000 }).toContain(said);
    // The viewer itself names the result, as the window shows it.
    expect(await shown.textContent(), title).toContain(title);
    expect(await shown.locator('video, audio').count(), title).toBe(0);
    // Its kind's icon, drawn, beside its title.
    expect(await shown.locator('svg').first().boundingBox(), title).not.toBeNull();
    expect(await shown.locator('a[download]').getAttribute('href'), title).toMatch(/__talvo_file__/);
  }
  await stillShot(page, 'results-cannot-play-light-wide');
  await page.close();
});
