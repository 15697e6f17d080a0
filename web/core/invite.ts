import { readStored, removeStored, writeStored } from './storage';

export const INVITE_KEY = 'talvo:invite';
const INVITE_LENGTH = 16;

/** Keeps an invite code from the page's address for later and takes it out of the address. */
export function captureInvite(): void {
  const url = new URL(window.location.href);
  const code = url.searchParams.get('invite');
  if (code === null) return;
  writeStored(INVITE_KEY, code.slice(0, INVITE_LENGTH));
  url.searchParams.delete('invite');
  const query = url.searchParams.toString();
  window.history.replaceState(window.history.state, '', `${url.pathname}${query ? `?${query}` : ''}${url.hash}`);
}

export function readInvite(): string | null {
  return readStored(INVITE_KEY);
}

export function clearInvite(): void {
  removeStored(INVITE_KEY);
}
