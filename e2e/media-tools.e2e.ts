// The on-device video and image tools, run on real FFmpeg WebAssembly in Chromium against the
// served app, on the small clips of e2e/fixtures/media (made by make-clips.sh there).
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { openMediaPage, type ClipHelper } from './mediaPage';
import { useTalvoSession } from './session';

const session = useTalvoSession();

async function toolPage(): Promise<Page> {
  const page = await openMediaPage(session);
  await page.evaluate(() => {
    (window as unknown as Record<string, unknown>).info = async (blob: Blob, ext = 'mp4') =>
      window.__talvoTestBridge.tools.probeMedia({ name: `in0.${ext}`, blob });
  });
  return page;
}

type PageHelpers = ClipHelper & {
  info(
    blob: Blob,
    ext?: string,
  ): Promise<{ duration: number; format: string; video: { setup: string; width: number; height: number; rotation: number } | null; audio: unknown }>;
};

test('the start page fetches no tool code; the first job fetches the editor from the app itself', { timeout: 120_000 }, async () => {
  const page = await session.browser.newPage();
  const seen: string[] = [];
  page.on('request', (r) => seen.push(r.url()));
  page.on('worker', (w) => seen.push(w.url()));
  await page.goto(session.server.url);
  await page.waitForLoadState('networkidle');
  expect(seen.filter((u) => u.includes('/ffmpeg/') || /\/assets\/(video|image|lazyTools)/.test(u))).toEqual([]);
  await page.close();

  const tools = await toolPage();
  const requests: string[] = [];
  tools.on('request', (r) => requests.push(r.url()));
  tools.on('worker', (w) => requests.push(w.url()));
  const result = await tools.evaluate(async () => {
    const h = window as unknown as PageHelpers;
    const input = await h.clip('clip.mp4');
    const labels: string[] = [];
    const out = await window.__talvoTestBridge.tools.runTool('trim-video', [input], { start: 0 }, { onProgress: (_f, l) => l && labels.push(l) });
    const same = new Uint8Array(await out.blob.arrayBuffer()).join() === new Uint8Array(await input.blob.arrayBuffer()).join();
    return { name: out.name, same, labels };
  });
  expect(result).toEqual({ name: 'trimmed.mp4', same: true, labels: ['loading the editor'] });
  const editorFiles = requests.filter((u) => u.includes('/ffmpeg/'));
  const origin = session.server.origin;
  // Named by their content, so a browser may keep them for good.
  expect(new Set(editorFiles.map((u) => u.replace(/-[0-9a-f]{16}\./, '-HASH.')))).toEqual(
    new Set(['worker-HASH.js', 'ffmpeg-core-HASH.js', 'ffmpeg-core-HASH.wasm'].map((n) => `${origin}/ffmpeg/${n}`)),
  );
  // Usage batches may go to the service meanwhile (when is up to the page's flush timer); nothing
  // else leaves the app's own origin.
  expect(requests.filter((u) => !u.startsWith(origin) && !u.endsWith('/api/events'))).toEqual([]);
  await tools.close();
});

