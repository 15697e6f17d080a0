import { ArrowUp, CornerDownRight, LoaderCircle, Paperclip, Square, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import './composer.css';

/** The composer's text box, the target of the workspace's skip link. */
export const COMPOSER_INPUT_ID = 'composer-input';

/** The text area grows with its text up to this height, then scrolls. */
export const COMPOSER_MAX_HEIGHT = 180;

export interface ComposerProps {
  value: string;
  running: boolean;
  busy: boolean;
  placeholder: string;
  hint?: string | null;
  focusSignal: number;
  attachments: readonly Node[];
  /** Files are being imported: the attach button spins. */
  importing?: boolean;
  headNode?: Node | null;
  voice?: ReactNode;
  controls?: ReactNode;
  notice?: ReactNode;
  onChange: (text: string) => void;
  onSend: () => void;
  onStop: () => void;
  onAttach: () => void;
  onRemoveAttachment: (id: string) => void;
}

export function Composer(props: ComposerProps) {
  const { value, running, busy, attachments, headNode, notice, hint, focusSignal } = props;
  const area = useRef<HTMLTextAreaElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const canSend = !busy && value.trim() !== '';

  // The text box is measured at no height inside a field of fixed size that contains its layout,
  // so a key press lays out the field alone; the page moves only when the height changes. Text
  // only added to can only grow: its height is read as it stands, with no style changed unless
  // it did grow, so a typed key restyles nothing.
  const measured = useRef<string | null>(null);
  useLayoutEffect(() => {
    const element = area.current;
    const box = field.current;
    if (!element || !box) return;
    const grown = measured.current !== null && onlyAddedTo(measured.current, value) && element.style.height !== '';
    measured.current = value;
    if (!grown) element.style.height = '0px';
    const content = element.scrollHeight;
    if (grown && content <= parseFloat(element.style.height)) return;
    const height = `${Math.min(content, COMPOSER_MAX_HEIGHT)}px`;
    const overflow = content > COMPOSER_MAX_HEIGHT ? 'auto' : 'hidden';
    if (element.style.overflowY !== overflow) element.style.overflowY = overflow;
    if (element.style.height !== height) element.style.height = height;
    if (box.style.height !== height) box.style.height = height;
  }, [value]);

  useEffect(() => {
    const element = area.current;
    if (focusSignal === 0 || !element) return;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, [focusSignal]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (canSend) props.onSend();
  };

  const showHead = attachments.length === 0 && headNode;
  const hasNotice = notice !== undefined && notice !== null && notice !== false;
  return (
    <div className="composer">
      {(attachments.length > 0 || showHead) && (
        <div className="chips">
          {attachments.map((node, index) => (
            <span key={node.id} className="chip">
              <span className="chip-ref">A{index + 1}</span>
              <NodeThumb node={node} size={30} />
              <span className="ellipsis">{node.title}</span>
              <button type="button" className="chip-x" title="Remove" aria-label={`Remove ${node.title}`} onClick={() => props.onRemoveAttachment(node.id)}>
                <X size={12} aria-hidden="true" />
              </button>
            </span>
          ))}
          {showHead && (
            <span className="chip quiet" title="The next request continues from the current head of the timeline">
              <CornerDownRight size={13} aria-hidden="true" />
              <NodeThumb node={headNode} size={30} />
              <span className="ellipsis">continues from {headNode.title}</span>
            </span>
          )}
        </div>
      )}
      <div className="composer-box">
        <div ref={field} className="composer-field">
          <textarea
            ref={area}
            id={COMPOSER_INPUT_ID}
            rows={1}
            placeholder={props.placeholder}
            value={value}
            onChange={(event) => props.onChange(event.target.value)}
            onKeyDown={onKeyDown}
          />
        </div>
        <div className="composer-actions">
          <button
            type="button"
            className="btn icon ghost"
            title="Attach images, video, audio or 3D files"
            aria-label="Attach files"
            aria-busy={props.importing === true}
            onClick={props.onAttach}
          >
            {props.importing ? <LoaderCircle size={16} className="spin" aria-hidden="true" /> : <Paperclip size={16} aria-hidden="true" />}
          </button>
          {props.voice}
          {props.controls}
          <span className={hasNotice ? 'hint' : 'hint keys'}>{hasNotice ? notice : (hint ?? 'Enter to send · Shift+Enter for a new line')}</span>
          {running && (
            <button
              type="button"
              className="btn icon round stop-btn"
              title="Stop"
              aria-label="Stop"
              onClick={() => {
                // The button goes once the turn has stopped; the text box is where the next request starts.
                area.current?.focus();
                props.onStop();
              }}
            >
              <Square size={12} fill="currentColor" aria-hidden="true" />
            </button>
          )}
          <button
            type="button"
            className="btn icon primary round"
            title={running ? 'Add to the job' : 'Send'}
            aria-label={running ? 'Add to the job' : 'Send'}
            disabled={!canSend}
            onClick={props.onSend}
          >
            <ArrowUp size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
    </div>
  );
}

/** Whether `next` is `previous` with one run of characters inserted and none taken away. */
export function onlyAddedTo(previous: string, next: string): boolean {
  if (next.length < previous.length) return false;
  let start = 0;
  while (start < previous.length && previous[start] === next[start]) start++;
  let end = 0;
  while (end < previous.length - start && previous[previous.length - 1 - end] === next[next.length - 1 - end]) end++;
  return start + end === previous.length;
}
