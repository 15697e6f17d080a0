import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mediaReads } from './testing/mediaReads';
import { createVideoStills, frameLook, frameTimes, pickFrame, STILL_RETRY_MS, useVideoStill, type FrameLook, type VideoStill } from './videoStill';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** RGBA pixels of a 40 x 25 frame: `fill` everywhere, `lit` of them replaced by `light`. */
function pixels(fill: [number, number, number, number], lit = 0, light: [number, number, number, number] = [200, 180, 160, 255]): Uint8ClampedArray {
  const count = 1000;
  const rgba = new Uint8ClampedArray(count * 4);
  for (let k = 0; k < count; k += 1) rgba.set(k < lit ? light : fill, k * 4);
  return rgba;
}

describe('what a drawn frame shows', () => {
  test.each<[string, Uint8ClampedArray, FrameLook]>([
    ['a canvas left transparent', pixels([0, 0, 0, 0]), 'empty'],
    ['a canvas left transparent but for its colour channels', pixels([90, 90, 90, 0]), 'empty'],
    ['pure black', pixels([0, 0, 0, 255]), 'black'],
    ['video black, a few steps above zero', pixels([16, 16, 16, 255]), 'black'],
    ['black with two stray lit pixels', pixels([0, 0, 0, 255], 2), 'black'],
    ['a dark scene with a lit window', pixels([8, 10, 12, 255], 60), 'picture'],
    ['a deep red picture, dark in the other channels', pixels([120, 0, 0, 255]), 'picture'],
    ['a grey picture', pixels([128, 128, 128, 255]), 'picture'],
    ['a picture drawn over part of the canvas only', pixels([0, 0, 0, 0], 300), 'picture'],
  ])('%s', (_, rgba, look) => {
    expect(frameLook(rgba)).toBe(look);
  });

  test.each<[number, number[]]>([
    [10, [0.1, 0.5, 1]],
    [1.2, [0.1, 0.5, 0.6]],
    [0.4, [0.1, 0.2]],
    [0.1, [0.05]],
    [Number.NaN, [0.1, 0.5, 1]],
    [Number.POSITIVE_INFINITY, [0.1, 0.5, 1]],
  ])('a video of %s s is drawn from %j', (duration, times) => {
    expect(frameTimes(duration)).toEqual(times);
  });
});

describe('picking the frame of a still', () => {
  const black = { data: pixels([0, 0, 0, 255]) };
  const empty = { data: pixels([0, 0, 0, 0]) };
  const picture = { data: pixels([128, 128, 128, 255]) };

  test.each<[string, Array<{ data: Uint8ClampedArray } | null>, { data: Uint8ClampedArray } | null, number]>([
    ['a picture at once is kept, and no later frame is drawn', [picture, black], picture, 1],
    ['a black first frame is drawn again from a later one', [black, picture], picture, 2],
    ['frames that drew nothing are passed over', [empty, empty, picture], picture, 3],
    ['a video black throughout gives its black frame', [black, black, black], black, 3],
    ['a video that never draws gives none', [empty, empty, empty], null, 3],
    ['a seek that fails ends the tries with what was drawn', [black, null, picture], black, 2],
  ])('%s', async (_, frames, picked, draws) => {
    const draw = vi.fn(async (at: number) => frames[[0.1, 0.5, 1].indexOf(at)] ?? null);
    expect(await pickFrame([0.1, 0.5, 1], draw)).toBe(picked);
    expect(draw.mock.calls.map(([at]) => at)).toEqual([0.1, 0.5, 1].slice(0, draws));
  });
});

const still = (source: string): VideoStill => ({ url: `blob:still-of-${source}`, width: 640, height: 360 });

describe('video stills', () => {
  test('a still is made once and shared; one that failed is made again when next asked for', async () => {
    let failing = true;
    const make = vi.fn(async (source: string) => {
      if (source === 'thrown') throw new Error('unreadable');
      return failing && source === 'late' ? null : still(source);
    });
    const stills = createVideoStills(make);
    expect(await Promise.all([stills.still('a'), stills.still('a'), stills.still('late'), stills.still('thrown')])).toEqual([
      still('a'),
      still('a'),
      null,
      null,
    ]);
    failing = false;
    expect(await Promise.all([stills.still('a'), stills.still('late'), stills.still('thrown')])).toEqual([still('a'), still('late'), null]);
    expect(await stills.still('late')).toEqual(still('late'));
    expect(make.mock.calls.map(([source]) => source)).toEqual(['a', 'late', 'thrown', 'late', 'thrown']);
  });

  test('a view whose still failed shows it once it is mounted again, or comes into view again', async () => {
    const answers: Array<VideoStill | null> = [null, null, still('v'), null];
    const make = vi.fn(async () => answers.shift() ?? null);
    const wrapper = mediaReads({ still: make });
    function Poster({ showing }: { showing: number }) {
      const shown = useVideoStill('/store/v.mp4', showing);
      return <span data-testid="poster">{shown?.url ?? 'none'}</span>;
    }
    const view = render(<Poster showing={0} />, { wrapper });
    await act(async () => undefined);
    expect(view.getByTestId('poster').textContent).toBe('none');
    // Rendered again with nothing new about it, it does not read the file again.
    view.rerender(<Poster showing={0} />);
    await act(async () => undefined);
    expect(make).toHaveBeenCalledTimes(1);

    view.unmount();
    const again = render(<Poster showing={0} />, { wrapper });
    await act(async () => undefined);
    expect([again.getByTestId('poster').textContent, make.mock.calls.length]).toEqual(['none', 2]);
    again.rerender(<Poster showing={1} />);
    await act(async () => undefined);
    expect(again.getByTestId('poster').textContent).toBe('blob:still-of-v');
    // Made, it is kept: coming into view again asks for nothing.
    again.rerender(<Poster showing={2} />);
    await act(async () => undefined);
    expect([again.getByTestId('poster').textContent, make.mock.calls.length]).toEqual(['blob:still-of-v', 3]);
  });

  test('a view that stays shown asks again for a still that failed, a few times, later each time', async () => {
    vi.useFakeTimers();
    const cases: Array<{ answers: Array<VideoStill | null>; shows: string; reads: number }> = [
      // Failed twice (a read that ran out of time on a busy machine), then made.
      { answers: [null, null, still('v')], shows: 'blob:still-of-v', reads: 3 },
      // A file that never reads: asked once, then once per retry, then left as it is.
      { answers: [], shows: 'none', reads: 1 + STILL_RETRY_MS.length },
    ];
    for (const { answers, shows, reads } of cases) {
      const make = vi.fn(async () => answers.shift() ?? null);
      function Row() {
        return <span data-testid="thumb">{useVideoStill('/store/v.mp4')?.url ?? 'none'}</span>;
      }
      const view = render(<Row />, { wrapper: mediaReads({ still: make }) });
      await act(async () => undefined);
      expect(make).toHaveBeenCalledTimes(1);
      // Not before its time.
      await act(async () => vi.advanceTimersByTimeAsync(STILL_RETRY_MS[0]! - 1));
      expect(make).toHaveBeenCalledTimes(1);
      for (const wait of STILL_RETRY_MS) await act(async () => vi.advanceTimersByTimeAsync(wait));
      await act(async () => vi.advanceTimersByTimeAsync(10 * 60_000));
      expect([view.getByTestId('thumb').textContent, make.mock.calls.length]).toEqual([shows, reads]);
      view.unmount();
    }
  });
});
