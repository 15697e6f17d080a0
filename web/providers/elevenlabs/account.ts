// The key's plan and credits, as the providers dialog shows them.
import { asRecord, asText, readReplyBody } from '../mediaAdapterRoutines';
import { keyCheckFault, requireShape } from '../replyText';
import { elevenLabsCode, elevenLabsError, send } from './client';
import { voiceCategoryLabel } from './voices';

export interface ElevenLabsAccount {
  plan: string;
  credits_used: number | null;
  credits_limit: number | null;
  resets_at: string | null;
}

const PLAN_NAMES: Readonly<Record<string, string>> = {
  '': 'ElevenLabs',
  free: 'Free',
  starter: 'Starter',
  creator: 'Creator',
  pro: 'Pro',
  growing_business: 'Business',
  scale: 'Scale',
  enterprise: 'Enterprise',
  trial: 'Trial',
  go: 'Go',
};

export function planName(tier: string): string {
  const parts = tier.split('_');
  const end = parts.findIndex((part) => /^[0-9]*$/.test(part));
  const base = (end < 0 ? parts : parts.slice(0, end)).join('_');
  if (Object.hasOwn(PLAN_NAMES, base)) return PLAN_NAMES[base]!;
  if (base.startsWith('grant')) return 'Grant';
  return voiceCategoryLabel(base);
}

function wholeOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) ? value : null;
}

/** RFC 3339 has four-digit years: a time outside years 0000 to 9999 is no reset date. */
function resetTime(value: unknown): string | null {
  if (typeof value !== 'number' || !Number.isInteger(value)) return null;
  const time = new Date(value * 1000);
  if (Number.isNaN(time.getTime())) return null;
  const year = time.getUTCFullYear();
  if (year < 0 || year > 9999) return null;
  return `${time.toISOString().slice(0, 19)}+00:00`;
}

export function accountFromSubscription(subscription: unknown): ElevenLabsAccount {
  const record = asRecord(subscription);
  return {
    plan: planName(asText(record.tier) ?? ''),
    credits_used: wholeOrNull(record.character_count),
    credits_limit: wholeOrNull(record.character_limit),
    resets_at: resetTime(record.next_character_count_reset_unix),
  };
}

/** The key's plan and credits; none when the key may not read them. */
export async function readElevenLabsAccount(key: string, signal?: AbortSignal): Promise<ElevenLabsAccount | null> {
  const reply = await send(key, '/v1/user/subscription', signal ? { signal } : {});
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('ElevenLabs', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.ok) {
    // The subscription names its tier and counts its characters; anything else is no answer.
    requireShape('ElevenLabs', reply.status, body, (record) => typeof record.tier === 'string' || typeof record.character_count === 'number');
    return accountFromSubscription(body);
  }
  if (reply.status === 403 || (reply.status === 401 && elevenLabsCode(body).includes('permission'))) return null;
  throw new Error(elevenLabsError(reply.status, body, 'the key check'));
}
