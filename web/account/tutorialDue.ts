import { readStored, removeStored } from '../shell/storage';

const TUTORIAL_DUE_PREFIX = 'talvo:tutorial-due:';

/** True once after onboarding marked the tutorial due for this user on this device. */
export function takeTutorialDue(userId: string): boolean {
  const key = `${TUTORIAL_DUE_PREFIX}${userId}`;
  if (readStored(key) !== '1') return false;
  removeStored(key);
  return true;
}
