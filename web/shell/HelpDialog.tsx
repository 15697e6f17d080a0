// Help and support, for now the quick answers only; writing to the support team comes with
// the support service.
import { ChevronRight, LifeBuoy, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import './HelpDialog.css';

export interface HelpContext {
  category?: string;
  project?: string;
  error?: string | null;
}

const QUICK_ANSWERS = [
  [
    'A step failed',
    "Press Try again on the step. If the message names a provider key that is wrong or out of credit, fix it in Provider keys. If it keeps failing, send us a message below with the details ticked and we'll look at what happened.",
  ],
  [
    'Keys and providers',
    "Talvo runs models with your own provider keys, at the providers' prices. Add them from Provider keys in the account menu. fal models can also run on Talvo credits, without a key.",
  ],
  ['Credits', 'Your Talvo credit balance shows in Provider keys. A plan shows what each step should cost before you run it.'],
  [
    'Signing in',
    "Use the method you signed up with (Google, Apple or email). Email codes expire after 10 minutes; if one hasn't arrived, check spam for a message from Talvo.",
  ],
] as const;

const OPEN_FOR: Record<string, string> = { failed: 'A step failed', credits: 'Credits', 'sign-in': 'Signing in' };

export function HelpDialog({ context, onClose }: { email: string | null; context: HelpContext | null; onClose: () => void }) {
  const [open, setOpen] = useState<string | null>(OPEN_FOR[context?.category ?? ''] ?? null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal help-modal" role="dialog" aria-modal="true" aria-label="Help and support" onClick={(e) => e.stopPropagation()}>
        <div className="modal-head">
          <div>
            <h2>
              <LifeBuoy size={17} /> Help and support
            </h2>
            <p className="muted">Quick answers first. If they don't help, message us and a person from the Talvo team will reply by email.</p>
          </div>
          <button type="button" className="btn icon ghost modal-close" title="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="help-answers">
          {QUICK_ANSWERS.map(([question, answer]) => (
            <div key={question} className={`help-answer${open === question ? ' open' : ''}`}>
              <button type="button" className="help-q" aria-expanded={open === question} onClick={() => setOpen(open === question ? null : question)}>
                {question}
                <ChevronRight size={14} className={`chev${open === question ? ' open' : ''}`} />
              </button>
              {open === question && <p className="help-a muted">{answer}</p>}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
