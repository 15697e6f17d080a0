import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { isNudging, LOOK_EVERY_MS, STALL_MS, START_STALL_MS, watchForStall } from './stallWatch';

interface State {
  currentTime: number;
  duration: number;
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  buffered: Array<[number, number]>;
}

/** A video element whose playback state the test sets, with load and play recorded. */
function player(over: Partial<State> = {}) {
  const state: State = { currentTime: 3.7, duration: 10, paused: false, ended: false, seeking: false, buffered: [[0, 10]], ...over };
  const element = document.createElement('video');
  for (const name of ['duration', 'paused', 'ended', 'seeking'] as const) {
    Object.defineProperty(element, name, { get: () => state[name], configurable: true });
  }
  Object.defineProperty(element, 'currentTime', {
    get: () => state.currentTime,
    set: (value: number) => (state.currentTime = value),
    configurable: true,
  });
  Object.defineProperty(element, 'buffered', {
    get: () => ({ length: state.buffered.length, start: (k: number) => state.buffered[k]![0], end: (k: number) => state.buffered[k]![1] }),
    configurable: true,
  });
  // Loading again starts the element from nothing, as the web view does.
  const load = vi.spyOn(element, 'load').mockImplementation(() => (state.currentTime = 0));
  const play = vi.spyOn(element, 'play').mockImplementation(async () => {
    state.paused = false;
  });
  const pause = vi.spyOn(element, 'pause').mockImplementation(() => {
    state.paused = true;
    element.dispatchEvent(new Event('pause'));
  });
  return { element, state, load, play, pause };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets the promises that can settle now settle, under fake timers. */
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('watchForStall', () => {
  test('a player stuck as it starts is paused and played again, and not loaded again once that moves it', async () => {
    const { element, state, load, play, pause } = player({ currentTime: 0 });
    watchForStall(element);
    await vi.advanceTimersByTimeAsync(START_STALL_MS - LOOK_EVERY_MS);
    expect(pause).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect([pause.mock.calls.length, play.mock.calls.length, state.paused]).toEqual([1, 1, false]);
    for (let k = 0; k < 20; k += 1) {
      state.currentTime += 0.25;
      await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    }
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([1, 0]);
  });

  test('a player stuck as it starts that a pause and a play do not move is loaded again, and goes on from where it stood', async () => {
    const { element, load, play, pause } = player();
    watchForStall(element);
    await vi.advanceTimersByTimeAsync(START_STALL_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(START_STALL_MS - LOOK_EVERY_MS);
    expect(load).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect(load).toHaveBeenCalledTimes(1);
    element.dispatchEvent(new Event('loadedmetadata'));
    expect(element.currentTime).toBe(3.7);
    expect(play).toHaveBeenCalledTimes(2);
    // Loaded again and still stuck, it is loaded again only after a long stall: no nudge and reload every few seconds.
    await vi.advanceTimersByTimeAsync(STALL_MS - LOOK_EVERY_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([1, 2]);
  });

  test('a player that moved and then stands still is loaded again after a long stall, with no nudge first', async () => {
    const { element, state, load, pause } = player();
    const stop = watchForStall(element);
    state.currentTime += 0.5;
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    await vi.advanceTimersByTimeAsync(STALL_MS - LOOK_EVERY_MS);
    expect(load).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([0, 1]);
    // Its watch ends with its playing.
    stop();
    await vi.advanceTimersByTimeAsync(10 * STALL_MS);
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("its own pause is told apart from a person's, and a watch ended meanwhile does not play it again", async () => {
    const { element, play, pause } = player();
    pause.mockImplementation(() => undefined);
    const stop = watchForStall(element);
    await vi.advanceTimersByTimeAsync(START_STALL_MS);
    expect(pause).toHaveBeenCalledTimes(1);
    expect(isNudging(element)).toBe(true);
    stop();
    element.dispatchEvent(new Event('pause'));
    await settle();
    expect(isNudging(element)).toBe(false);
    expect(play).not.toHaveBeenCalled();
  });

  test.each<[string, Partial<State>]>([
    ['paused', { paused: true }],
    ['at its end', { ended: true }],
    ['seeking', { seeking: true }],
    ['still loading the data ahead', { buffered: [[0, 3.8]] }],
    ['without any data', { buffered: [] }],
  ])('a player %s is not stuck', async (_, over) => {
    const { element, load, pause } = player(over);
    watchForStall(element);
    await vi.advanceTimersByTimeAsync(3 * STALL_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([0, 0]);
  });

  test('a player whose time moves is never restarted; one stuck just before its end, with the data to its end, is', async () => {
    const moving = player();
    watchForStall(moving.element);
    for (let k = 0; k < 20; k += 1) {
      moving.state.currentTime += 0.25;
      await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    }
    expect([moving.pause.mock.calls.length, moving.load.mock.calls.length]).toEqual([0, 0]);

    const nearEnd = player({ currentTime: 9.8 });
    watchForStall(nearEnd.element);
    await vi.advanceTimersByTimeAsync(2 * START_STALL_MS);
    expect([nearEnd.pause.mock.calls.length, nearEnd.load.mock.calls.length]).toEqual([1, 1]);
  });

  test('in a hidden window a player is not stuck', async () => {
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const { element, load, pause } = player();
    watchForStall(element);
    await vi.advanceTimersByTimeAsync(3 * STALL_MS);
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([0, 0]);
    hidden.mockReturnValue('visible');
    await vi.advanceTimersByTimeAsync(START_STALL_MS);
    expect(pause).toHaveBeenCalledTimes(1);
  });
});
