import { CirclePlay, Folder, Plus, Settings2 } from 'lucide-react';
import { memo } from 'react';
import { LogoMark } from '../../account/LogoMark';
import type { AccountState } from '../../bridge/accountRecords';
import type { ProviderStatus } from '../../providers/keyStatus';
import { BrandMark } from '../../core/marks/BrandMark';
import type { Project } from '../../core/records';
import type { ThemeMode } from '../../core/theme';
import { drawerDialog } from '../drawer';
import { AccountMenu } from './AccountMenu';
import { AppearanceSwitch } from './AppearanceSwitch';
import './rail.css';

export interface ProjectRailProps {
  projects: readonly Project[];
  currentId: string | null;
  providers: readonly ProviderStatus[];
  theme: ThemeMode;
  onTheme: (mode: ThemeMode) => void;
  account: AccountState;
  /** Handed on by the workspace; the rail itself changes nothing of the account. */
  onAccountChange?: () => void;
  onSignOut: () => void;
  onSelect: (id: string) => void;
  onNew: () => void;
  onSettings: () => void;
  onHelp: () => void;
  onInvite: () => void;
  onTutorial: () => void;
  /** Shown as a drawer over a narrow window: a modal dialog while it is open. */
  asDialog?: boolean;
}

function ProvidersButton({ providers, onClick }: { providers: readonly ProviderStatus[]; onClick: () => void }) {
  const connected = providers.filter((provider) => provider.connected).length;
  // Placeholder records know nothing yet, so no count is claimed.
  const tooltip = providers.some((provider) => provider.pending)
    ? 'Manage provider keys'
    : `Manage provider keys: ${connected} of ${providers.length} connected`;
  const label = connected === 0 ? 'Connect a provider' : `${connected} connected`;
  // The marks are a picture of the count; the name says what the button opens.
  const name = connected === 0 ? label : `Manage provider keys, ${label}`;
  return (
    <button type="button" className="providers-btn" title={tooltip} aria-label={name} onClick={onClick}>
      <span className="brand-stack" aria-hidden="true">
        {providers.map((provider) => (
          <span key={provider.id} className={`brand-slot${provider.connected ? ' on' : ''}`}>
            <BrandMark id={provider.id} size={14} title={provider.name} />
          </span>
        ))}
      </span>
      <span className="providers-label">{label}</span>
      <Settings2 size={14} className="muted-icon" aria-hidden="true" />
    </button>
  );
}

/** The workspace's left column: projects, provider keys, appearance, tutorial and the account. */
export const ProjectRail = memo(function ProjectRail(props: ProjectRailProps) {
  const { projects, currentId, providers } = props;
  return (
    <aside className="rail" {...drawerDialog(props.asDialog === true, 'Projects and settings')}>
      <div className="rail-brand">
        <span className="logo-mark">
          <LogoMark size={15} />
        </span>
        <span className="rail-title">Talvo</span>
      </div>
      <div className="rail-new">
        <button type="button" className="btn ghost full" onClick={props.onNew}>
          <Plus size={15} aria-hidden="true" /> New project
        </button>
      </div>
      <div className="rail-section">Projects</div>
      <nav className="projects">
        {projects.map((project) => (
          <button
            key={project.id}
            type="button"
            className={`project-row${project.id === currentId ? ' active' : ''}`}
            aria-current={project.id === currentId ? 'true' : undefined}
            onClick={() => props.onSelect(project.id)}
          >
            <Folder size={15} aria-hidden="true" />
            <span className="ellipsis">{project.name}</span>
          </button>
        ))}
      </nav>
      <div className="rail-foot">
        <ProvidersButton providers={providers} onClick={props.onSettings} />
        <div className="rail-foot-row">
          <AppearanceSwitch mode={props.theme} onChange={props.onTheme} />
          <button type="button" className="btn icon ghost rail-tutorial" aria-label="Watch tutorial" title="Watch tutorial" onClick={props.onTutorial}>
            <CirclePlay size={16} aria-hidden="true" />
          </button>
        </div>
        <AccountMenu
          account={props.account}
          providers={providers}
          onSignOut={props.onSignOut}
          onProviders={props.onSettings}
          onHelp={props.onHelp}
          onInvite={props.onInvite}
        />
      </div>
    </aside>
  );
});
