import { Check, Copy, Gift, LoaderCircle, Share2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { INVITES_UNAVAILABLE, type InviteClaimResult, type InviteRecord } from '../../api/invites';
import { appApi } from '../../api/appApi';
import { failureText } from '../../bridge/failureText';
import { CloseButton, Modal } from '../../core/dialogs/Modal';
import './dialogs.css';
import { INVITE_CODE_MAX, inviteMessage, limitLine, shownLink, typedInviteCode } from './inviteText';

const COPIED_MS = 1800;

export interface InviteDialogProps {
  /** The answer of applying the invite code the app was opened with; null when opened from the menu. */
  claimed: InviteClaimResult | null;
  onClose: () => void;
}

type Info = InviteRecord | null | 'loading';

function LinkRow({ info }: { info: InviteRecord }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(timer.current ?? undefined), []);

  const copy = () => {
    navigator.clipboard.writeText(info.link).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current ?? undefined);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };
  const share = () => {
    navigator.share({ title: 'Try Talvo', text: inviteMessage(info), url: info.link }).catch(() => undefined);
  };

  return (
    <div className="invite-link">
      <span className="ellipsis" title={info.link}>
        {shownLink(info.link)}
      </span>
      <button type="button" className="btn small" onClick={copy}>
        {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        {copied ? 'Copied' : 'Copy'}
      </button>
      {typeof navigator.share === 'function' && (
        <button type="button" className="btn small primary" onClick={share}>
          <Share2 size={14} aria-hidden="true" /> Share
        </button>
      )}
    </div>
  );
}

function InviteBody({ info }: { info: InviteRecord }) {
  const figures: [number, string][] = [
    [info.invited, 'joined with your link'],
    [info.rewarded, 'made their first run'],
    [info.earned, 'credits earned'],
  ];
  return (
    <>
      <LinkRow info={info} />
      <p className="muted small">
        Your code is <span className="text-strong">{info.code}</span>. Friends using the phone or Mac app can enter it here, under Invite friends.
      </p>
      <div className="invite-stats">
        {figures.map(([value, caption]) => (
          <div key={caption}>
            <strong>{value}</strong>
            <span className="muted small">{caption}</span>
          </div>
        ))}
      </div>
      <p className="muted small">{limitLine(info)}</p>
    </>
  );
}

/** The user's invite link, code and rewards, and the form that applies a friend's code. */
export function InviteDialog({ claimed, onClose }: InviteDialogProps) {
  const [info, setInfo] = useState<Info>('loading');
  const [code, setCode] = useState('');
  const [claiming, setClaiming] = useState(false);
  const [answer, setAnswer] = useState<InviteClaimResult | null>(claimed);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(() => {
    appApi.inviteInfo().then(
      (record) => mounted.current && setInfo(record),
      () => mounted.current && setInfo(null),
    );
  }, []);
  useEffect(load, [load]);

  const claim = async (event?: FormEvent) => {
    event?.preventDefault();
    const trimmed = code.trim();
    if (trimmed === '' || claiming) return;
    setClaiming(true);
    try {
      const result = await appApi.claimInvite(trimmed);
      if (!mounted.current) return;
      setAnswer(result);
      if (result.ok) {
        setCode('');
        load();
      }
    } catch (failure) {
      if (mounted.current) setAnswer({ ok: false, message: failureText(failure) });
    } finally {
      if (mounted.current) setClaiming(false);
    }
  };

  const record = info !== 'loading' ? info : null;
  const invitedBy = record?.invited_by ?? null;
  return (
    <Modal label="Invite friends" className="invite-modal" onClose={onClose}>
      <div className="modal-head">
        <div className="modal-title">
          <h2>
            <Gift size={16} aria-hidden="true" /> Invite friends
          </h2>
          <p className="muted">
            {record
              ? `Share your link. When a friend joins and their first run finishes, you get ${record.inviter_credits} Talvo credits and they get ${record.friend_credits}.`
              : 'Share Talvo with friends and you both get Talvo credits.'}
          </p>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      {answer && (
        <div className={answer.ok ? 'invite-answer ok' : 'form-error'} role={answer.ok ? 'status' : 'alert'}>
          {answer.message}
        </div>
      )}
      {info === 'loading' ? (
        <div className="invite-loading muted">
          <LoaderCircle size={16} className="spin" aria-hidden="true" /> Loading your invite link…
        </div>
      ) : info === null ? (
        <p className="muted">{INVITES_UNAVAILABLE}</p>
      ) : (
        <InviteBody info={info} />
      )}
      {invitedBy === null && (
        <form className="invite-claim" onSubmit={(event) => void claim(event)}>
          <label className="field-label" htmlFor="invite-code">
            Got a friend's code?
          </label>
          <div className="key-row">
            <input
              id="invite-code"
              type="text"
              placeholder="ABCD2345"
              maxLength={INVITE_CODE_MAX}
              autoCapitalize="characters"
              spellCheck={false}
              autoComplete="off"
              value={code}
              onChange={(event) => setCode(typedInviteCode(event.target.value))}
            />
            <button type="submit" className="btn" disabled={claiming || code.trim() === ''}>
              {claiming && <LoaderCircle size={14} className="spin" aria-hidden="true" />} Apply
            </button>
          </div>
        </form>
      )}
      {invitedBy === 'pending' && (
        <p className="muted small">Your friend's invite is applied: your bonus credits arrive when your first run on Talvo credits finishes.</p>
      )}
    </Modal>
  );
}
