import { Check, CircleAlert } from 'lucide-react';
import type { TurnStep } from '../runningTurn';
import './reply.css';

export interface LiveStatusProps {
  label: string;
  steps: readonly TurnStep[];
  stopping: boolean;
}

/** The status line of a turn that is still running. */
export function LiveStatus({ label, steps, stopping }: LiveStatusProps) {
  return (
    <div className="live" role="status" aria-live="polite">
      {steps.length > 0 && (
        <ol className="live-steps">
          {steps.map((step, index) => (
            <li key={index} className={step.ok ? undefined : 'failed'}>
              {step.ok ? <Check size={12} aria-hidden="true" /> : <CircleAlert size={12} aria-hidden="true" />}
              <span className="ellipsis">{step.label}</span>
              <span className="muted ellipsis">{step.summary}</span>
            </li>
          ))}
        </ol>
      )}
      <div className="live-head">
        <span className="live-dots" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        <span className="live-label">{stopping ? 'Stopping' : label}</span>
      </div>
    </div>
  );
}
