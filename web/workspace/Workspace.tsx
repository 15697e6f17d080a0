import { LogoMark } from '../account/LogoMark';
import type { AccountState } from '../account/types';

export interface WorkspaceProps {
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
}

/** Stands in for the workspace until it is built. */
export function Workspace({ account, onSignOut }: WorkspaceProps) {
  return (
    <main className="screen-placeholder" data-screen="workspace">
      <LogoMark size={28} className="logo-mark big" />
      <h1>Workspace</h1>
      <p className="muted">{account.user?.email}</p>
      <button type="button" className="btn" onClick={onSignOut}>
        Sign out
      </button>
    </main>
  );
}
