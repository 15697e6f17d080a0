import { describe, expect, it, vi } from 'vitest';
import { ToolError, containRect, coverCrop, fitWithin, frameTime, parseAspect, placeOverlay, sizeFor, timeRange } from './index';
import { drawVideoFrame, openVideo, seekVideo } from './media';

describe('geometry', () => {
  it.each([
    ['16:9', 16 / 9],
    [' 9 x 16 ', 9 / 16],
    ['4/3', 4 / 3],
    ['1.85:1', 1.85],
    ['original', null],
    ['0:1', null],
    ['16:', null],
    ['a:b', null],
  ])('parseAspect(%s)', (text, ratio) => {
    const r = parseAspect(text);
    if (ratio === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(ratio);
  });

  it.each([
    [{ width: 1920, height: 1080 }, '9:16', 'cover', null, { even: true }, { width: 608, height: 1080 }],
    [{ width: 1920, height: 1080 }, '9:16', 'contain', null, { even: true }, { width: 1920, height: 3414 }],
    [{ width: 1920, height: 1080 }, '9:16', 'contain', null, { even: true, maxLong: 1920 }, { width: 1080, height: 1920 }],
    [{ width: 321, height: 241 }, 'original', 'cover', null, { even: true }, { width: 322, height: 242 }],
    [{ width: 321, height: 241 }, 'original', 'cover', null, {}, { width: 321, height: 241 }],
    [{ width: 1000, height: 1000 }, '16:9', 'contain', null, {}, { width: 1778, height: 1000 }],
    [{ width: 1000, height: 1000 }, '16:9', 'cover', null, {}, { width: 1000, height: 563 }],
    [{ width: 1000, height: 1000 }, 'original', 'cover', 500, {}, { width: 500, height: 500 }],
  ])('sizeFor(%o, %s, %s, %o, %o)', (size, aspect, fit, width, options, expected) => {
    expect(sizeFor(size, aspect, fit, width, options)).toEqual(expected);
  });

  it('crops, letter-boxes and fits', () => {
    expect(coverCrop({ width: 1000, height: 1000 }, { width: 1000, height: 563 })).toEqual({ x: 0, y: 218.5, width: 1000, height: 563 });
    expect(containRect({ width: 1000, height: 1000 }, { width: 1778, height: 1000 })).toEqual({ x: 389, y: 0, width: 1000, height: 1000 });
    expect(fitWithin({ width: 4000, height: 2000 }, 1000)).toEqual({ width: 1000, height: 500 });
    expect(fitWithin({ width: 40, height: 20 }, 1000)).toEqual({ width: 40, height: 20 });
  });

  it('places overlays inside the margins', () => {
    const logo = placeOverlay({ width: 1000, height: 500 }, { width: 100, height: 50 }, 'bottom-right', 20, 4);
    expect(logo).toEqual({ x: 760, y: 460 - 100, width: 200, height: 100 });
    expect(placeOverlay({ width: 1000, height: 500 }, { width: 100, height: 50 }, 'top-left', 20, 4)).toMatchObject({ x: 40, y: 40 });
    expect(placeOverlay({ width: 1000, height: 500 }, { width: 100, height: 50 }, 'center', 20, 4)).toMatchObject({ x: 400, y: 200 });
    const full = placeOverlay({ width: 1000, height: 500 }, { width: 100, height: 100 }, 'anything', 100, 4);
    expect(full).toEqual({ x: 540, y: 40, width: 420, height: 420 });
  });
});

describe('times', () => {
  it.each([
    [-5, null, 30, { start: 25, end: 30, duration: 5 }],
    [0, 0, 30, { start: 0, end: 30, duration: 30 }],
    [null, -10, 30, { start: 0, end: 20, duration: 20 }],
  ])('timeRange(%o, %o, %o)', (start, end, duration, range) => expect(timeRange(start, end, duration)).toEqual(range));

  it.each([
    [12, 12.004, 30, 'Nothing is left between 12 s and 12 s.'],
    [31, null, 30, 'The start (30 s) is at or past the end of the file (30 s).'],
    [10, 5, 12.345, 'Nothing is left between 10 s and 5 s.'],
  ])('timeRange(%o, %o, %o) fails', (start, end, duration, text) => {
    expect(() => timeRange(start, end, duration)).toThrow(new ToolError(text));
  });

  it.each([
    ['-1', 10, 9],
    [' Middle ', 10, 5],
    ['half', 10, 5],
    ['', 10, -1],
    ['END', 10, -1],
    ['first', 10, 0],
    ['2.5', 10, 2.5],
    ['99', 10, 10],
    ['-20', 10, 0],
  ])('frameTime(%j, %o) is %o', (text, duration, t) => expect(frameTime(text, duration)).toBe(t));

  it('refuses what is not a time', () => {
    // Callers tell this refusal apart by its code, not its words.
    expect(() => frameTime('0:05', 10)).toThrow(new ToolError('"0:05" is not a time. Use seconds (for example 2.5), or first, middle or last.', 'not_a_time'));
    expect(() => frameTime(' soon', 10)).toThrow(
      new ToolError('" soon" is not a time. Use seconds (for example 2.5), or first, middle or last.', 'not_a_time'),
    );
  });
});

describe('seeking a video for a frame', () => {
  /** A video element whose seeks end at once with the given ready state after them. */
  const videoAfterSeek = (readyState: number) => {
    const video = document.createElement('video');
    let state = 4;
    Object.defineProperty(video, 'duration', { value: 4 });
    Object.defineProperty(video, 'readyState', { get: () => state });
    Object.defineProperty(video, 'seeking', { value: false });
    let time = 0;
    Object.defineProperty(video, 'currentTime', {
      get: () => time,
      set: (t: number) => {
        time = t;
        state = readyState;
        queueMicrotask(() => video.dispatchEvent(new Event('seeked')));
      },
    });
    return video;
  };

  it('goes on once the frame is there', async () => {
    const video = videoAfterSeek(2);
    await seekVideo(video, 3);
    expect(video.currentTime).toBe(3);
  });

  it('fails, rather than leave an earlier frame to be drawn, when the frame never comes', async () => {
    vi.useFakeTimers();
    try {
      const seeking = seekVideo(videoAfterSeek(1), 3).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(10_000);
      await vi.runAllTimersAsync();
      const failure = await seeking;
      expect(failure).toBeInstanceOf(ToolError);
      expect(String(failure)).toContain('The video took too long to open.');
    } finally {
      vi.useRealTimers();
    }
  });

  /** The engine's frame callbacks on `video`, run by the test as the engine would show frames. */
  const announceFrames = (video: HTMLVideoElement) => {
    const waiting = new Map<number, VideoFrameRequestCallback>();
    let next = 1;
    video.requestVideoFrameCallback = (callback) => {
      waiting.set(next, callback);
      return next++;
    };
    video.cancelVideoFrameCallback = (handle) => void waiting.delete(handle);
    return {
      waiting,
      show(presentedFrames: number) {
        const callbacks = [...waiting.values()];
        waiting.clear();
        for (const callback of callbacks) callback(0, { presentedFrames, mediaTime: video.currentTime } as VideoFrameCallbackMetadata);
      },
    };
  };

  /** Opens `video` as a reading does, so that its engine's first-frame callback is asked. */
  const opened = async (video: HTMLVideoElement, open = openVideo) => {
    const create = document.createElement.bind(document);
    const spy = vi.spyOn(document, 'createElement').mockImplementation((name: string) => (name === 'video' ? video : create(name)));
    Object.defineProperty(video, 'videoWidth', { value: 320 });
    Object.defineProperty(video, 'videoHeight', { value: 240 });
    // Letting the reading go pauses and unloads the element, which the test's document cannot do.
    video.pause = () => undefined;
    video.load = () => undefined;
    try {
      const opening = open(new Blob(['x'], { type: 'video/mp4' }));
      await vi.waitFor(() => expect(video.getAttribute('src')).toBeTruthy());
      return { opening, loaded: () => video.dispatchEvent(new Event('loadeddata')) };
    } finally {
      spy.mockRestore();
    }
  };

  /** A video opened on an engine that told of its first frame. */
  const openedWithFirstFrame = async () => {
    const video = videoAfterSeek(4);
    const engine = announceFrames(video);
    const { opening, loaded } = await opened(video);
    engine.show(1);
    loaded();
    return { video, engine, reading: await opening };
  };

  it('where the engine tells of shown frames, waits past the seek for the frame it shows', async () => {
    const { video, engine, reading } = await openedWithFirstFrame();
    let done = false;
    const seeking = seekVideo(video, 3).then(() => (done = true));
    // The seek has ended; the frame that shows the new time has not been shown.
    await new Promise((r) => setTimeout(r, 20));
    expect(done).toBe(false);
    // A callback for a frame shown before the seek is not the one waited for.
    engine.show(1);
    await new Promise((r) => setTimeout(r, 20));
    expect(done).toBe(false);
    engine.show(2);
    await seeking;
    expect(engine.waiting.size).toBe(0);
    reading.close();
  });

  it('where the engine tells of shown frames and the seek shows none, the frame is not read', async () => {
    const { video, engine, reading } = await openedWithFirstFrame();
    vi.useFakeTimers();
    try {
      const seeking = seekVideo(video, 3).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(await seeking).toEqual(new ToolError("The video's frame at that time could not be read."));
      expect(engine.waiting.size).toBe(0);
    } finally {
      vi.useRealTimers();
      reading.close();
    }
  });

  it.each([
    ['told of late, then the frame the seek shows', [1, 2]],
    ['told of together with the frame the seek shows', [2]],
  ])('a first frame still on its way, where the engine tells of frames: %s', async (_name, shows) => {
    // Another video's frame was told of: this engine tells.
    (await openedWithFirstFrame()).reading.close();

    const video = videoAfterSeek(4);
    const engine = announceFrames(video);
    const { opening, loaded } = await opened(video);
    loaded();
    const reading = await opening;
    let done = false;
    const seeking = seekVideo(video, 3).then(() => (done = true));
    for (const presentedFrames of shows) {
      await new Promise((r) => setTimeout(r, 20));
      expect(done).toBe(false);
      engine.show(presentedFrames);
    }
    await seeking;
    expect(engine.waiting.size).toBe(0);
    reading.close();
  });

  it('an engine that has never told of a shown frame is not waited on, and the reading leaves no request behind', async () => {
    // A fresh page: nothing has been told of yet.
    vi.resetModules();
    const fresh = await import('./media');
    const video = videoAfterSeek(4);
    const engine = announceFrames(video);
    const { opening, loaded } = await opened(video, fresh.openVideo);
    loaded();
    const reading = await opening;
    await fresh.seekVideo(video, 3);
    expect(video.currentTime).toBe(3);
    // Still asked for its first frame while open; a request left pending after would have the
    // page drawn at every frame for as long as it lives.
    expect(engine.waiting.size).toBe(1);
    reading.close();
    expect(engine.waiting.size).toBe(0);
  });
});

describe('drawing a video frame', () => {
  /** A drawing surface whose pixels after drawing are `pixels` (RGBA). */
  const surfaceDrawing = (pixels: number[]) =>
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
      drawImage: () => undefined,
      getImageData: () => ({ data: Uint8ClampedArray.from(pixels) }),
    } as unknown as CanvasRenderingContext2D);

  it.each([
    ['an opaque black frame', [0, 0, 0, 255, 0, 0, 0, 255], true],
    ['a frame with one visible pixel', [0, 0, 0, 0, 9, 9, 9, 40], true],
    ['a drawing that stayed transparent', [0, 0, 0, 0, 0, 0, 0, 0], false],
  ])('%s', (_name, pixels, drawn) => {
    const spy = surfaceDrawing(pixels);
    try {
      const draw = () => drawVideoFrame(document.createElement('video'), { width: 2, height: 1 });
      if (drawn) expect(draw()).toBeInstanceOf(HTMLCanvasElement);
      else expect(draw).toThrow(new ToolError("The video's frame at that time could not be read."));
    } finally {
      spy.mockRestore();
    }
  });
});
