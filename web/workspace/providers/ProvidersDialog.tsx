import { Bell, Laptop, ShieldCheck, type LucideIcon } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { ProviderStatus } from '../../providers/keyStatus';
import { openExternal } from '../../core/marks/openExternal';
import { MAKER_SITE_ORIGIN } from '../../core/siteAddresses';
import { CloseButton, Modal } from '../../core/dialogs/Modal';
import '../dialogs/dialogs.css';
import { askNotificationPermission, canAskNotifications, notificationsOn, setNotificationsOn } from '../jobNotices';
import { ProviderGrid } from '../../keys/ProviderGrid';
import { ProviderRequestLine } from '../../keys/ProviderRequestLine';
import { creditsNote } from '../../keys/usage';

export interface ProvidersDialogProps {
  providers: readonly ProviderStatus[];
  localAllowed: boolean;
  onLocalAllowed: (allowed: boolean) => void;
  /** Preview installations keep keys in this computer's keyring, not in an account. */
  preview: boolean;
  onClose: () => void;
  onChanged: () => Promise<void>;
}

const LICENCES_PAGE = new URL('/licenses', MAKER_SITE_ORIGIN).href;

const KEYS_KEPT = {
  live: 'Keys are kept encrypted in your Talvo account, so they work on every device you sign in on. They are only sent to the provider they belong to.',
  preview: "Keys are kept encrypted in this computer's keyring. They are only sent to the provider they belong to.",
};

function SettingRow(props: { id: string; Icon: LucideIcon; title: string; on: boolean; onToggle: () => void; children: ReactNode }) {
  const { id, Icon, title, on, onToggle, children } = props;
  return (
    <div className="setting-row">
      <span className="pcard-logo">
        <Icon size={18} aria-hidden="true" />
      </span>
      <div className="pcard-name">
        <strong id={id}>{title}</strong>
        <div className="muted small">{children}</div>
      </div>
      <button type="button" className={`switch${on ? ' on' : ''}`} role="switch" aria-checked={on} aria-labelledby={id} onClick={onToggle} />
    </div>
  );
}

/** Provider keys, the request line, this machine's two switches and where keys are kept. */
export function ProvidersDialog({ providers, localAllowed, onLocalAllowed, preview, onClose, onChanged }: ProvidersDialogProps) {
  const [notify, setNotify] = useState(notificationsOn);
  const [notifyAvailable, setNotifyAvailable] = useState(false);

  useEffect(() => {
    let live = true;
    canAskNotifications().then(
      (available) => live && setNotifyAvailable(available),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const toggleNotify = () => {
    const next = !notify;
    setNotify(next);
    setNotificationsOn(next);
    if (next) askNotificationPermission().catch(() => undefined);
  };

  const connected = providers.filter((provider) => provider.connected).length;
  const counted = providers.length > 0 && !providers.some((provider) => provider.pending);
  const note = creditsNote(providers);
  return (
    <Modal label="Providers" onClose={onClose}>
      <div className="modal-head">
        <div className="modal-title">
          <h2>Providers</h2>
          <p className="muted">
            Connect your own keys and runs are billed to your accounts, at the providers' prices.
            {counted && ` ${connected} of ${providers.length} connected.`}
          </p>
          {note !== null && <p className="muted small">{note}</p>}
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <ProviderGrid providers={providers} mode="settings" onChanged={onChanged} />
      <ProviderRequestLine />
      <section className="setting-group">
        <div className="section-label">On this device</div>
        <SettingRow id="local-tools-label" Icon={Laptop} title="Allow editing on this device" on={localAllowed} onToggle={() => onLocalAllowed(!localAllowed)}>
          Trimming, joining, resizing and converting run here, free. Files for these steps are not uploaded. Video editing uses FFmpeg under the GPL:{' '}
          <button type="button" className="btn link small" onClick={() => void openExternal(LICENCES_PAGE).catch(() => undefined)}>
            licences
          </button>
          .
        </SettingRow>
        {notifyAvailable && (
          <SettingRow id="notify-label" Icon={Bell} title="Notify me when a job finishes" on={notify} onToggle={toggleNotify}>
            When Talvo is in the background: a job done, a question for you, or a step finished on a long job.
          </SettingRow>
        )}
      </section>
      <div className="modal-foot providers-foot muted small">
        <ShieldCheck size={14} aria-hidden="true" />
        {preview ? KEYS_KEPT.preview : KEYS_KEPT.live}
      </div>
    </Modal>
  );
}
