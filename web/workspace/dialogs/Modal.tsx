// The frame every dialog of the workspace shares: a backdrop that closes on a press, Escape
// anywhere in the window, and the head's close button.
import { X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import './dialogs.css';

export function Modal({ label, className, onClose, children }: { label: string; className?: string; onClose: () => void; children: ReactNode }) {
  // The newest onClose is used without re-subscribing on every render of the owner.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div
        className={className ? `modal ${className}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" className="btn icon ghost modal-close" title="Close" onClick={onClose}>
      <X size={16} aria-hidden="true" />
    </button>
  );
}
