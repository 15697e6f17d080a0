// A plain project rail until the full one (account menu, appearance, providers) is part of the page.
import { Plus } from 'lucide-react';
import type { AccountState } from '../../account/types';
import type { ProviderStatus } from '../../providers/keyStatus';
import type { Project } from '../../shell/records';
import type { ThemeMode } from '../../shell/theme';

export interface ProjectRailProps {
  projects: readonly Project[];
  currentId: string | null;
  providers: readonly ProviderStatus[];
  theme: ThemeMode;
  onTheme: (mode: ThemeMode) => void;
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
  onSelect: (id: string) => void;
  onNew: () => void;
  onSettings: () => void;
  onHelp: () => void;
  onInvite: () => void;
  onTutorial: () => void;
}

export function ProjectRail({ projects, currentId, account, onSelect, onNew, onSettings, onHelp, onSignOut }: ProjectRailProps) {
  return (
    <aside className="rail">
      <div className="rail-head">
        <button type="button" className="btn small" onClick={onNew}>
          <Plus size={14} aria-hidden="true" />
          New project
        </button>
      </div>
      <nav className="rail-projects">
        {projects.map((project) => (
          <button
            key={project.id}
            type="button"
            className={project.id === currentId ? 'project-row on' : 'project-row'}
            aria-current={project.id === currentId ? 'true' : undefined}
            onClick={() => onSelect(project.id)}
          >
            <span className="ellipsis">{project.name}</span>
          </button>
        ))}
      </nav>
      <div className="rail-foot">
        <span className="muted small ellipsis">{account.user?.email}</span>
        <button type="button" className="btn small ghost" onClick={onSettings}>
          Provider keys
        </button>
        <button type="button" className="btn small ghost" onClick={onHelp}>
          Help
        </button>
        <button type="button" className="btn small ghost" onClick={onSignOut}>
          Sign out
        </button>
      </div>
    </aside>
  );
}
