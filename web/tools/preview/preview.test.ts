import { describe, expect, it, vi } from 'vitest';
import type { Node } from '../../bridge/records';
import { describeOutput, kindWord, mediaSeconds, sizeText } from './describe';
import { hasSound } from './hasSound';
import { blobDataUrl, frameBudget, frameTimes, mediaPreviews } from './previews';
import { nodeRecord } from '../../bridge/testing/nodeRecord';

const stored = vi.hoisted(() => new Map<string, Blob>());
vi.mock('../../bridge/artifactRefs', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../bridge/artifactRefs')>();
  return {
    ...actual,
    readReference: async (path: string) => {
      const blob = stored.get(path);
      if (!blob) throw new Error(`${path} is missing`);
      return blob;
    },
  };
});

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const box = (type: string, body: number[] = []) => [...u32(8 + body.length), ...ascii(type), ...body];
const handler = (type: string) => box('hdlr', [0, 0, 0, 0, 0, 0, 0, 0, ...ascii(type), 0, 0, 0, 0]);
const trak = (type: string) => box('trak', box('mdia', handler(type)));
const blobOf = (...parts: number[][]) => new Blob([new Uint8Array(parts.flat())]);
const FTYP = box('ftyp', ascii('isomiso2'));

describe('hasSound', () => {
  it.each<[string, Blob, boolean | null]>([
    ['fewer than 12 bytes', blobOf(ascii('1234ftypab')), null],
    ['video and sound handlers', blobOf(FTYP, box('moov', [...trak('vide'), ...trak('soun')])), true],
    ['a video handler only', blobOf(FTYP, box('moov', trak('vide'))), false],
    ['no handler in moov', blobOf(FTYP, box('moov', box('mvhd', [0, 0, 0, 0]))), null],
    ['moov after mdat', blobOf(FTYP, box('mdat', [1, 2, 3, 4]), box('moov', trak('soun'))), true],
    ['a 64-bit box size', blobOf(FTYP, [0, 0, 0, 1, ...ascii('mdat'), 0, 0, 0, 0, 0, 0, 0, 20, 9, 9, 9, 9], box('moov', trak('vide'))), false],
    ['a zero size runs to the end', blobOf(FTYP, [0, 0, 0, 0, ...ascii('moov'), ...trak('soun')]), true],
    ['a zero-size mdat hides a later moov', blobOf(FTYP, [0, 0, 0, 0, ...ascii('mdat')], box('moov', trak('soun'))), null],
    ['a size below its header', blobOf(FTYP, [0, 0, 0, 4, ...ascii('free')], box('moov', trak('soun'))), null],
    ['moov past 64 boxes', blobOf(FTYP, ...Array.from({ length: 63 }, () => box('free')), box('moov', trak('soun'))), null],
    ['moov as the 64th box', blobOf(FTYP, ...Array.from({ length: 62 }, () => box('free')), box('moov', trak('soun'))), true],
    ['WebM with Opus', blobOf([0x1a, 0x45, 0xdf, 0xa3], ascii('....V_VP9....A_OPUS..')), true],
    ['WebM with V_VP9 only', blobOf([0x1a, 0x45, 0xdf, 0xa3], ascii('....V_VP9........')), false],
    ['WebM without codec ids', blobOf([0x1a, 0x45, 0xdf, 0xa3], ascii('................')), null],
    ['another file', blobOf(ascii('RIFF....WAVEfmt ')), null],
  ])('%s', async (_, blob, expected) => expect(await hasSound(blob)).toBe(expected));

  it('reads only box headers and moov of a large file, never the whole file', async () => {
    // A 6 GiB file: ftyp, a huge mdat with a 64-bit size, then moov at the end.
    const moov = box('moov', [...trak('vide'), ...trak('soun')]);
    const mdatSize = 6 * 2 ** 30;
    const head = new Uint8Array([...FTYP, 0, 0, 0, 1, ...ascii('mdat'), ...u32(Math.floor(mdatSize / 2 ** 32)), ...u32(mdatSize % 2 ** 32)]);
    const moovAt = FTYP.length + mdatSize;
    const size = moovAt + moov.length;
    const reads: [number, number][] = [];
    const large = {
      size,
      slice(start = 0, end = size) {
        reads.push([start, end]);
        const bytes = new Uint8Array(Math.max(0, end - start));
        for (let k = 0; k < bytes.length; k += 1) {
          const at = start + k;
          bytes[k] = at < head.length ? head[at]! : at >= moovAt ? moov[at - moovAt]! : 0;
        }
        return new Blob([bytes]);
      },
      arrayBuffer: () => Promise.reject(new Error('the whole file was read')),
    } as unknown as Blob;
    expect(await hasSound(large)).toBe(true);
    expect(reads.every(([start, end]) => end - start <= 16 * 1024 * 1024)).toBe(true);
    expect(reads.reduce((sum, [start, end]) => sum + end - start, 0)).toBeLessThan(200);

    const webm = {
      ...large,
      size: 50 * 2 ** 20,
      slice: (start = 0, end = 0) => (reads.push([start, end]), new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, ...ascii('V_VP9...')])])),
    } as unknown as Blob;
    reads.length = 0;
    expect(await hasSound(webm)).toBe(false);
    expect(reads).toEqual([
      [0, 12],
      [0, 1024 * 1024],
    ]);
  });
});

