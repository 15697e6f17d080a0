import { Gift, KeyRound, LifeBuoy, LogOut } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { AccountState } from '../../account/types';
import type { ProviderStatus } from '../../providers/keyStatus';
import { BrandMark } from '../../shell/marks/BrandMark';
import { accountSummary, readAccount } from '../providers/usage';
import { initialsOf } from './initials';

export interface AccountMenuProps {
  account: AccountState;
  providers?: readonly ProviderStatus[];
  onSignOut: () => void;
  onProviders: () => void;
  onHelp: () => void;
  onInvite: () => void;
}

function connectedTooltip(connected: readonly ProviderStatus[]): string {
  return connected
    .map((provider) => {
      const account = readAccount(provider.account);
      return account ? `${provider.name}: ${accountSummary(account)}` : provider.name;
    })
    .join('\n');
}

/** The user's avatar with a pop-up of provider keys, invitations, help and sign-out. */
export function AccountMenu({ account, providers = [], onSignOut, onProviders, onHelp, onInvite }: AccountMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const user = account.user;
  const displayName = user?.name || user?.email || '';
  const initials = initialsOf(user?.name || user?.email || '');
  const connected = providers.filter((provider) => provider.connected);

  // The menu closes on a press elsewhere or on Escape; nothing listens while it is closed.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as globalThis.Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const closeAnd = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  return (
    <div className="account" ref={box}>
      {open && (
        <div className="account-pop" role="menu">
          <div className="account-pop-head">
            <div className="text-strong ellipsis">{displayName}</div>
            {user?.name && <div className="muted small ellipsis">{user.email}</div>}
          </div>
          <button type="button" role="menuitem" className="menu-item" onClick={closeAnd(onProviders)}>
            <KeyRound size={14} aria-hidden="true" /> Provider keys
            {connected.length > 0 && (
              <span className="menu-marks" title={connectedTooltip(connected)}>
                {connected.map((provider) => (
                  <BrandMark key={provider.id} id={provider.id} size={12} title={provider.name} />
                ))}
              </span>
            )}
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={closeAnd(onInvite)}>
            <Gift size={14} aria-hidden="true" /> Invite friends
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={closeAnd(onHelp)}>
            <LifeBuoy size={14} aria-hidden="true" /> Help and support
          </button>
          <div className="menu-sep" />
          <button type="button" role="menuitem" className="menu-item danger" onClick={onSignOut}>
            <LogOut size={14} aria-hidden="true" /> Sign out
          </button>
        </div>
      )}
      <button
        type="button"
        className={`account-btn${open ? ' open' : ''}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="avatar">{user?.avatar_url ? <img src={user.avatar_url} alt="" /> : initials || 'T'}</span>
        <span className="account-text">
          <span className="account-email ellipsis">{displayName}</span>
        </span>
      </button>
    </div>
  );
}
