// Texts of a step card that follow from its state alone.
import type { StepState } from '../plan';

const RUN_LABEL = /^(Running|Redoing) step \d+\s*·\s*/u;

/** "Running step 3 · Model" reads "Running · Model"; other texts stay as they are. */
export function shortRunLabel(text: string): string {
  const match = RUN_LABEL.exec(text);
  return match ? `${match[1]} · ${text.slice(match[0].length)}` : text;
}

export function stepErrorText(s: StepState): string | null {
  if (s.failedNode?.error) return s.failedNode.error;
  if (s.interrupted) return 'This run was interrupted.';
  if (s.failedNode) return 'This run failed.';
  return null;
}

/** The status line under a step's title, or null when there is none. */
export function stepStatusLine(s: StepState, statuses: ReadonlyMap<string, string>, liveLabel: string | null): string | null {
  if (s.status === 'running') {
    const status = s.runningNode ? statuses.get(s.runningNode.id) : undefined;
    if (status) return status;
    if (s.resuming) return 'Checking whether this run finished';
    if (liveLabel !== null) return shortRunLabel(liveLabel);
    // The tab that runs it hears how it goes; here it is known to be running, and no more.
    return s.runElsewhere ? 'Running' : 'Starting';
  }
  const error = stepErrorText(s);
  if (error !== null) return error;
  if (s.status === 'stale') return 'Out of date: an earlier step changed after this was made';
  if (s.current === null && s.versions.length > 0) {
    const n = s.versions.length;
    return `Undone · ${n === 1 ? '1 earlier version' : `${n} earlier versions`} kept`;
  }
  return null;
}

/** The note under the redo form, naming the later steps the agent brings up to date. */
export function redoNote(stepsAfter: number): string {
  const later = stepsAfter === 0 ? '' : ` and updates the ${stepsAfter === 1 ? 'step' : `${stepsAfter} steps`} after it`;
  return `The agent makes a new version${later}. Earlier versions stay.`;
}

/** Edits whose result is best judged against the picture they started from. */
export function comparesBefore(capability: string): boolean {
  return capability.includes('image') || capability === 'remove-background' || capability === 'restore-image';
}
