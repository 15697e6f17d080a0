// The account operations of webApi. Reading the account state finishes the onboarding by
// itself for a user who already connected a provider on this device.
import { listConnectedProviders } from '../providers/directory';
import { commandClient } from '../bridge/commandClient';
import type { AccountState } from '../bridge/accountRecords';

export function createAccountApi(listConnected: () => Promise<string[]> = listConnectedProviders) {
  // The last user considered for the automatic completion; lives as long as the page.
  let lastOnboardingCheck: string | null = null;

  async function accountState(): Promise<AccountState> {
    const state = await commandClient.accountState();
    if (!state.user || state.onboarding.done || state.user.id === lastOnboardingCheck) return state;
    lastOnboardingCheck = state.user.id;
    const connected = await listConnected().catch(() => [] as string[]);
    if (connected.length === 0) return state;
    await commandClient.completeOnboarding(state.onboarding.interests).catch(() => undefined);
    return { ...state, onboarding: { ...state.onboarding, done: true } };
  }

  return {
    accountState,
    sendCode: commandClient.sendCode,
    verifyCode: commandClient.verifyCode,
    reviewSignIn: commandClient.reviewSignIn,
    oauth: commandClient.oauth,
    signOut: commandClient.signOut,
    completeOnboarding: commandClient.completeOnboarding,
  };
}

export type AccountApi = ReturnType<typeof createAccountApi>;
