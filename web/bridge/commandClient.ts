// One command call per account, included-agent and credits operation. Arguments go out as
// given: the commands trim and check them.
import { failureText } from './failureText';
import { hostLost } from './hostLink';
import { invoke } from './invoke';
import type { AccountState, BrainCompletion, CreditsReply, IncludedBrain } from './accountRecords';

const UNAVAILABLE_BRAIN: IncludedBrain = {
  available: false,
  label: 'Included agent',
  reason: 'unavailable',
  remaining: null,
  resets_at: null,
};

export const commandClient = {
  accountState: () => invoke<AccountState>('account_state', {}),
  sendCode: (email: string) => invoke<null>('auth_send_code', { email }),
  verifyCode: (email: string, code: string) => invoke<null>('auth_verify_code', { email, code }),
  reviewSignIn: (email: string, code: string) => invoke<null>('auth_review', { email, code }),
  oauth: (provider: string) => invoke<null>('auth_oauth', { provider }),
  signOut: () => invoke<null>('auth_sign_out', {}),
  completeOnboarding: (interests: string[]) => invoke<null>('onboarding_complete', { interests }),
  credits: (op: string, query: string, body?: unknown) => invoke<CreditsReply>('credits_call', { op, query, body: body ?? null }),
  // A program that is gone says nothing about the included agent: the page keeps what it knew.
  brainStatus: (): Promise<IncludedBrain> =>
    invoke<IncludedBrain>('brain_status', {}).catch((failure: unknown) => {
      if (hostLost()) throw failure;
      return { ...UNAVAILABLE_BRAIN };
    }),
  brainComplete: (system: string, prompt: string, images?: string[] | null): Promise<BrainCompletion> =>
    invoke<BrainCompletion>('brain_complete', { system, prompt, images: images && images.length > 0 ? images : null }).catch((failure: unknown) => ({
      ok: false,
      code: 'other',
      error: failureText(failure),
      resetsAt: null,
      retryAfter: null,
    })),
};
