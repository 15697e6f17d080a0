// What counts as work in flight for the live update: a live turn, provider runs, resumes.

export interface WorkInFlight {
  /** Resumes interrupted runs now; failures are ignored. */
  resumeInterruptedRuns: () => Promise<void>;
  /** Work counts as in flight while a turn is live, a provider run is going or a run is being resumed. */
  workInFlight: () => boolean;
}

export function createWorkInFlight(parts: { resume: () => Promise<void>; runsInFlight: () => number; turnsBusy: () => boolean }): WorkInFlight {
  let resuming = 0;
  return {
    async resumeInterruptedRuns() {
      resuming++;
      try {
        await parts.resume();
      } catch {
        // A run that cannot be resumed now is tried again at the next trigger.
      } finally {
        resuming--;
      }
    },
    workInFlight: () => parts.turnsBusy() || resuming > 0 || parts.runsInFlight() > 0,
  };
}