test('cuts copy when they may and re-encode when they must; same-camera clips join by copy', { timeout: 240_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as PageHelpers;
    const { runTool } = window.__talvoTestBridge.tools;
    const clip = await h.clip('clip.mp4');
    const source = await h.info(clip.blob);
    const cut = async (mode: string) => {
      const out = await runTool('trim-video', [clip], { start: 3, mode });
      const i = await h.info(out.blob);
      return { name: out.name, copied: i.video!.setup === source.video!.setup, duration: Math.round(i.duration * 10) / 10 };
    };
    const joined = await runTool('join-videos', [await h.clip('clip.mp4', 'videos'), await h.clip('clip2.mp4', 'videos')], {});
    const joinedInfo = await h.info(joined.blob);
    const mixed = await runTool('join-videos', [await h.clip('silent.mp4', 'videos'), await h.clip('clip.mp4', 'videos')], { fit: 'cover' });
    const mixedInfo = await h.info(mixed.blob);
    const webm = await runTool('trim-video', [await h.clip('clip.webm')], { start: 0, end: 1, mode: 'fast' });
    return {
      auto: await cut('auto'),
      exact: await cut('exact'),
      fast: await cut('fast'),
      joined: { name: joined.name, copied: joinedInfo.video!.setup === source.video!.setup, duration: Math.round(joinedInfo.duration) },
      webm: { name: webm.name, format: (await h.info(webm.blob, 'webm')).format },
      mixed: {
        name: mixed.name,
        sound: mixedInfo.audio !== null,
        size: [mixedInfo.video!.width, mixedInfo.video!.height],
        duration: Math.round(mixedInfo.duration),
      },
    };
  });
  expect(r.auto).toEqual({ name: 'trimmed.mp4', copied: false, duration: 1 });
  expect(r.exact).toEqual({ name: 'trimmed.mp4', copied: false, duration: 1 });
  expect(r.fast).toMatchObject({ name: 'trimmed.mp4', copied: true });
  expect(r.fast.duration).toBeGreaterThanOrEqual(1.4);
  expect(r.joined).toEqual({ name: 'joined.mp4', copied: true, duration: 6 });
  // a silent clip joined to one with sound is re-encoded, with sound throughout
  expect(r.mixed).toEqual({ name: 'joined.mp4', sound: true, size: [320, 240], duration: 7 });
  expect(r.webm.name).toBe('trimmed.webm');
  expect(r.webm.format).toContain('webm');
  await page.close();
});

test('probes, reshapes and takes frames', { timeout: 240_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as PageHelpers;
    const { tools } = window.__talvoTestBridge;
    const rotated = await h.info((await h.clip('rotated.mp4')).blob);
    const cover = await h.info((await h.clip('cover.mp3')).blob, 'mp3');
    const resized = await tools.runTool('resize-video', [await h.clip('clip.mp4')], { aspect: '9:16' });
    const resizedInfo = await h.info(resized.blob);
    const opened = await tools.openVideo(resized.blob);
    const shown = [opened.width, opened.height];
    opened.close();

    const ten = await h.clip('ten.mp4');
    const frame = await tools.runTool('extract-frame', [ten], { time: 'middle' });
    const pixels = async (blob: Blob) => {
      const img = await tools.loadImage(blob);
      const c = tools.drawFrame(img.source, img);
      img.close();
      return Array.from((tools.drawingContext(c).getImageData(0, 0, c.width, c.height).data as Uint8ClampedArray).filter((_, i) => i % 97 === 0)).join();
    };
    const at = async (t: number) => {
      const v = await tools.openVideo(ten.blob);
      await tools.seekVideo(v.video, t);
      const blob = await tools.canvasToBlob(tools.drawFrame(v.video, v), 'image/png');
      v.close();
      return pixels(blob);
    };
    const framePixels = await pixels(frame.blob);

    const square = tools.makeCanvas(1000, 1000);
    tools.drawingContext(square).fillRect(0, 0, 1000, 1000);
    const png = { blob: await tools.canvasToBlob(square, 'image/png'), name: '00000000000000ab.png', kind: 'image', slot: null };
    const sizeOf = async (blob: Blob) => {
      const img = await tools.loadImage(blob);
      img.close();
      return [img.width, img.height];
    };
    const contain = await tools.runTool('resize-image', [png], { aspect: '16:9', fit: 'contain' });
    const coverImg = await tools.runTool('resize-image', [png], { aspect: '16:9', fit: 'cover' });
    const webp = await tools.runTool('convert', [await h.clip('alpha.png', 'source')], { format: 'webp' });
    // what a canvas that writes no WebP falls back on
    const viaEditor = await tools.pngToWebp((await h.clip('alpha.png')).blob);
    return {
      rotated: [rotated.video!.rotation, rotated.video!.width, rotated.video!.height],
      coverVideo: cover.video,
      resized: [resized.name, resizedInfo.video!.width, resizedInfo.video!.height, ...shown],
      frame: [frame.name, framePixels === (await at(5)), framePixels === (await at(4))],
      contain: [contain.name, ...(await sizeOf(contain.blob))],
      cover: await sizeOf(coverImg.blob),
      webp: [webp.name, webp.blob.type, ...(await sizeOf(webp.blob))],
      viaEditor: [viaEditor.type, ...(await sizeOf(viaEditor))],
    };
  });
  expect(r).toEqual({
    rotated: [270, 240, 320],
    coverVideo: null,
    resized: ['resized.mp4', 136, 240, 136, 240],
    frame: ['frame.png', true, false],
    contain: ['resized.png', 1778, 1000],
    cover: [1000, 563],
    webp: ['converted.webp', 'image/webp', 200, 100],
    viaEditor: ['image/webp', 200, 100],
  });
  await page.close();
});

