// The user's invite record and the claim of a friend's code. Both ride on the credits "status"
// operation of the maker's service, told apart by their query.
import { creditsCall, creditsStatus } from '../providers/credits';
import { isPlainRecord } from '../providers/extraction';

export interface InviteRecord {
  code: string;
  link: string;
  inviter_credits: number;
  friend_credits: number;
  monthly_cap: number;
  invited: number;
  rewarded: number;
  earned: number;
  left_this_month: number;
  invited_by: 'pending' | 'rewarded' | null;
}

export interface InviteClaimResult {
  ok: boolean;
  message: string;
}

const COUNTS = ['inviter_credits', 'friend_credits', 'monthly_cap', 'invited', 'rewarded', 'earned', 'left_this_month'] as const;
const CODE_LENGTH = 12;

export const INVITES_UNAVAILABLE = "Invites aren't available right now. Try again later.";

const asRecord = (value: unknown): Record<string, unknown> => (isPlainRecord(value) ? value : {});

function count(value: unknown): number {
  if (value === undefined) return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

/** A typed code as the service takes it: upper case, letters and digits only, at most 12; "X" when nothing is left. */
export function normaliseInviteCode(code: string): string {
  const kept = code
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, CODE_LENGTH);
  return kept === '' ? 'X' : kept;
}

/** The user's invite record, or null when invites are not available or anything failed. */
export async function inviteInfo(): Promise<InviteRecord | null> {
  try {
    const referral = asRecord(asRecord(await creditsCall('status', undefined, '?referral=1')).referral);
    if (typeof referral.code !== 'string' || typeof referral.link !== 'string') return null;
    const counts = Object.fromEntries(COUNTS.map((name) => [name, count(referral[name])])) as Record<(typeof COUNTS)[number], number>;
    const invitedBy = referral.invited_by === 'pending' || referral.invited_by === 'rewarded' ? referral.invited_by : null;
    return { code: referral.code, link: referral.link, ...counts, invited_by: invitedBy };
  } catch {
    return null;
  }
}

/** Applies a friend's code; a refused request rejects with its text. */
export async function claimInvite(code: string): Promise<InviteClaimResult> {
  const reply = await creditsCall('status', undefined, `?claim=${normaliseInviteCode(code)}`);
  const claim = asRecord(asRecord(reply).claim);
  if (typeof claim.ok !== 'boolean') return { ok: false, message: INVITES_UNAVAILABLE };
  const fallback = claim.ok ? 'Invite applied.' : "That invite couldn't be applied.";
  const answer = { ok: claim.ok, message: typeof claim.message === 'string' ? claim.message : fallback };
  // The credits a friend's code brings show up in the balance.
  if (answer.ok) void creditsStatus({ fresh: true });
  return answer;
}
