import { LogoMark } from './LogoMark';
import type { AccountState } from './types';

export interface OnboardingScreenProps {
  account: AccountState;
  onDone: () => void;
}

/** Stands in for the onboarding screen until it is built. */
export function OnboardingScreen({ account }: OnboardingScreenProps) {
  return (
    <main className="screen-placeholder" data-screen="onboarding">
      <LogoMark size={28} className="logo-mark big" />
      <h1>Onboarding</h1>
      <p className="muted">{account.user?.email}</p>
    </main>
  );
}
