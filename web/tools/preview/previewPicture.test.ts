import { beforeEach, expect, it, vi } from 'vitest';
import { previewPicture } from './previews';

// Every encoding is recorded as [width, height, quality]; the test decides how large each comes out.
const encoded = vi.hoisted(() => ({ attempts: [] as [number, number, number][], size: (_w: number, _q: number): number => 0, fills: [] as string[] }));
vi.mock('../media', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../media')>();
  const canvas = (width: number, height: number) => ({ width, height });
  return {
    ...actual,
    makeCanvas: canvas,
    drawingContext: () => ({
      set fillStyle(value: string) {
        encoded.fills.push(value);
      },
      fillRect: () => undefined,
      drawImage: () => undefined,
    }),
    canvasToBlob: async (target: { width: number; height: number }, type: string, quality: number) => {
      encoded.attempts.push([target.width, target.height, quality]);
      return new Blob([new Uint8Array(encoded.size(target.width, quality))], { type });
    },
  };
});

beforeEach(() => {
  encoded.attempts = [];
  encoded.fills = [];
});

const picture = {} as CanvasImageSource;

it('steps the size down before the quality, and gives up after the smallest', async () => {
  encoded.size = () => 300_001;
  expect(await previewPicture(picture, { width: 2048, height: 1024 }, 512)).toBeNull();
  expect(encoded.attempts).toEqual([
    [512, 256, 0.8],
    [512, 256, 0.65],
    [512, 256, 0.5],
    [512, 256, 0.38],
    [384, 192, 0.5],
    [384, 192, 0.38],
    [256, 128, 0.5],
    [256, 128, 0.38],
    [179, 90, 0.5],
    [179, 90, 0.38],
  ]);
  expect(new Set(encoded.fills)).toEqual(new Set(['#ffffff']));
});

it('takes the first JPEG of at most 300,000 bytes', async () => {
  encoded.size = (width, quality) => (width <= 100 && quality === 0.5 ? 300_000 : 400_000);
  const preview = await previewPicture(picture, { width: 300, height: 600 }, 384);
  expect(preview).toMatch(/^data:image\/jpeg;base64,/);
  expect(encoded.attempts.at(-1)).toEqual([96, 192, 0.5]);
});
