import { Check, Play, X } from 'lucide-react';
import { formatUsd } from '../../core/format';
import { BrandMark } from '../../core/marks/BrandMark';
import { brandOf } from '../../core/marks/brands';
import type { ApprovalRequest } from '../agentRecords';

export interface ApprovalCardProps {
  approval: ApprovalRequest;
  disabled: boolean;
  onAnswer: (approved: boolean) => void;
}

/** A step that waits for the user's yes before it spends on their own credits. */
export function ApprovalCard({ approval, disabled, onAnswer }: ApprovalCardProps) {
  const { card } = approval;
  const estimate = approval.estimate_usd === null || approval.estimate_usd === undefined ? null : `~${formatUsd(approval.estimate_usd)}`;
  return (
    <div className={`agent-card approval-card ${approval.status}`}>
      <span className="agent-card-icon">
        <BrandMark id={brandOf(card.model_id, card.provider)} size={18} />
      </span>
      <div className="agent-card-body">
        <div className="approval-model">
          <strong className="ellipsis" title={card.model_id}>
            {card.display_name}
          </strong>
          <span className="provider-tag">
            <BrandMark id={card.provider} size={11} />
            {card.provider}
          </span>
          <span className="spacer" />
          <span className={`price${estimate === null ? ' unknown' : ''}`}>{estimate ?? 'price on model page'}</span>
        </div>
        <p className="agent-card-text muted">
          Step {approval.step_index + 1} · {approval.step_title}. {approval.reason}
        </p>
        {approval.status === 'pending' ? (
          <div className="agent-card-actions">
            <button type="button" className="btn primary small" disabled={disabled} onClick={() => onAnswer(true)}>
              <Play size={14} aria-hidden="true" />
              {estimate === null ? 'Approve & run' : `Approve & run · ${estimate}`}
            </button>
            <button type="button" className="btn small ghost" disabled={disabled} onClick={() => onAnswer(false)}>
              <X size={14} aria-hidden="true" />
              Not now
            </button>
          </div>
        ) : (
          <span className={`approval-status ${approval.status}`}>
            {approval.status === 'approved' ? (
              <>
                <Check size={14} aria-hidden="true" />
                Approved · runs on your own credits
              </>
            ) : (
              <>
                <X size={14} aria-hidden="true" />
                Skipped
              </>
            )}
          </span>
        )}
      </div>
    </div>
  );
}
