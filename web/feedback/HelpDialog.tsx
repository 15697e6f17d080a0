// Help and support: quick answers to the commonest questions, and a message to the support team.
import { Check, ChevronRight, LifeBuoy, LoaderCircle, Mail, Send } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { failureText } from '../bridge/failureText';
import { openExternal } from '../core/marks/openExternal';
import { SUPPORT_ADDRESS } from '../core/siteAddresses';
import { CloseButton, Modal } from '../core/dialogs/Modal';
import { canSendSupport, openAnswerFor, QUICK_ANSWERS, sendSupportRequest, SUPPORT_CATEGORIES, supportDetails, type SupportDetails } from './support';
import './HelpDialog.css';

export interface HelpContext {
  category?: string;
  project?: string;
  error?: string | null;
}

export interface HelpDialogProps {
  email: string | null;
  context: HelpContext | null;
  onClose: () => void;
}

export function HelpDialog({ email, context, onClose }: HelpDialogProps) {
  const [category, setCategory] = useState<string>(context?.category ?? 'stuck');
  const [message, setMessage] = useState('');
  const [typedAddress, setTypedAddress] = useState('');
  const [details, setDetails] = useState<SupportDetails>({});
  const [includeDetails, setIncludeDetails] = useState(true);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(() => openAnswerFor(context?.category));
  const messageArea = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let live = true;
    supportDetails({ project: context?.project, error: context?.error }).then((built) => {
      if (live) setDetails(built);
    });
    messageArea.current?.focus();
    return () => {
      live = false;
    };
    // The details describe the moment the dialog opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const replyAddress = (email ?? typedAddress).trim();
  const sendable = !sending && canSendSupport(message, replyAddress);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!sendable) return;
    setSending(true);
    setError(null);
    try {
      await sendSupportRequest({ category, message: message.trim(), email: replyAddress, details: includeDetails ? details : {} });
      setSentTo(replyAddress);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setSending(false);
    }
  };

  const entries = Object.entries(details);
  return (
    <Modal label="Help and support" className="help-modal" onClose={onClose}>
      <div className="modal-head">
        <div>
          <h2>
            <LifeBuoy size={17} aria-hidden="true" /> Help and support
          </h2>
          <p className="muted">Quick answers first. If they don't help, message us and a person from the Talvo team will reply by email.</p>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div className="help-answers">
        {QUICK_ANSWERS.map(({ question, answer }) => (
          <div key={question} className={`help-answer${open === question ? ' open' : ''}`}>
            <button type="button" className="help-q" aria-expanded={open === question} onClick={() => setOpen(open === question ? null : question)}>
              {question}
              <ChevronRight size={14} className={`chev${open === question ? ' open' : ''}`} aria-hidden="true" />
            </button>
            {open === question && <p className="help-a muted">{answer}</p>}
          </div>
        ))}
      </div>
      {sentTo !== null ? (
        <div className="help-sent" role="status">
          <Check size={18} aria-hidden="true" />
          <div>
            <strong>Message sent.</strong>
            <p>We'll reply to {sentTo}, usually within a day. A confirmation is on its way to that address now.</p>
          </div>
        </div>
      ) : (
        <form className="help-form" onSubmit={submit}>
          <h3>Message us</h3>
          <label className="field-label">
            What's it about
            <select className="help-select" value={category} onChange={(event) => setCategory(event.target.value)}>
              {SUPPORT_CATEGORIES.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field-label">
            What happened
            <textarea
              ref={messageArea}
              className="help-text"
              rows={5}
              maxLength={4000}
              placeholder="What you were trying to do, and what you saw instead."
              value={message}
              onChange={(event) => setMessage(event.target.value)}
            />
          </label>
          {email ? (
            <p className="muted small">We'll reply to {email}.</p>
          ) : (
            <label className="field-label">
              Your email
              <span className="input-wrap">
                <Mail size={15} aria-hidden="true" />
                <input
                  type="email"
                  autoComplete="email"
                  placeholder="you@example.com"
                  value={typedAddress}
                  onChange={(event) => setTypedAddress(event.target.value)}
                />
              </span>
            </label>
          )}
          {entries.length > 0 && (
            <div className="help-details">
              <label className="check">
                <input type="checkbox" checked={includeDetails} onChange={(event) => setIncludeDetails(event.target.checked)} />
                Include these details so we can see what went wrong
              </label>
              {includeDetails && (
                <dl>
                  {entries.map(([name, value]) => (
                    <div key={name}>
                      <dt>{name.replaceAll('_', ' ')}</dt>
                      <dd className="ellipsis" title={value}>
                        {value}
                      </dd>
                    </div>
                  ))}
                </dl>
              )}
            </div>
          )}
          {error !== null && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          <div className="modal-foot">
            <button type="button" className="btn link small" onClick={() => openExternal(`mailto:${SUPPORT_ADDRESS}`).catch(() => undefined)}>
              Or email {SUPPORT_ADDRESS}
            </button>
            <span className="spacer" />
            <button type="submit" className="btn primary" disabled={!sendable}>
              {sending ? <LoaderCircle size={15} className="spin" aria-hidden="true" /> : <Send size={15} aria-hidden="true" />} Send
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}
