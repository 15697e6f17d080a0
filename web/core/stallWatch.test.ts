import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { LOOK_EVERY_MS, STALL_MS, watchForStall } from './stallWatch';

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
  const play = vi.spyOn(element, 'play').mockResolvedValue(undefined);
  return { element, state, load, play };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('watchForStall', () => {
  test('a player whose time stands still with its data there is loaded again and goes on from where it stood', () => {
    const { element, load, play } = player();
    const stop = watchForStall(element);
    vi.advanceTimersByTime(STALL_MS - LOOK_EVERY_MS);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(LOOK_EVERY_MS);
    expect(load).toHaveBeenCalledTimes(1);
    element.dispatchEvent(new Event('loadedmetadata'));
    expect(element.currentTime).toBe(3.7);
    expect(play).toHaveBeenCalledTimes(1);
    // Its watch ends with its playing.
    stop();
    vi.advanceTimersByTime(10 * STALL_MS);
    expect(load).toHaveBeenCalledTimes(1);
  });

  test.each<[string, Partial<State>]>([
    ['paused', { paused: true }],
    ['at its end', { ended: true }],
    ['seeking', { seeking: true }],
    ['still loading the data ahead', { buffered: [[0, 3.8]] }],
    ['without any data', { buffered: [] }],
  ])('a player %s is not stuck', (_, over) => {
    const { element, load } = player(over);
    watchForStall(element);
    vi.advanceTimersByTime(3 * STALL_MS);
    expect(load).not.toHaveBeenCalled();
  });

  test('a player whose time moves is never restarted; one stuck just before its end, with the data to its end, is', () => {
    const moving = player();
    watchForStall(moving.element);
    for (let k = 0; k < 20; k += 1) {
      moving.state.currentTime += 0.25;
      vi.advanceTimersByTime(LOOK_EVERY_MS);
    }
    expect(moving.load).not.toHaveBeenCalled();

    const nearEnd = player({ currentTime: 9.8 });
    watchForStall(nearEnd.element);
    vi.advanceTimersByTime(STALL_MS + LOOK_EVERY_MS);
    expect(nearEnd.load).toHaveBeenCalledTimes(1);
  });

  test('in a hidden window a player is not stuck', () => {
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const { element, load } = player();
    watchForStall(element);
    vi.advanceTimersByTime(3 * STALL_MS);
    expect(load).not.toHaveBeenCalled();
    hidden.mockReturnValue('visible');
    vi.advanceTimersByTime(STALL_MS + LOOK_EVERY_MS);
    expect(load).toHaveBeenCalledTimes(1);
  });
});
