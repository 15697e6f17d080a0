// Plain dialogs until the full ones are part of the page; they share the page's dialog pattern.
import { X } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import type { ProviderStatus } from '../../providers/keyStatus';
import { ProviderGrid } from '../providers/ProviderGrid';
import type { InviteClaim } from '../workspaceApi';

function Dialog({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal" role="dialog" aria-modal="true" aria-label={title} onClick={(event) => event.stopPropagation()}>
        <div className="modal-head">
          <h2>{title}</h2>
          <button type="button" className="btn icon ghost small modal-close" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export interface ProvidersDialogProps {
  providers: readonly ProviderStatus[];
  localAllowed: boolean;
  onLocalAllowed: (allowed: boolean) => void;
  onClose: () => void;
  onChanged: () => Promise<void>;
}

/** Provider keys in a dialog: the landed key grid, until the dialog's own view is part of the page. */
export function ProvidersDialog({ providers, onClose, onChanged }: ProvidersDialogProps) {
  return (
    <Dialog title="Provider keys" onClose={onClose}>
      <ProviderGrid providers={providers} mode="settings" onChanged={onChanged} />
    </Dialog>
  );
}

export function InviteDialog({ claimed, onClose }: { claimed: InviteClaim | null; onClose: () => void }) {
  return (
    <Dialog title="Invite friends" onClose={onClose}>
      {claimed && <p>{claimed.message}</p>}
    </Dialog>
  );
}

export function TutorialDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Watch tutorial" onClose={onClose}>
      <p className="muted">Describe what you want to make, check the plan and its price, then press Run plan.</p>
    </Dialog>
  );
}
