import { Check, ExternalLink, KeyRound, LoaderCircle } from 'lucide-react';
import { useId, useRef, useState, type KeyboardEvent } from 'react';
import type { ProviderStatus } from '../providers/keyStatus';
import { appApi } from '../api/appApi';
import { failureText } from '../bridge/failureText';
import { BrandMark } from '../core/marks/BrandMark';
import { openExternal } from '../core/marks/openExternal';
import { UsageMeter } from './UsageMeter';
import { accountSummary, readAccount } from './usage';

export type KeyGridMode = 'settings' | 'onboarding';

export interface KeyCardProps {
  provider: ProviderStatus;
  mode: KeyGridMode;
  onChanged: () => unknown;
}

/** The Talvo credits that stand in for a missing fal key. */
function CreditsBalanceLine({ balance }: { balance: number }) {
  return (
    <div className="pcredits">
      <p className="pcredits-line small">
        <strong>{balance.toLocaleString()}</strong> Talvo credits <span className="muted">For fal models, without a key of your own.</span>
      </p>
    </div>
  );
}

function GetKeyLink({ url }: { url: string }) {
  return (
    <button type="button" className="btn link small" onClick={() => void openExternal(url).catch(() => undefined)}>
      Get a key <ExternalLink size={12} />
    </button>
  );
}

/** Adds, replaces or removes one provider's key. */
export function KeyCard({ provider, mode, onChanged }: KeyCardProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState<'save' | 'remove' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { name, connected } = provider;
  const account = readAccount(provider.account);
  const settings = mode === 'settings';
  const blank = draft.trim() === '';
  // The buttons pressed here are disabled while they work or go once they are done: the focus
  // waits in the key field (where a refused key is corrected) or on the card itself.
  const card = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const errorId = useId();

  const save = async () => {
    if (blank || busy !== null) return;
    field.current?.focus();
    setBusy('save');
    setError(null);
    try {
      await appApi.setProviderKey(provider.id, draft);
      card.current?.focus();
      setDraft('');
      setEditing(false);
      await onChanged();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    if (busy !== null) return;
    card.current?.focus();
    setBusy('remove');
    setError(null);
    try {
      await appApi.deleteProviderKey(provider.id);
      await onChanged();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  const cancel = () => {
    setEditing(false);
    setDraft('');
    setError(null);
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void save();
    } else if (event.key === 'Escape') {
      // The key form closes; a dialog around the card stays open.
      event.preventDefault();
      event.stopPropagation();
      cancel();
    }
  };

  const summary = connected && !settings && account ? accountSummary(account) : provider.description || provider.key_hint;

  function actions() {
    if (provider.pending) return <LoaderCircle size={14} className="spin" aria-label="Checking the connection" />;
    if (editing) return null;
    if (connected && !settings) {
      return (
        <span className="ok-pill">
          <Check size={11} strokeWidth={3} /> Connected
        </span>
      );
    }
    if (connected) {
      return (
        <>
          <button type="button" className="btn small ghost" onClick={() => setEditing(true)}>
            Replace key
          </button>
          <button type="button" className="btn small ghost danger-text" disabled={busy === 'remove'} onClick={() => void remove()}>
            {busy === 'remove' ? <LoaderCircle size={13} className="spin" /> : 'Remove'}
          </button>
        </>
      );
    }
    return (
      <>
        <GetKeyLink url={provider.docs_url} />
        <button type="button" className="btn small" onClick={() => setEditing(true)}>
          Connect
        </button>
      </>
    );
  }

  return (
    <div ref={card} className={`pcard${connected ? ' connected' : ''}${editing ? ' open' : ''}`} data-provider={provider.id} tabIndex={-1}>
      <div className="pcard-head">
        <span className="pcard-logo">
          <BrandMark id={provider.id} size={20} title={name} />
        </span>
        <div className="pcard-name">
          <div className="pcard-title">
            <strong>{name}</strong>
            {connected && settings && (
              <span className="pcard-status small">
                <span className="status-dot on" /> Connected
              </span>
            )}
          </div>
          <div className="muted small ellipsis">{summary}</div>
        </div>
        <div className="pcard-actions">{actions()}</div>
      </div>
      {!editing && connected && settings && account && <UsageMeter account={account} />}
      {!editing && !connected && provider.credits && <CreditsBalanceLine balance={provider.credits.balance} />}
      {editing && (
        <div className="pcard-key">
          <div className="key-row">
            <div className="input-wrap">
              <KeyRound size={14} />
              <input
                ref={field}
                type="password"
                autoComplete="off"
                spellCheck={false}
                autoFocus
                aria-label={`${name} API key`}
                aria-invalid={error !== null || undefined}
                aria-describedby={error !== null ? errorId : undefined}
                placeholder={connected ? `Paste a new ${name} key` : `Paste your ${name} key`}
                value={draft}
                onChange={(event) => setDraft(event.target.value)}
                onKeyDown={keyDown}
              />
            </div>
            <button type="button" className="btn primary" disabled={busy !== null || blank} onClick={() => void save()}>
              {busy === 'save' ? <LoaderCircle size={14} className="spin" /> : connected ? 'Save' : 'Connect'}
            </button>
            <button type="button" className="btn ghost" onClick={cancel}>
              Cancel
            </button>
          </div>
          <div className="pcard-hint small">
            <span className="muted">{provider.key_hint}</span>
            <GetKeyLink url={provider.docs_url} />
          </div>
        </div>
      )}
      {error !== null && (
        <div className="form-error" role="alert" id={errorId}>
          {error}
        </div>
      )}
    </div>
  );
}
