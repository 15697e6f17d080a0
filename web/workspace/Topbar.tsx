import { CirclePlay, Coins, KeyRound, Menu, Pencil, Plug, RotateCcwClock } from 'lucide-react';
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { ProviderStatus } from '../providers/keyStatus';
import type { Project } from '../core/records';
import type { BrainStatus } from './agentRecords';
import { brainTitle } from './composer/composerText';
import { BrainPicker } from './reply/BrainPicker';
import { TierMark } from './reply/TierMark';

export interface TopbarProps {
  project: Project | null;
  renaming: boolean;
  brain: BrainStatus | null;
  providers: readonly ProviderStatus[];
  creditsBalance: number | null;
  onStartRename: () => void;
  /** The new name (null: kept as it was); `byKey` when Enter or Escape ended the field, not a move elsewhere. */
  onRename: (text: string | null, byKey: boolean) => void;
  onOpenRail: () => void;
  onOpenTimeline: () => void;
  onProviders: () => void;
  onTutorial: () => void;
}

function RenameField({ name, onDone }: { name: string; onDone: (text: string | null, byKey: boolean) => void }) {
  const [text, setText] = useState(name);
  const [done, setDone] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The whole name is selected, so that typing replaces the name it opened with.
  useEffect(() => field.current?.select(), []);
  const finish = (value: string | null, byKey: boolean) => {
    if (done) return;
    setDone(true);
    onDone(value, byKey);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') finish(text, true);
    if (event.key === 'Escape') finish(null, true);
  };
  return (
    <input
      ref={field}
      className="rename"
      aria-label="Project name"
      autoFocus
      value={text}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={onKey}
      onBlur={() => finish(text, false)}
    />
  );
}

/** Which account pill the top bar shows: credits, a call to connect, or the own-keys note. */
function KeysPill({ providers, creditsBalance, onProviders }: Pick<TopbarProps, 'providers' | 'creditsBalance' | 'onProviders'>) {
  if (creditsBalance !== null && creditsBalance > 0) {
    return (
      <button type="button" className="pill quiet keys-pill credits-pill" title="Talvo credits run fal models without a key of your own" onClick={onProviders}>
        <Coins size={13} aria-hidden="true" />
        {creditsBalance.toLocaleString()} Talvo credits
      </button>
    );
  }
  if (providers.length > 0 && !providers.some((provider) => provider.connected || provider.pending)) {
    return (
      <button type="button" className="btn primary small connect-btn" onClick={onProviders}>
        <Plug size={14} aria-hidden="true" />
        Connect a provider to run models
      </button>
    );
  }
  return (
    <span className="pill quiet keys-pill">
      <KeyRound size={13} aria-hidden="true" /> your keys, your bill
    </span>
  );
}

/** The open project's name, the agent's tier and the ways to the drawers. */
export const Topbar = memo(function Topbar(props: TopbarProps) {
  const { project, brain } = props;
  return (
    <header className="topbar">
      <button type="button" className="btn icon ghost narrow-only" aria-label="Projects and settings" onClick={props.onOpenRail}>
        <Menu size={18} aria-hidden="true" />
      </button>
      {props.renaming && project ? (
        <RenameField name={project.name} onDone={props.onRename} />
      ) : (
        <button
          type="button"
          className="title-btn"
          title="Rename project"
          aria-label={project ? `Rename project ${project.name}` : 'Rename project'}
          onClick={props.onStartRename}
        >
          <h1 className="ellipsis">{project?.name ?? 'Talvo'}</h1>
          <Pencil size={13} className="muted-icon" aria-hidden="true" />
        </button>
      )}
      <div className="topbar-right">
        {brain && brain.tier !== 'none' && (
          <BrainPicker brain={brain} title={brainTitle(brain)} mark={<TierMark tier={brain.tier} provider={brain.provider} size={11} />} />
        )}
        <KeysPill providers={props.providers} creditsBalance={props.creditsBalance} onProviders={props.onProviders} />
        <button type="button" className="btn icon ghost" aria-label="Watch tutorial" title="Watch tutorial" onClick={props.onTutorial}>
          <CirclePlay size={18} aria-hidden="true" />
        </button>
        <button type="button" className="btn icon ghost narrow-only" aria-label="Timeline" onClick={props.onOpenTimeline}>
          <RotateCcwClock size={18} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
});
