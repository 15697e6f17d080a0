// A clock for tests: time only moves when a wait is run. By default every wait runs at once
// (long time limits pass in no time); held waits stay pending until the test runs or drops them.
import type { ProviderClock } from '../clock';

interface Timer {
  ms: number;
  callback: () => void;
  done: boolean;
}

export function createTestClock(options: { hold?: boolean } = {}) {
  let now = 0;
  const waits: number[] = [];
  const pending: Timer[] = [];
  let notify: (() => void) | null = null;

  const run = (timer: Timer) => {
    if (timer.done) return;
    timer.done = true;
    now += timer.ms;
    timer.callback();
  };

  const clock: ProviderClock = {
    now: () => now,
    schedule(ms, callback) {
      const timer: Timer = { ms, callback, done: false };
      waits.push(ms);
      if (options.hold) {
        pending.push(timer);
        notify?.();
      } else {
        setImmediate(() => run(timer));
      }
      return timer;
    },
    cancel(handle) {
      (handle as Timer).done = true;
    },
  };

  return {
    clock,
    /** Every wait asked for, in milliseconds, in order. */
    waits,
    advance(ms: number) {
      now += ms;
    },
    /** Resolves with the next held wait once one is pending. */
    async nextWait(): Promise<{ ms: number; run: () => void }> {
      while (!pending.some((t) => !t.done)) await new Promise<void>((resolve) => (notify = resolve));
      const timer = pending.find((t) => !t.done)!;
      return { ms: timer.ms, run: () => run(timer) };
    },
  };
}

/** A test clock that the test's platform reads from now on. */
export function giveTestClock(platform: { useClock(clock: ProviderClock): void }, options: { hold?: boolean } = {}) {
  const testClock = createTestClock(options);
  platform.useClock(testClock.clock);
  return testClock;
}
