import type { AccountState } from '../account/types';
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export interface WorkspaceProps {
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
}

/** Stands in for the workspace until it is built. */
export function Workspace({ account, onSignOut }: WorkspaceProps) {
  return (
    <ScreenPlaceholder screen="workspace" title="Workspace" detail={account.user?.email}>
      <button type="button" className="btn" onClick={onSignOut}>
        Sign out
      </button>
    </ScreenPlaceholder>
  );
}
