import { Check, LoaderCircle } from 'lucide-react';
import { Fragment, useState } from 'react';
import type { ProviderGroup } from '../providers/providerEntries';
import type { ProviderStatus } from '../providers/keyStatus';
import { BrandMark } from '../core/marks/BrandMark';
import { KeyCard, type KeyGridMode } from './KeyCard';
import './providers.css';

const PROVIDER_GROUPS: readonly { id: ProviderGroup; label: string }[] = [
  { id: 'models', label: 'Model marketplaces' },
  { id: 'media', label: 'Video, images and music' },
  { id: 'voice', label: 'Voice and transcription' },
];

export interface ProviderGridProps {
  providers: readonly ProviderStatus[];
  mode: KeyGridMode;
  onChanged: () => unknown;
}

/** In the settings, fal opens by itself when Talvo credits stand in for its missing key. */
function autoPick(providers: readonly ProviderStatus[], mode: KeyGridMode): string | null {
  if (mode !== 'settings') return null;
  const fal = providers.find((p) => p.id === 'fal');
  return fal && !fal.connected && fal.credits ? fal.id : null;
}

function tileStatus(provider: ProviderStatus) {
  if (provider.pending) return <LoaderCircle size={11} className="spin" />;
  if (provider.connected) return 'Connected';
  if (provider.credits) return 'Talvo credits';
  return 'Connect';
}

// The name leads and the status line's words follow, so what is seen is what a speech user says.
function tileLabel(provider: ProviderStatus): string {
  if (provider.connected) return `${provider.name}, connected`;
  if (provider.pending) return `${provider.name}, checking`;
  return `${provider.name}, ${provider.credits ? 'Talvo credits' : 'connect'}`;
}

/** The providers as tiles by group, with the key card of the picked one below its group. */
export function ProviderGrid({ providers, mode, onChanged }: ProviderGridProps) {
  const [picked, setPicked] = useState<string | null>(() => autoPick(providers, mode));
  const [clicked, setClicked] = useState(false);
  const offered = autoPick(providers, mode);

  // The real records may bring fal's credits after the grid is shown: picked then, until a click picks.
  if (offered !== null && !clicked && picked === null) setPicked(offered);

  const pick = (id: string) => {
    setClicked(true);
    setPicked((current) => (current === id ? null : id));
  };

  const pickedRecord = providers.find((p) => p.id === picked);
  return (
    <div className="pgrid">
      {PROVIDER_GROUPS.map((group) => {
        const members = providers.filter((p) => (p.group ?? 'models') === group.id);
        if (members.length === 0) return null;
        return (
          <Fragment key={group.id}>
            <section className="pgrid-group" aria-label={group.label}>
              <div className="section-label">{group.label}</div>
              <div className="pgrid-tiles">
                {members.map((provider) => (
                  <button
                    key={provider.id}
                    type="button"
                    className={`ptile${provider.connected ? ' connected' : ''}${provider.id === picked ? ' picked' : ''}`}
                    aria-pressed={provider.id === picked}
                    aria-label={tileLabel(provider)}
                    title={provider.description}
                    onClick={() => pick(provider.id)}
                  >
                    <span className="ptile-logo">
                      <BrandMark id={provider.id} size={26} title={provider.name} />
                      {provider.connected && (
                        <span className="ptile-check" aria-hidden="true">
                          <Check size={10} strokeWidth={3.5} />
                        </span>
                      )}
                    </span>
                    <span className="ptile-name">{provider.name}</span> <span className="ptile-status small">{tileStatus(provider)}</span>
                  </button>
                ))}
              </div>
            </section>
            {pickedRecord && members.includes(pickedRecord) && <KeyCard key={pickedRecord.id} provider={pickedRecord} mode={mode} onChanged={onChanged} />}
          </Fragment>
        );
      })}
    </div>
  );
}
