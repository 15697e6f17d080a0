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
