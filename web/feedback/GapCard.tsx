// Shown when the agent said Talvo cannot do something yet: why, what to try instead, and a way
// to hear when it can.
import { Bell, Check, Lightbulb } from 'lucide-react';
import { useState } from 'react';
import type { CapabilityGap } from '../agent/records';
import { gapNoticeSent, sendGapNotice, storeGapNotice } from './feedback';
import './feedback.css';

export interface GapCardProps {
  gap: CapabilityGap;
  request: string;
  email: string | null;
  disabled: boolean;
  onPick: (prompt: string) => void;
}

type NoticeState = 'idle' | 'sending' | 'done' | 'failed';

export function GapCard({ gap, request, email, disabled, onPick }: GapCardProps) {
  const [state, setState] = useState<NoticeState>(() => (gapNoticeSent(gap.need) ? 'done' : 'idle'));

  const notify = async () => {
    setState('sending');
    if (await sendGapNotice(gap.need, request, email)) {
      storeGapNotice(gap.need);
      setState('done');
    } else {
      setState('failed');
    }
  };

  return (
    <div className="gap-card" role="note">
      <div className="gap-head">
        <Lightbulb size={16} aria-hidden="true" />
        <span>
          Talvo can't <strong>{gap.need}</strong> yet.
        </span>
      </div>
      {gap.why && <p className="gap-why">{gap.why}</p>}
      {gap.alternatives.length > 0 && (
        <div className="gap-alts">
          <span className="hints-label">Try instead</span>
          {gap.alternatives.map((alternative) => (
            <button key={alternative.label} type="button" className="suggestion" disabled={disabled} onClick={() => onPick(alternative.prompt)}>
              {alternative.label}
            </button>
          ))}
        </div>
      )}
      <div className="gap-notify">
        {state === 'done' ? (
          <span className="gap-done">
            <Check size={13} aria-hidden="true" /> We'll email you when Talvo can do this.
          </span>
        ) : (
          <button type="button" className="btn ghost small" disabled={state === 'sending'} onClick={notify}>
            <Bell size={13} aria-hidden="true" />
            {state === 'failed' ? "Couldn't save that. Try again" : "Notify me when it's ready"}
          </button>
        )}
      </div>
    </div>
  );
}
