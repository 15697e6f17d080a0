// The image, video and voice adapters in Chromium against `talvo --serve` (a seams build),
// whose provider requests reach the fake providers.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { ROOT, TALVO_SEAMS_BIN } from './harness';
import { useFakeProvidersSession } from './providerSession';
import type { PageBridge } from './pageBridge';
import { openBridgePage } from './session';

declare global {
  interface Window {
    __talvoTestBridge: PageBridge;
  }
}

const fixture = (name: string) => readFileSync(join(ROOT, 'fakes', 'fixtures', name));
const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

interface RunSummary {
  statuses: string[];
  outputs: { url: string; kind: string; content_type: string | null }[];
  hash: string | null;
}

describe.skipIf(!TALVO_SEAMS_BIN)('image, video and voice adapters against the fake providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ resetEachTest: true });
  // Keys live in the session's credential vault, which later files share: each test removes its own.
  const storedKeys = new Set<string>();
  afterEach(async () => {
    for (const provider of storedKeys) await session.server.call('delete_provider_key', { provider });
    storedKeys.clear();
  });

  const openPage = () => openBridgePage(session);

  /** Stores the key (without a key check), runs one tool through the dispatch and imports its first output when asked. */
  async function runTool(page: Page, provider: string, key: string, tool: string, input: Record<string, unknown>, importFirst: boolean) {
    await session.server.call('set_provider_key', { provider, key });
    storedKeys.add(provider);
    return page.evaluate(
      async ({ provider, tool, input, importFirst }) => {
        const { dispatch, artifacts } = window.__talvoTestBridge;
        const runKey = await dispatch.requireRunKey(provider);
        const statuses: string[] = [];
        const run = await dispatch.runOnProvider(provider, runKey, tool, input, (s) => statuses.push(s));
        const first = run.outputs[0]!;
        const stored = importFirst ? await artifacts.importReference(first.url, first.content_type, undefined, null) : null;
        return { statuses, outputs: run.outputs, hash: stored?.hash ?? null } satisfies RunSummary;
      },
      { provider, tool, input, importFirst },
    );
  }

  test('a Veo video from words: two polls, a download whose redirect drops the key, the MP4 stored', async () => {
    const page = await openPage();
    const run = await runTool(page, 'google', 'g-e2e-key', 'google/veo', { prompt: 'a lighthouse at dusk' }, true);
    expect(run.statuses).toEqual(['running', 'in progress', 'in progress', 'downloading']);
    expect(run.outputs).toEqual([expect.objectContaining({ kind: 'video', content_type: 'video/mp4' })]);
    expect(run.hash).toBe(sha256(fixture('tiny.mp4')));

    const log = await session.fakes.requests();
    expect(log.map((r) => r.host)).toEqual([
      'generativelanguage.googleapis.com',
      'generativelanguage.googleapis.com',
      'generativelanguage.googleapis.com',
      'generativelanguage.googleapis.com',
      'lh3.googleusercontent.com',
    ]);
    const download = log[3]!;
    expect(download.pathname).toMatch(/^\/v1beta\/files\/.+:download$/);
    expect(log.slice(0, 4).every((r) => r.headers['x-goog-api-key'] === 'g-e2e-key')).toBe(true);
    expect(log[4]!.headers['x-goog-api-key']).toBeUndefined();
    expect(log.some((r) => /(^|[?&])key=/.test(r.path.split('?')[1] ?? ''))).toBe(false);
  });

  test('a Nano Banana edit with a 1 MB picture leaves through provider_upload with the whole picture inline', async () => {
    const page = await openPage();
    const commands: string[] = [];
    page.on('request', (request) => {
      const match = /\/ipc\/([^/?]+)/.exec(request.url());
      if (match) commands.push(match[1]!);
    });
    const picture = Buffer.alloc(1_000_000);
    fixture('tiny.png').copy(picture);
    for (let i = 84; i < picture.length; i += 1) picture[i] = (i * 31) % 256;
    const dataUrl = `data:image/png;base64,${picture.toString('base64')}`;
    const run = await runTool(page, 'google', 'g-e2e-key', 'google/nano-banana-edit', { prompt: 'make it blue', images: [dataUrl] }, false);
    expect(run.outputs).toEqual([expect.objectContaining({ kind: 'image', content_type: 'image/png' })]);
    expect(commands).toContain('provider_upload');

    const [start] = await session.fakes.requests();
    expect(start!.pathname).toBe('/v1beta/interactions');
    const sent = JSON.parse(start!.body);
    expect(sent.input[1]).toEqual({ type: 'image', mime_type: 'image/png', data: picture.toString('base64') });
  });

  test('a WaveSpeed edit uploads its picture, submits and polls', async () => {
    const page = await openPage();
    const run = await runTool(
      page,
      'wavespeed',
      'ws-e2e-key',
      'wavespeed/image-edit',
      {
        prompt: 'add a hat',
        images: [`data:image/png;base64,${fixture('tiny.png').toString('base64')}`],
      },
      true,
    );
    expect(run.statuses).toEqual(['running', 'uploading', 'in progress', 'in progress']);
    expect(run.hash).toBe(sha256(fixture('tiny.png')));
    const log = await session.fakes.requests();
    expect(log.map((r) => `${r.method} ${r.pathname}`)).toEqual([
      'POST /api/v3/media/upload/binary',
      'POST /api/v3/bytedance/seedream-v5.0-pro/edit',
      expect.stringMatching(/^GET \/api\/v3\/predictions\/.+\/result$/),
      expect.stringMatching(/^GET \/api\/v3\/predictions\/.+\/result$/),
    ]);
    expect(log.every((r) => r.headers.authorization === 'Bearer ws-e2e-key')).toBe(true);
    expect(JSON.parse(log[1]!.body).images[0]).toMatch(/^https:\/\/cdn\.wavespeed\.ai\/uploads\//);
  });

  test('a two-part MiniMax script becomes one MP3 artifact', async () => {
    const page = await openPage();
    const script = `${'word '.repeat(1700)}end. `.repeat(2).trim();
    const run = await runTool(page, 'minimax', 'mm-e2e-key', 'minimax/speech', { text: script }, true);
    expect(run.statuses).toEqual(['running', 'speaking part 1 of 2', 'speaking part 2 of 2']);
    expect(run.outputs).toEqual([expect.objectContaining({ kind: 'audio', content_type: 'audio/mpeg' })]);
    const mp3 = fixture('tiny.mp3');
    expect(run.hash).toBe(sha256(Buffer.concat([mp3, mp3])));
    const log = await session.fakes.requests();
    expect(log.map((r) => r.pathname)).toEqual(['/v1/t2a_v2', '/v1/t2a_v2']);
    expect(log.map((r) => (JSON.parse(r.body) as { text: string }).text.length <= 9000)).toEqual([true, true]);
  });

  test('an xAI video polled through a 202 ends with the fixture address', async () => {
    const page = await openPage();
    const run = await runTool(page, 'xai', 'xai-e2e-key', 'xai/video', { prompt: 'waves', duration: 3 }, true);
    expect(run.statuses).toEqual(['running', 'in progress', 'in progress']);
    expect(run.outputs).toEqual([
      { url: expect.stringMatching(/^https:\/\/imgen\.x\.ai\/videos\/.+\.mp4$/), kind: 'video', content_type: 'video/mp4', field: 'video' },
    ]);
    expect(run.hash).toBe(sha256(fixture('tiny.mp4')));
    const log = await session.fakes.requests();
    expect(log.slice(0, 3).map((r) => `${r.method} ${r.pathname}`)).toEqual([
      'POST /v1/videos/generations',
      expect.stringMatching(/^GET \/v1\/videos\//),
      expect.stringMatching(/^GET \/v1\/videos\//),
    ]);
    expect(log[3]).toMatchObject({ host: 'imgen.x.ai' });
    expect(log[3]!.headers.authorization).toBeUndefined();
  });
});
