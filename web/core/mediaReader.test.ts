import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { openReading } from './mediaReader';
import { UndecodedMedia } from './undecodedMedia';

// Lets every promise that can settle now settle.
const settled = () => new Promise((r) => setTimeout(r, 0));

let load: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  let made = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:reading-${++made}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
  load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

test('readings take turns, and one is let go only once its pending seek settled', async () => {
  const first = await openReading('video', new Blob(['a']), 'auto');
  expect(first.element.getAttribute('src')).toBe('blob:reading-1');
  expect([first.element.muted, first.element.preload]).toEqual([true, 'auto']);
  let second: Awaited<ReturnType<typeof openReading<'audio'>>> | undefined;
  void openReading('audio', new Blob(['b']), 'metadata').then((reading) => (second = reading));
  await settled();
  expect(second).toBeUndefined();

  Object.defineProperty(first.element, 'seeking', { value: true, configurable: true });
  first.close();
  first.close();
  await settled();
  // Still seeking: the element keeps its source and the next reading waits.
  expect(first.element.getAttribute('src')).toBe('blob:reading-1');
  expect(second).toBeUndefined();

  first.element.dispatchEvent(new Event('seeked'));
  await settled();
  expect(first.element.hasAttribute('src')).toBe(false);
  expect(load).toHaveBeenCalledTimes(1);
  expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:reading-1');
  expect(second?.element.tagName).toBe('AUDIO');
  second!.close();
  await settled();
});

test('a reading given up while it waits fails at once and never holds up the ones after it', async () => {
  const first = await openReading('video', new Blob(['a']), 'auto');
  const giveUp = new AbortController();
  const waiting = openReading('video', new Blob(['b']), 'auto', giveUp.signal);
  let third: Awaited<ReturnType<typeof openReading<'video'>>> | undefined;
  void openReading('video', new Blob(['c']), 'auto').then((reading) => (third = reading));
  giveUp.abort();
  await expect(waiting).rejects.toMatchObject({ name: 'AbortError' });
  first.close();
  await settled();
  expect(third?.element.getAttribute('src')).toMatch(/^blob:reading-/u);
  third!.close();
  await settled();
  // A source that cannot be taken hands the turn on as well.
  await expect(openReading('video', () => Promise.reject(new Error('gone')), 'auto')).rejects.toThrow('gone');
  const after = await openReading('video', new Blob(['d']), 'auto');
  after.close();
  await settled();
});

test('a file of a format the player cannot decode is refused before any element is made, and the turn goes on', async () => {
  const asf = Uint8Array.of(0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0, 0xaa);
  const made = vi.spyOn(document, 'createElement');
  const refused = [
    // By the type it came with, by its name, by its first bytes whatever it is called, and by the
    // stored place a taken source names.
    openReading('video', new Blob(['x'], { type: 'video/x-ms-wmv' }), 'auto'),
    openReading('audio', new File(['x'], 'song.wma'), 'metadata'),
    openReading('video', new File([asf], 'film.mp4', { type: 'video/mp4' }), 'auto'),
    openReading('audio', async () => ({ address: 'blob:taken', done: vi.fn(), name: '/d/artifacts/0123456789abcdef.wma' }), 'metadata'),
  ];
  for (const reading of refused) await expect(reading).rejects.toBeInstanceOf(UndecodedMedia);
  expect(made.mock.calls.filter(([tag]) => tag === 'video' || tag === 'audio')).toEqual([]);
  const after = await openReading('video', new File(['mp4 bytes'], 'film.mp4', { type: 'video/mp4' }), 'auto');
  expect(after.element.getAttribute('src')).toMatch(/^blob:reading-/u);
  after.close();
  await settled();
});
