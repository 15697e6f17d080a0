// The step runs of one turn: how many started and failed, which steps were redone, and which keep
// failing, so a turn neither redoes a step twice on its own nor tries a failing one a third time.
import { unfinishedStepText } from './turnTexts';

export class StepRunTally {
  /** Runs started this turn. */
  started = 0;
  /** Runs that failed this turn. */
  failures = 0;
  /** The last failure in words: step, title and what went wrong. */
  lastFailure = '';
  /** Steps redone this turn. */
  readonly redone = new Set<string>();
  /** Failures of each step since its last success. */
  private readonly failedInARow = new Map<string, number>();

  succeeded(stepId: string): void {
    this.failedInARow.delete(stepId);
  }

  failed(stepId: string, n: number, title: string, why: string): void {
    this.failures += 1;
    this.failedInARow.set(stepId, (this.failedInARow.get(stepId) ?? 0) + 1);
    this.lastFailure = unfinishedStepText(n, title, why);
  }

  failedTwice(stepId: string): boolean {
    return (this.failedInARow.get(stepId) ?? 0) >= 2;
  }
}
