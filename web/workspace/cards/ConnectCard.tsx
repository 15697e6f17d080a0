import { Check, Clock, KeyRound, RotateCcw } from 'lucide-react';
import type { BrainStatus } from '../agentRecords';
import { limitNotice } from './cardText';

export interface ConnectCardProps {
  reason: string | null;
  resetsAt: string | null;
  /** Given only to the newest message, so only that card can read "Ready now". */
  brain: BrainStatus | null;
  /** In preview mode keys stay in this computer's keyring, not in an account. */
  preview?: boolean;
  onConnect: () => void;
  onRetry: (() => void) | null;
}

const LIVE_FOOT =
  'Keys are kept encrypted in your Talvo account. With a key, thinking is billed to your own account, usually a fraction of a cent per message.';
const PREVIEW_FOOT =
  "Keys are kept encrypted in this computer's keyring. With a key, thinking is billed to your own account, usually a fraction of a cent per message.";

/** The agent could not think: why, and how to go on. */
export function ConnectCard({ reason, resetsAt, brain, preview = false, onConnect, onRetry }: ConnectCardProps) {
  const ready = brain !== null && brain.tier !== 'none';
  const notice = limitNotice(reason, resetsAt);
  const Icon = ready ? Check : reason === 'daily_limit' || reason === 'unavailable' ? Clock : KeyRound;
  return (
    <div className={`agent-card connect-card${ready ? ' ready' : ''}`}>
      <span className="agent-card-icon">
        <Icon size={16} aria-hidden="true" />
      </span>
      <div className="agent-card-body">
        <strong className="agent-card-title">{ready ? 'Ready now' : notice.title}</strong>
        <p className="agent-card-text">{ready ? `${brain.label} can answer now. Send your message again.` : notice.text}</p>
        {ready ? (
          onRetry && (
            <div className="agent-card-actions">
              <button type="button" className="btn primary small" onClick={onRetry}>
                <RotateCcw size={14} aria-hidden="true" />
                Send again
              </button>
            </div>
          )
        ) : (
          <div className="agent-card-actions">
            <button type="button" className="btn primary small" onClick={onConnect}>
              <KeyRound size={14} aria-hidden="true" />
              Connect a key
            </button>
          </div>
        )}
        {!ready && <p className="agent-card-foot">{preview ? PREVIEW_FOOT : LIVE_FOOT}</p>}
      </div>
    </div>
  );
}
