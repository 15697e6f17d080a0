// The stand-in "key" of a fal run paid with Talvo credits. It only travels inside the page as
// the key argument of fal operations: it is never sent to fal and never stored as a key.
export const CREDITS_PSEUDO_KEY = 'uwtfq-xwmezio';

export function isCreditsKey(key: string | null | undefined): boolean {
  return key === CREDITS_PSEUDO_KEY;
}
