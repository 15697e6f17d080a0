import { Gift, KeyRound, LifeBuoy, LogOut } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { AccountState } from '../../bridge/accountRecords';
import type { ProviderStatus } from '../../providers/keyStatus';
import { BrandMark } from '../../core/marks/BrandMark';
import { accountSummary, readAccount } from '../../keys/usage';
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

/** The user's avatar with a pop-up of provider keys, invitations, help and sign-out: a menu button. */
export function AccountMenu({ account, providers = [], onSignOut, onProviders, onHelp, onInvite }: AccountMenuProps) {
  // The item that takes the focus when the menu opens: the first, or the last after ArrowUp.
  const [open, setOpen] = useState<'first' | 'last' | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const user = account.user;
  const displayName = user?.name || user?.email || '';
  const initials = initialsOf(user?.name || user?.email || '');
  const connected = providers.filter((provider) => provider.connected);

  // The menu closes on a press elsewhere or on Escape; nothing listens while it is closed. Escape is
  // taken first and used up, so the drawer the menu may sit in stays open.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as globalThis.Node)) setOpen(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      const inside = box.current?.contains(document.activeElement) ?? false;
      setOpen(null);
      if (inside) button.current?.focus();
    };
    document.addEventListener('mousedown', onPress);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const items = () => [...(pop.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  useEffect(() => {
    if (!open) return;
    const list = items();
    (open === 'last' ? list[list.length - 1] : list[0])?.focus();
  }, [open]);

  // The focus goes back to the button before the item acts, so a dialog it opens returns it there.
  const closeAnd = (action: () => void) => () => {
    setOpen(null);
    button.current?.focus();
    action();
  };

  const onButtonKey = (event: ReactKeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setOpen(event.key === 'ArrowUp' ? 'last' : 'first');
    }
  };

  const onMenuKey = (event: ReactKeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const to = (index: number) => {
      event.preventDefault();
      list[(index + list.length) % list.length]?.focus();
    };
    if (event.key === 'ArrowDown') to(at + 1);
    else if (event.key === 'ArrowUp') to(at < 0 ? -1 : at - 1);
    else if (event.key === 'Home') to(0);
    else if (event.key === 'End') to(-1);
    else if (event.key === 'Tab') setOpen(null);
  };

  return (
    <div className="account" ref={box}>
      <button
        ref={button}
        type="button"
        className={`account-btn${open ? ' open' : ''}`}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-label={displayName ? `Account menu, ${displayName}` : 'Account menu'}
        onClick={() => setOpen((value) => (value ? null : 'first'))}
        onKeyDown={onButtonKey}
      >
        {/* The initials are drawn by the stylesheet: a picture of the name, not words of the button's name. */}
        {user?.avatar_url ? (
          <span className="avatar">
            <img src={user.avatar_url} alt="" />
          </span>
        ) : (
          <span className="avatar" data-initials={initials || 'T'} />
        )}
        <span className="account-text">
          <span className="account-email ellipsis">{displayName}</span>
        </span>
      </button>
      {open && (
        <div className="account-pop" role="menu" aria-label="Account" ref={pop} onKeyDown={onMenuKey}>
          <div className="account-pop-head">
            <div className="text-strong ellipsis">{displayName}</div>
            {user?.name && <div className="muted small ellipsis">{user.email}</div>}
          </div>
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={closeAnd(onProviders)}>
            <KeyRound size={14} aria-hidden="true" /> Provider keys
            {connected.length > 0 && (
              <span className="menu-marks" title={connectedTooltip(connected)}>
                {connected.map((provider) => (
                  <BrandMark key={provider.id} id={provider.id} size={12} title={provider.name} />
                ))}
              </span>
            )}
          </button>
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={closeAnd(onInvite)}>
            <Gift size={14} aria-hidden="true" /> Invite friends
          </button>
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={closeAnd(onHelp)}>
            <LifeBuoy size={14} aria-hidden="true" /> Help and support
          </button>
          <div className="menu-sep" role="separator" />
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item danger" onClick={onSignOut}>
            <LogOut size={14} aria-hidden="true" /> Sign out
          </button>
        </div>
      )}
    </div>
  );
}
