// The sign-in method started here, kept until the signed-in user shows up so that the
// completed sign-in can be counted with it.
import { track } from '../feedback/analytics';
import { readStored, removeStored, writeStored } from '../core/storage';

export const SIGN_IN_METHOD_KEY = 'talvo:sign-in-method';

export function rememberSignInMethod(method: string): void {
  track('sign_in_started', { method });
  writeStored(SIGN_IN_METHOD_KEY, method);
}

export function takeSignInMethod(): string | null {
  const method = readStored(SIGN_IN_METHOD_KEY);
  if (method !== null) removeStored(SIGN_IN_METHOD_KEY);
  return method;
}
