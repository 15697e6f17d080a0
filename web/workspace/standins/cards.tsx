// Plain chat cards until the full ones are part of the page; each takes the props the
// workspace hands to the real card.
import type { ReactNode } from 'react';
import type { CapabilityGap } from '../agentRecords';

export interface GapCardProps {
  gap: CapabilityGap;
  request: string;
  email: string | null;
  disabled: boolean;
  onPick: (text: string) => void;
}

export function GapCard({ gap, disabled, onPick }: GapCardProps) {
  return (
    <div className="card gap-card">
      <p>{gap.why}</p>
      {gap.alternatives.map((alternative) => (
        <button key={alternative.label} type="button" className="btn small" disabled={disabled} onClick={() => onPick(alternative.prompt)}>
          {alternative.label}
        </button>
      ))}
    </div>
  );
}

export interface FeedbackContext {
  request: string;
  model: string | null;
  steps: string | null;
  checks_missed: number | null;
  gap: string | null;
}

export interface FeedbackBarProps {
  messageId: string;
  kind: string;
  content: string;
  context: FeedbackContext;
  email: string | null;
}

/** Rating the answer comes with the feedback service; until then the bar holds its place. */
export function FeedbackBar({ messageId }: FeedbackBarProps): ReactNode {
  return <div className="feedback-bar" data-message={messageId} />;
}