describe('frames', () => {
  it.each<[number, number, number[]]>([
    [10, 3, [0.1, 5, 9.9]],
    [1, 2, [0.05, 0.95]],
    [7, 1, [3.5]],
    [10, 0, []],
    [-3, 1, [0]],
    [0.5, 2, [0.025, 0.46]],
    [10, 5, [0.1, 2.55, 5, 7.45, 9.9]],
  ])('a %s s video with %s frames', (duration, count, times) => {
    const got = frameTimes(duration, count);
    expect(got).toHaveLength(times.length);
    got.forEach((t, k) => expect(t).toBeCloseTo(times[k]!, 9));
  });

  it.each<[string, string[], number | undefined, number[]]>([
    ['nine images', Array(9).fill('image'), 3, [1, 1, 1, 1, 1, 1, 0, 0, 0]],
    ['two videos with 6 frames', ['video', 'video'], 6, [3, 3]],
    ['a video and five images', ['video', 'image', 'image', 'image', 'image', 'image'], 3, [1, 1, 1, 1, 1, 1]],
    ['a video, frames not given', ['video'], undefined, [3]],
    ['a video, 9 frames asked', ['video'], 9, [6]],
    ['a video, 0 frames asked', ['video'], 0, [1]],
    ['a video, NaN frames', ['video'], Number.NaN, [3]],
    ['seven videos', Array(7).fill('video'), 4, [1, 1, 1, 1, 1, 1, 0]],
    ['an image and three videos', ['image', 'video', 'video', 'video'], 2, [1, 2, 2, 1]],
  ])('%s', (_, kinds, frames, counts) => expect(frameBudget(kinds, frames)).toEqual(counts));
});

const node = (over: Partial<Node>): Node =>
  nodeRecord({
    id: 'n1',
    project_id: 'p',
    kind: 'step',
    title: 't',
    ...over,
  });

describe('describeOutput', () => {
  stored.set('/data/artifacts/model.glb', new Blob([new Uint8Array(2_621_440)]));
  stored.set('/data/artifacts/notes.txt', new Blob(['x'.repeat(300)]));
  stored.set('/data/artifacts/thing', new Blob([new Uint8Array(3 * 1024 * 1024)]));
  stored.set('/data/artifacts/broken.png', new Blob(['not a picture']));

  it.each<[string, Partial<Node>, string]>([
    ['a GLB of 2,621,440 bytes', { output_kind: '3d', output_path: '/data/artifacts/model.glb' }, '3D model, GLB, 2.5 MB'],
    ['300 bytes of text', { output_kind: 'text', output_path: '/data/artifacts/notes.txt' }, 'text, 1 KB'],
    ['a 3D model without an extension', { output_kind: '3d', output_path: '/data/artifacts/thing' }, '3D model, 3.0 MB'],
    ['a kind of its own', { output_kind: 'mesh', output_path: '/data/artifacts/notes.txt' }, 'mesh, 1 KB'],
    ['no kind', { output_path: '/data/artifacts/notes.txt' }, 'file, 1 KB'],
    ['a running video', { output_kind: 'video', status: 'running', output_path: '/data/artifacts/notes.txt' }, 'video'],
    ['a finished node without a file', { output_kind: '3d' }, '3D model'],
    ['an unreadable image', { output_kind: 'image', output_path: '/data/artifacts/broken.png' }, 'image'],
    ['a missing file', { output_kind: 'audio', output_path: '/data/artifacts/gone.mp3' }, 'audio'],
  ])('%s', async (_, over, text) => expect(await describeOutput(node(over))).toBe(text));

  it.each<[number, string]>([
    [0, '1 KB'],
    [300, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
  ])('%s bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it('words kinds', () =>
    expect(['image', 'video', 'audio', '3d', 'text', 'file', null, 'x'].map(kindWord)).toEqual([
      'image',
      'video',
      'audio',
      '3D model',
      'text',
      'file',
      'file',
      'x',
    ]));
});

it('gives no length, previews or failures for what it cannot measure', async () => {
  expect(await mediaSeconds(node({ output_kind: 'text', output_path: '/data/artifacts/notes.txt' }))).toBeNull();
  expect(await mediaSeconds(node({ output_kind: 'audio', status: 'failed', output_path: '/data/artifacts/notes.txt' }))).toBeNull();
  expect(await mediaSeconds(node({ output_kind: 'audio', output_path: '/data/artifacts/gone.mp3' }))).toBeNull();
  expect(
    await mediaPreviews([
      node({ output_kind: 'image', output_path: '/data/artifacts/gone.png' }),
      node({ output_kind: 'text', output_path: '/data/artifacts/notes.txt' }),
    ]),
  ).toEqual([]);
});

it('writes a data URL with the type, else octet-stream', async () => {
  expect(await blobDataUrl(new Blob(['hi'], { type: 'image/jpeg' }))).toBe('data:image/jpeg;base64,aGk=');
  expect(await blobDataUrl(new Blob([new Uint8Array([255, 0])]))).toBe('data:application/octet-stream;base64,/wA=');
});
