import { readStored, writeStored } from '../../core/storage';

const FOLLOW_UPS: Readonly<Record<string, readonly string[]>> = {
  video: ['Make it 1:1', 'Redo the voiceover', 'Trim it to 6 seconds'],
  audio: ['Make the voice warmer', 'Slow it down a little', 'Add a soft music bed'],
  image: ['Try another variation', 'Make it 9:16', 'Animate it'],
  '3d': ['Turn it into a turntable video', 'Try another model'],
};

/** Requests that suit a finished result of this kind. */
export function followUps(kind: string | null | undefined): string[] {
  return [...(FOLLOW_UPS[kind ?? ''] ?? ['Try another variation'])];
}

export const UNDO_NOTE_KEY = 'talvo.undo-note';

/** True the first time the undo note is asked for on this installation (every time without storage). */
export function takeUndoNote(): boolean {
  if (readStored(UNDO_NOTE_KEY) !== null) return false;
  writeStored(UNDO_NOTE_KEY, '1');
  return true;
}
