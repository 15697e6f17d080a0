import { CircleAlert, LifeBuoy, RotateCcw } from 'lucide-react';

export interface ErrorCardProps {
  text: string;
  onRetry: (() => void) | null;
  onHelp: (() => void) | null;
}

/** A turn that failed, with its message as plain text. */
export function ErrorCard({ text, onRetry, onHelp }: ErrorCardProps) {
  return (
    <div className="agent-card error-card">
      <span className="agent-card-icon">
        <CircleAlert size={16} aria-hidden="true" />
      </span>
      <div className="agent-card-body">
        <p className="agent-card-text">{text}</p>
        {(onRetry || onHelp) && (
          <div className="agent-card-actions">
            {onRetry && (
              <button type="button" className="btn small" onClick={onRetry}>
                <RotateCcw size={14} aria-hidden="true" />
                Try again
              </button>
            )}
            {onHelp && (
              <button type="button" className="btn small ghost" onClick={onHelp}>
                <LifeBuoy size={14} aria-hidden="true" />
                Get help
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
