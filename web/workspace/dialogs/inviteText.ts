import type { InviteRecord } from '../../api/invites';

export const INVITE_CODE_MAX = 14;

/** What the share action sends along with the link. */
export function inviteMessage(info: Pick<InviteRecord, 'friend_credits' | 'link'>): string {
  return `I've been making videos and images with Talvo, an AI agent for creative models. Join with my invite and get ${info.friend_credits} bonus credits: ${info.link}`;
}

/** The claim input as typed: upper case, at most 14 characters. */
export function typedInviteCode(text: string): string {
  return Array.from(text.toUpperCase()).slice(0, INVITE_CODE_MAX).join('');
}

export function shownLink(link: string): string {
  return link.replace(/^https?:\/\//u, '');
}

export function limitLine(info: Pick<InviteRecord, 'monthly_cap' | 'left_this_month'>): string {
  const limit =
    info.left_this_month > 0
      ? `Up to ${info.monthly_cap} rewarded friends a month (${info.left_this_month} left this month).`
      : `You've reached this month's ${info.monthly_cap} rewarded friends; friends who join still get their credits.`;
  return `${limit} Rewards are for new accounts with a permanent email address.`;
}
