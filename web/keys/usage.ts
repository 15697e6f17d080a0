// Reading a connected ElevenLabs account for the key card and the account menu, and the fal
// credits note of the providers dialog.
import { isRecord } from '../core/own';
import type { ProviderStatus } from '../providers/keyStatus';

export interface ElevenLabsAccount {
  plan: string;
  credits_used: number | null;
  credits_limit: number | null;
  resets_at: string | null;
}

const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** The status record's account as an ElevenLabs account, or null when it holds none. */
export function readAccount(account: unknown): ElevenLabsAccount | null {
  if (!isRecord(account) || typeof account.plan !== 'string') return null;
  return {
    plan: account.plan,
    credits_used: numberOrNull(account.credits_used),
    credits_limit: numberOrNull(account.credits_limit),
    resets_at: typeof account.resets_at === 'string' ? account.resets_at : null,
  };
}

export function creditsLeft(account: ElevenLabsAccount): { left: number; limit: number } | null {
  const { credits_used: used, credits_limit: limit } = account;
  if (used === null || limit === null || limit <= 0) return null;
  return { left: Math.max(0, limit - used), limit };
}

export function compactNumber(value: number): string {
  return new Intl.NumberFormat(undefined, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}

export function accountSummary(account: ElevenLabsAccount): string {
  const credits = creditsLeft(account);
  return credits ? `${account.plan} · ${compactNumber(credits.left)} credits left` : `${account.plan} plan`;
}

export function creditsNote(providers: readonly ProviderStatus[]): string | null {
  const fal = providers.find((p) => p.id === 'fal');
  return fal && !fal.connected && fal.credits ? 'No fal key? fal models can run on your Talvo credits instead. Credits are for fal models only.' : null;
}
