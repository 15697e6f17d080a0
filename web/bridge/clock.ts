// The page's steady clock: waits and elapsed times read it through the platform adapter, so a test
// builds its platform with a clock of its own and passes long time limits at once while requests
// stay real.

export interface PlatformClock {
  /** Milliseconds on a steady scale. */
  now(): number;
  /** Calls back after ms milliseconds; answers a handle for cancel. */
  schedule(ms: number, callback: () => void): unknown;
  cancel(handle: unknown): void;
}

export const steadyClock: PlatformClock = {
  now: () => Date.now(),
  schedule: (ms, callback) => setTimeout(callback, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};
