// The provider layer's one clock: waits and elapsed times read it, so tests can replace it and
// pass long time limits at once while requests stay real.

export interface ProviderClock {
  /** Milliseconds on a steady scale. */
  now(): number;
  /** Calls back after ms milliseconds; answers a handle for cancel. */
  schedule(ms: number, callback: () => void): unknown;
  cancel(handle: unknown): void;
}

const realClock: ProviderClock = {
  now: () => Date.now(),
  schedule: (ms, callback) => setTimeout(callback, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

let current: ProviderClock = realClock;

export function clock(): ProviderClock {
  return current;
}

/** Replaces the clock; null puts the real one back. */
export function setProviderClock(next: ProviderClock | null): void {
  current = next ?? realClock;
}
