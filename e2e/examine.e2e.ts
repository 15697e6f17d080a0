// File examination, result previews and descriptions, and word timings, in Chromium against the
// served app: the page's real decoders, canvases and FFmpeg WebAssembly on stored files.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { Node } from '../web/bridge/records';
import { ROOT, TALVO_SEAMS_BIN } from './harness';
import { useFakeProvidersSession } from './providerSession';
import { openBridgePage, useTalvoSession, type TalvoSession } from './session';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

const CLIPS = join(ROOT, 'e2e', 'fixtures', 'media');
const clip = (name: string) => readFileSync(join(CLIPS, name)).toString('base64');

/** A mono 16-bit WAV at 48 kHz of a 1000 Hz tone: 10 s at −30 dBFS, then 10 s at −20 dBFS. */
function steppedTone(): string {
  const rate = 48000;
  const frames = rate * 20;
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + frames * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(frames * 2, 40);
  for (let k = 0; k < frames; k += 1) {
    const db = k < rate * 10 ? -30 : -20;
    const sample = Math.SQRT2 * 10 ** (db / 20) * Math.sin((2 * Math.PI * 1000 * k) / rate);
    wav.writeInt16LE(Math.round(sample * 32767), 44 + k * 2);
  }
  return wav.toString('base64');
}

const NODE: Node = nodeRecord({
  id: 'n',
  project_id: 'p',
  kind: 'step',
  title: 't',
});

/** Stores base64 bytes in the page's app and answers a finished node of that file. */
async function storedNode(page: Page, base64: string, ext: string, type: string, kind: string): Promise<Node> {
  return page.evaluate(
    async ([data, e, t, k, base]) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const stored = await window.__talvoTestBridge.adapter.files.put(new Blob([bytes], { type: t }), e, t, '');
      return { ...base, output_path: stored.path, output_kind: k };
    },
    [base64, ext, type, kind, NODE] as const,
  );
}

function mediaTests(session: TalvoSession) {
  test('a stepped tone is measured; an undecodable file only cannot be read', { timeout: 180_000 }, async () => {
    const page = await openBridgePage(session);
    const tone = await storedNode(page, steppedTone(), 'wav', 'audio/wav', 'audio');
    const junk = await storedNode(page, Buffer.from('this is no sound at all, not even a little').toString('base64'), 'wav', 'audio/wav', 'audio');
    const found = await page.evaluate(
      async ([a, b]) => {
        const { examineNode } = window.__talvoTestBridge.examination;
        return {
          tone: await examineNode(a, ['sound']),
          junk: await examineNode(b, ['speech']),
          none: await examineNode({ ...a, output_path: null }, ['sound']),
        };
      },
      [tone, junk] as const,
    );
    expect(found).toEqual({
      tone: [
        'Sound: 20.0 s long, average level -23 dBFS.',
        'No silences longer than 0.6 s.',
        'Loudest around 10.5 s.',
        'The biggest jump in loudness is at about 10.0 s (+10 dB): often a drop, a chorus or an entrance.',
      ],
      junk: ['Sound: it has no sound, or the sound could not be read.'],
      none: ['It has no stored file to examine.'],
    });
    await page.close();
  });

  test('results are described in one line', { timeout: 120_000 }, async () => {
    const page = await openBridgePage(session);
    const nodes = [
      await storedNode(page, clip('clip2.mp4'), 'mp4', 'video/mp4', 'video'),
      await storedNode(page, clip('silent.mp4'), 'mp4', 'video/mp4', 'video'),
      await storedNode(page, clip('clip.webm'), 'webm', 'video/webm', 'video'),
      await storedNode(page, clip('alpha.png'), 'png', 'image/png', 'image'),
      await storedNode(page, clip('cover.mp3'), 'mp3', 'audio/mpeg', 'audio'),
      await storedNode(page, Buffer.alloc(2_621_440, 7).toString('base64'), 'glb', 'model/gltf-binary', '3d'),
      await storedNode(page, Buffer.alloc(300, 65).toString('base64'), 'txt', 'text/plain', 'text'),
    ];
    nodes.push({ ...nodes[0]!, status: 'running' });
    const lines = await page.evaluate(async (list) => {
      const { describeOutput, mediaSeconds } = window.__talvoTestBridge.preview;
      return { lines: await Promise.all(list.map(describeOutput)), seconds: await Promise.all(list.map(mediaSeconds)) };
    }, nodes);
    expect(lines.lines).toEqual([
      'video, 2.0 s, 320×240, with sound',
      'video, 3.0 s, 320×240, no sound',
      'video, 2.0 s, 320×240, with sound',
      'image, 200×100',
      'audio, 2.0 s',
      '3D model, GLB, 2.5 MB',
      'text, 1 KB',
      'video',
    ]);
    expect(lines.seconds.map((s) => (s === null ? null : Math.round(s * 10) / 10))).toEqual([2, 3, 2, null, 2, null, null, null]);
    await page.close();
  });

  test('previews: six of nine images, white under transparency, frames spread over a video', { timeout: 120_000 }, async () => {
    const page = await openBridgePage(session);
    const picture = await storedNode(page, clip('alpha.png'), 'png', 'image/png', 'image');
    const ten = await storedNode(page, clip('ten.mp4'), 'mp4', 'video/mp4', 'video');
    const seen = await page.evaluate(
      async ([image, video]) => {
        const { mediaPreviews } = window.__talvoTestBridge.preview;
        const nine = await mediaPreviews(
          Array.from({ length: 9 }, (_, k) => ({ ...image, id: `i${k}` })),
          {},
        );
        const sizes = nine.map((url) => atob(url.slice(url.indexOf(',') + 1)).length);
        const types = nine.map((url) => url.slice(0, url.indexOf(',')));
        const jpeg = Uint8Array.from(atob(nine[0]!.slice(nine[0]!.indexOf(',') + 1)), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        const corner = Array.from(context.getImageData(2, 2, 1, 1).data);
        const middle = Array.from(context.getImageData(100, 50, 1, 1).data);

        const times: number[] = [];
        const property = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime')!;
        Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
          configurable: true,
          get() {
            return property.get!.call(this);
          },
          set(value: number) {
            times.push(value);
            property.set!.call(this, value);
          },
        });
        const frames = await mediaPreviews([video], { framesPerVideo: 3 });
        Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', property);
        return { count: nine.length, sizes, types, size: [bitmap.width, bitmap.height], corner, middle, frames: frames.length, times };
      },
      [picture, ten] as const,
    );
    expect(seen.count).toBe(6);
    expect(new Set(seen.types)).toEqual(new Set(['data:image/jpeg;base64']));
    for (const size of seen.sizes) expect(size).toBeLessThanOrEqual(300_000);
    expect(seen.size).toEqual([200, 100]);
    for (const channel of seen.corner.slice(0, 3)) expect(channel).toBeGreaterThan(245);
    expect(seen.middle[0]).toBeGreaterThan(200);
    expect(seen.middle[1]).toBeLessThan(60);
    expect(seen.frames).toBe(3);
    expect(seen.times.map((t) => Math.round(t * 100) / 100)).toEqual([0.1, 5, 9.9]);
    await page.close();
  });
}

