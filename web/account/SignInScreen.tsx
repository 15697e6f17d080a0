import { LogoMark } from './LogoMark';
import type { AccountState } from './types';

export interface SignInScreenProps {
  account: AccountState;
  onSignedIn: () => void;
  onConfigStale: () => void;
}

/** Stands in for the sign-in screen until it is built. */
export function SignInScreen({ account }: SignInScreenProps) {
  return (
    <main className="screen-placeholder" data-screen="sign-in">
      <LogoMark size={28} className="logo-mark big" />
      <h1>Sign in</h1>
      <p className="muted">{account.mode === 'preview' ? 'Preview mode' : 'Talvo account'}</p>
    </main>
  );
}
