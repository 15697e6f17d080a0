// The frame every dialog shares: a backdrop that closes on a press, Escape for
// the innermost open dialog, and the head's close button. While open it holds the keyboard focus:
// focus moves in, Tab cycles inside, the rest of the page is inert, and on closing the focus goes
// back to the control that opened it.
import { X } from 'lucide-react';
import { useEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { useLatest } from '../latest';
import { holdFocus } from './heldFocus';

export interface ModalProps {
  label: string;
  className?: string;
  onClose: () => void;
  /** What Escape does when it is not simply closing (an inner view going back a step). */
  onEscape?: () => void;
  children: ReactNode;
}

export function Modal({ label, className, onClose, onEscape, children }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  // The newest callbacks are used without re-subscribing on every render of the owner.
  const close = useLatest(onClose);
  const escape = useLatest(onEscape);

  useEffect(() => {
    const frame = dialog.current!;
    return holdFocus(frame, { keep: frame.parentElement!, start: 'field', onEscape: () => (escape.current ?? close.current)() });
  }, [close, escape]);

  // A press on the backdrop itself closes; the click that ends the same press does not close again.
  const pressed = useRef(false);
  const pressBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    const endOfPress = event.type === 'click' && pressed.current;
    pressed.current = event.type === 'mousedown';
    if (!endOfPress) onClose();
  };

  return (
    <div className="modal-backdrop" onMouseDown={pressBackdrop} onClick={pressBackdrop}>
      <div ref={dialog} className={className ? `modal ${className}` : 'modal'} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" className="btn icon ghost modal-close" title="Close" aria-label="Close" onClick={onClose}>
      <X size={16} aria-hidden="true" />
    </button>
  );
}
