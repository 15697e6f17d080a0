// Messages to the maker's support team: the categories, the quick answers, the details that help
// to see what went wrong, and the request itself.
import { appBuild } from '../core/build';
import { APP_VERSION } from '../core/appVersion';
import { SUPPORT_ADDRESS } from '../core/siteAddresses';
import { postJson } from './postJson';

export const SUPPORT_CATEGORIES = [
  { id: 'stuck', label: "I'm stuck or confused" },
  { id: 'failed', label: 'A step failed' },
  { id: 'credits', label: 'Credits' },
  { id: 'sign-in', label: 'Signing in' },
  { id: 'idea', label: 'Idea or feedback' },
  { id: 'other', label: 'Something else' },
] as const;

export const QUICK_ANSWERS = [
  {
    question: 'A step failed',
    answer:
      "Press Try again on the step. If the message names a provider key that is wrong or out of credit, fix it in Provider keys. If it keeps failing, send us a message below with the details ticked and we'll look at what happened.",
  },
  {
    question: 'Keys and providers',
    answer:
      "Talvo runs models with your own provider keys, at the providers' prices. Add them from Provider keys in the account menu. fal models can also run on Talvo credits, without a key.",
  },
  {
    question: 'Credits',
    answer: 'Your Talvo credit balance shows in Provider keys. A plan shows what each step should cost before you run it.',
  },
  {
    question: 'Signing in',
    answer:
      "Use the method you signed up with (Google, Apple or email). Email codes expire after 10 minutes; if one hasn't arrived, check spam for a message from Talvo.",
  },
] as const;

const OPEN_ANSWER: Record<string, string> = { failed: 'A step failed', credits: 'Credits', 'sign-in': 'Signing in' };

/** The quick answer that starts open for a category, or null for all closed. */
export function openAnswerFor(category: string | undefined): string | null {
  return OPEN_ANSWER[category ?? ''] ?? null;
}

export const SUPPORT_TIMEOUT_MS = 30000;
const MESSAGE_MIN_LENGTH = 5;

export type SupportDetails = Record<string, string>;

export interface SupportRequest {
  category: string;
  message: string;
  email: string;
  details: SupportDetails;
}

/** The version, platform and distribution, then the given project and error when not empty. */
export async function supportDetails(extra: { project?: string | null; error?: string | null } = {}): Promise<SupportDetails> {
  const details: SupportDetails = { app_version: APP_VERSION };
  const build = await appBuild();
  details.platform = build.os || 'unknown';
  details.distribution = build.distribution;
  if (extra.project) details.project = extra.project;
  if (extra.error) details.error = extra.error;
  return details;
}

/** One or more characters other than "@" and white space on each side, and a domain ending of two or more. */
const REPLY_ADDRESS = /^[^@\s]+@[^@\s]+\.[^@\s]{2,}$/u;

function replyAddressValid(address: string): boolean {
  return REPLY_ADDRESS.test(address);
}

export function canSendSupport(message: string, address: string): boolean {
  return message.trim().length >= MESSAGE_MIN_LENGTH && replyAddressValid(address.trim());
}

async function readReply(reply: Response): Promise<{ ok: boolean; body: Record<string, unknown> | null }> {
  let body: unknown = null;
  try {
    body = await reply.json();
  } catch {
    // An unreadable body counts as none.
  }
  return { ok: reply.ok, body: body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : null };
}

/** Posts the request; fails with a sentence the dialog shows as it is. */
export async function sendSupportRequest(request: SupportRequest): Promise<{ id: string | null }> {
  let answer: { ok: boolean; body: Record<string, unknown> | null };
  try {
    answer = await postJson('/api/support', request, SUPPORT_TIMEOUT_MS, readReply);
  } catch {
    throw new Error(`Talvo can't reach its servers. Check your connection, or email ${SUPPORT_ADDRESS}.`);
  }
  if (!answer.ok) {
    const error = answer.body?.error;
    throw new Error(typeof error === 'string' && error !== '' ? error : `Your message couldn't be sent. Email ${SUPPORT_ADDRESS} instead.`);
  }
  const id = answer.body?.id;
  return { id: typeof id === 'string' ? id : null };
}
