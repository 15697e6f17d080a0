// The probe the live-update logic asks before it reloads the page or restarts the program.
let probe: (() => boolean) | null = null;

export function setBusyProbe(next: (() => boolean) | null): void {
  probe = next;
}

/** Whether work is in flight; a probe that throws counts as not busy. */
export function isBusy(): boolean {
  try {
    return probe?.() === true;
  } catch {
    return false;
  }
}

const BUSY_POLL_MS = 2000;

/** Resolves as soon as nothing is busy: asks at once, then after every interval. */
export function waitWhileBusy(interval = BUSY_POLL_MS): Promise<void> {
  return new Promise((resolve) => {
    const ask = () => {
      if (!isBusy()) resolve();
      else setTimeout(ask, interval);
    };
    ask();
  });
}
