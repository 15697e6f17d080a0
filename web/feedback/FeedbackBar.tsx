// Thumbs up or down under an answer of the agent; a thumbs-down asks what went wrong.
import { Check, ThumbsDown, ThumbsUp } from 'lucide-react';
import { useRef, useState, type ReactNode, type Ref } from 'react';
import { FEEDBACK_REASONS, sendRating, storedRating, storeRating, type FeedbackContext, type Rating } from './feedback';
import './feedback.css';

export type { FeedbackContext } from './feedback';

export interface FeedbackBarProps {
  messageId: string;
  kind: string;
  content: string;
  context: FeedbackContext;
  email: string | null;
}

interface RatingButtonProps {
  label: string;
  pressed: boolean;
  onClick: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
  children: ReactNode;
}

function RatingButton({ label, pressed, onClick, buttonRef, children }: RatingButtonProps) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className={pressed ? 'btn icon ghost small on' : 'btn icon ghost small'}
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function FeedbackBar({ messageId, kind, content, context, email }: FeedbackBarProps) {
  const [rating, setRating] = useState<Rating | null>(() => storedRating(messageId));
  const [panelOpen, setPanelOpen] = useState(false);
  const [reasons, setReasons] = useState<string[]>([]);
  const [comment, setComment] = useState('');
  const [sent, setSent] = useState(false);
  // The panel's buttons go with it: the focus goes back to the thumbs-down that opened it.
  const thumbsDownButton = useRef<HTMLButtonElement>(null);

  const send = (value: Rating, picked: readonly string[], text: string) => {
    // The outcome is never shown: a rating that did not arrive still shows as pressed.
    void sendRating({ rating: value, reasons: picked, comment: text, kind, content, context }, email);
  };

  const thumbsUp = () => {
    setRating('up');
    setPanelOpen(false);
    storeRating(messageId, 'up');
    send('up', [], '');
  };

  const thumbsDown = () => {
    setRating('down');
    setPanelOpen(true);
    setSent(false);
  };

  const closePanel = () => {
    thumbsDownButton.current?.focus();
    setPanelOpen(false);
  };

  const sendDown = () => {
    thumbsDownButton.current?.focus();
    storeRating(messageId, 'down');
    setPanelOpen(false);
    setSent(true);
    send('down', reasons, comment.trim());
  };

  const toggleReason = (id: string) => setReasons((list) => (list.includes(id) ? list.filter((entry) => entry !== id) : [...list, id]));

  const thanks = !panelOpen && ((rating === 'down' && sent) || rating === 'up');
  return (
    <div className="feedback">
      <div className="feedback-row">
        <RatingButton label="Good answer" pressed={rating === 'up'} onClick={thumbsUp}>
          <ThumbsUp size={14} aria-hidden="true" />
        </RatingButton>
        <RatingButton label="Bad answer" pressed={rating === 'down'} onClick={thumbsDown} buttonRef={thumbsDownButton}>
          <ThumbsDown size={14} aria-hidden="true" />
        </RatingButton>
        {thanks && (
          <span className="feedback-thanks">
            <Check size={13} aria-hidden="true" /> Thanks, this helps Talvo get better.
          </span>
        )}
      </div>
      {panelOpen && (
        <div className="feedback-panel">
          <div className="feedback-reasons">
            {FEEDBACK_REASONS.map((reason) => (
              <button
                key={reason.id}
                type="button"
                className={reasons.includes(reason.id) ? 'suggestion picked' : 'suggestion'}
                aria-pressed={reasons.includes(reason.id)}
                onClick={() => toggleReason(reason.id)}
              >
                {reason.label}
              </button>
            ))}
          </div>
          <textarea
            className="feedback-comment"
            rows={2}
            maxLength={1000}
            placeholder="What went wrong? (optional)"
            value={comment}
            onChange={(event) => setComment(event.target.value)}
          />
          <div className="feedback-actions">
            <button type="button" className="btn ghost small" onClick={closePanel}>
              Cancel
            </button>
            <button type="button" className="btn primary small" onClick={sendDown}>
              Send feedback
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
