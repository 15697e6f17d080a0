import { Check, Play, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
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
  // The buttons go once answered. The plan's job head takes the focus when there is one (it draws
  // first); otherwise the answer shown in their place does, so the focus is not left nowhere.
  const answered = useRef(false);
  const outcome = useRef<HTMLSpanElement>(null);
  const answer = (approved: boolean) => {
    answered.current = true;
    onAnswer(approved);
  };
  useEffect(() => {
    if (!answered.current || approval.status === 'pending') return;
    answered.current = false;
    if (document.activeElement === null || document.activeElement === document.body) outcome.current?.focus();
  }, [approval.status]);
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
            <button type="button" className="btn primary small" disabled={disabled} onClick={() => answer(true)}>
              <Play size={14} aria-hidden="true" />
              {estimate === null ? 'Approve & run' : `Approve & run · ${estimate}`}
            </button>
            <button type="button" className="btn small ghost" disabled={disabled} onClick={() => answer(false)}>
              <X size={14} aria-hidden="true" />
              Not now
            </button>
          </div>
        ) : (
          <span className={`approval-status ${approval.status}`} ref={outcome} tabIndex={-1}>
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
