import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';
import type { AccountState } from './types';

export interface OnboardingScreenProps {
  account: AccountState;
  onDone: () => void;
}

/** Stands in for the onboarding screen until it is built. */
export function OnboardingScreen({ account }: OnboardingScreenProps) {
  return <ScreenPlaceholder screen="onboarding" title="Onboarding" detail={account.user?.email} />;
}
