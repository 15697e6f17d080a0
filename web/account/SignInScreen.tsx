import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';
import type { AccountState } from './types';

export interface SignInScreenProps {
  account: AccountState;
  onSignedIn: () => void;
  onConfigStale: () => void;
}

/** Stands in for the sign-in screen until it is built. */
export function SignInScreen({ account }: SignInScreenProps) {
  return <ScreenPlaceholder screen="sign-in" title="Sign in" detail={account.mode === 'preview' ? 'Preview mode' : 'Talvo account'} />;
}