test('each failure shows its own text; aborts end jobs and the next job reloads a clean editor', { timeout: 240_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as PageHelpers;
    const { tools } = window.__talvoTestBridge;
    const fails = async (id: string, inputs: unknown[], settings: Record<string, unknown>) =>
      tools.runTool(id, inputs as never, settings).then(
        () => 'no failure',
        (e: Error) => `${e.name}: ${e.message}`,
      );
    const silent = await h.clip('silent.mp4');
    const texts = [
      await fails('speed-video', [await h.clip('cover.mp3', 'video')], {}),
      await fails('join-videos', [silent], {}),
      await fails('convert', [{ ...silent, slot: 'source' }], { format: 'mp3' }),
      await fails('convert', [{ ...silent, slot: 'source' }], { format: 'avi' }),
      await fails('extract-frame', [silent], { time: 'soon' }),
      await fails('speed-audio', [{ ...silent, kind: 'audio', slot: 'audio' }], {}),
      await fails('overlay-image', [{ ...silent, slot: 'base' }], {}),
      await fails('convert', [await h.clip('alpha.png', 'source')], { format: 'bmp' }),
      await fails('trim-video', [silent], { start: 2, end: 2.001 }),
      await fails('trim-video', [{ ...silent, blob: new Blob(['not a video']) }], {}),
    ];

    // a job aborted while another runs never starts; an abort mid-run ends the worker
    const clip = await h.clip('clip.mp4');
    const first = new AbortController();
    const second = new AbortController();
    // stopped at its first sign of progress from inside FFmpeg, so mid-run
    const running = tools.runTool('resize-video', [clip], { aspect: '1:1' }, { signal: first.signal, onProgress: (f) => f > 0 && first.abort() });
    let secondStarted = false;
    const waiting = tools.runTool('resize-video', [clip], { aspect: '1:1' }, { signal: second.signal, onProgress: () => (secondStarted = true) });
    second.abort();
    const waitingFailure = await waiting.then(
      () => 'ran',
      (e: Error) => e.name,
    );
    const runningFailure = await running.then(
      () => 'ran',
      (e: Error) => `${e.name}: ${e.message}`,
    );
    const labels: string[] = [];
    const leftOver = await tools.runJob(async (job) => (await job.ff.listDir('/')).map((e) => e.name).sort(), [], {
      onProgress: (_f, l) => l && labels.push(l),
    });
    await tools.runTool('trim-video', [clip], { start: 1, mode: 'exact' });
    const after = await tools.runJob(async (job) => (await job.ff.listDir('/')).map((e) => e.name).sort(), []);
    return { texts, waitingFailure, secondStarted, runningFailure, labels, leftOver, after };
  });
  expect(r.texts).toEqual([
    'ToolError: That file has no video in it.',
    'ToolError: Joining needs at least two videos.',
    'ToolError: That video has no sound to save.',
    'ToolError: A video converts to mp4, webm or gif, or to mp3 or wav for its sound, not avi. Use Extract frame for a still image.',
    'ToolError: "soon" is not a time. Use seconds (for example 2.5), or first, middle or last.',
    'ToolError: That file has no sound to slow down or speed up.',
    'ToolError: This needs an image to place on top.',
    'ToolError: An image converts to png, jpg or webp, not bmp.',
    'ToolError: Nothing is left between 2 s and 2 s.',
    expect.stringMatching(/^ToolError: The file could not be read: .+/),
  ]);
  expect(r.waitingFailure).toBe('AbortError');
  expect(r.secondStarted).toBe(false);
  expect(r.runningFailure).toBe('AbortError: The operation was aborted.');
  expect(r.labels).toEqual(['loading the editor']);
  expect(r.after).toEqual(r.leftOver);
  expect(r.after).not.toContain('in');
  expect(r.after.some((n: string) => n.startsWith('out') || n.includes('probe'))).toBe(false);
  await page.close();
});