describe('media measurements in the page', () => {
  const session = useTalvoSession();
  mediaTests(session);
});

describe.skipIf(!TALVO_SEAMS_BIN)('word timings from the fake transcribers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession();

  test('Deepgram without timings hands over to AssemblyAI, and nobody after it is asked', { timeout: 120_000 }, async () => {
    await session.fakes.reset();
    for (const [provider, key] of [
      ['deepgram', 'dg-e2e'],
      ['assemblyai', 'aai-e2e'],
      ['openai', 'sk-e2e'],
    ]) {
      await session.server.call('set_provider_key', { provider, key });
    }
    await session.fakes.queue({
      path: '/v1/listen',
      body: { metadata: {}, results: { channels: [{ alternatives: [{ transcript: 'Hello there friend.', words: [] }] }] } },
    });
    const page = await openBridgePage(session);
    const words = await page.evaluate(async () => {
      const blob = new Blob([new Uint8Array([73, 68, 51, 4, 0, 0, 0, 0, 0, 0, 1, 2, 3])], { type: 'audio/mpeg' });
      return window.__talvoTestBridge.transcription.transcribeWords(blob);
    });
    expect(words).toEqual([
      { start: 0.1, end: 0.5, text: 'Hello' },
      { start: 0.6, end: 0.9, text: 'there' },
      { start: 1.2, end: 1.6, text: 'friend.' },
    ]);
    const asked = (await session.fakes.requests()).map((request) => request.provider);
    expect(asked[0]).toBe('deepgram');
    expect(new Set(asked.slice(1))).toEqual(new Set(['assemblyai']));
    await page.close();
  });

  test("a video's speech is heard from an MP3 of its sound", { timeout: 180_000 }, async () => {
    await session.fakes.reset();
    await session.server.call('set_provider_key', { provider: 'deepgram', key: 'dg-e2e' });
    const page = await openBridgePage(session);
    const video = await storedNode(page, clip('clip2.mp4'), 'mp4', 'video/mp4', 'video');
    const found = await page.evaluate((node) => window.__talvoTestBridge.examination.examineNode(node, ['speech']), video);
    expect(found).toEqual([
      // The words end within 0.5 s of the clip's end, so only the words before are mentioned.
      'Speech or singing runs from 0.1 s to 1.6 s of 2.0 s. There are no words before 0.1 s.',
      'Phrases: [0.1 s–1.6 s] Hello there friend.',
    ]);
    const [request] = (await session.fakes.requests()).filter((r) => r.provider === 'deepgram');
    expect(request!.headers['content-type']).toBe('audio/mpeg');
    expect(request!.bodyBase64 ? Buffer.from(request!.bodyBase64, 'base64').subarray(0, 3).toString('latin1') : request!.body.slice(0, 3)).toMatch(
      /^(ID3|\xff)/,
    );
    await page.close();
  });
});
