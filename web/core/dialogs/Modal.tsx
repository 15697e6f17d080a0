// The frame every dialog shares: a backdrop that closes on a press, Escape for
// the innermost open dialog, and the head's close button. While open it holds the keyboard focus:
// focus moves in, Tab cycles inside, the rest of the page is inert, and on closing the focus goes
// back to the control that opened it.
import { X } from 'lucide-react';
import { useEffect, useRef, type MouseEvent, type ReactNode } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, video[controls], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
const FIELDS = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled])';

/** The controls Tab reaches inside an element, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.closest('[inert]') && element.getClientRects().length > 0,
  );
}

// Open dialogs, innermost last: only that one answers Escape and Tab.
const openDialogs: HTMLElement[] = [];
// How many open dialogs made an element inert; it is released when the last one closes.
const inertHolds = new Map<Element, number>();

/** Makes everything outside `keep` inert (the siblings of it and of each of its ancestors). */
function holdOutside(keep: HTMLElement): () => void {
  const held: Element[] = [];
  for (let node: HTMLElement | null = keep; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      // The update pill stays usable above dialogs (it is stacked above them too).
      if (sibling === node || sibling.tagName === 'SCRIPT' || sibling.hasAttribute('data-above-dialogs')) continue;
      const count = inertHolds.get(sibling) ?? 0;
      if (count === 0 && sibling.hasAttribute('inert')) continue;
      inertHolds.set(sibling, count + 1);
      sibling.setAttribute('inert', '');
      held.push(sibling);
    }
  }
  return () => {
    for (const element of held) {
      const count = (inertHolds.get(element) ?? 1) - 1;
      if (count > 0) {
        inertHolds.set(element, count);
      } else {
        inertHolds.delete(element);
        element.removeAttribute('inert');
      }
    }
  };
}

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
  const close = useRef(onClose);
  close.current = onClose;
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const frame = dialog.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openDialogs.push(frame);
    const release = holdOutside(frame.parentElement!);
    // A field that took the focus itself keeps it; else the first field, else the dialog.
    if (!frame.contains(document.activeElement)) (frame.querySelector<HTMLElement>(FIELDS) ?? frame).focus();

    const onKey = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== frame || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        (escape.current ?? close.current)();
      } else if (event.key === 'Tab') {
        const stops = tabStops(frame);
        if (stops.length === 0) {
          event.preventDefault();
          frame.focus();
          return;
        }
        const first = stops[0]!;
        const last = stops[stops.length - 1]!;
        const at = document.activeElement;
        const outside = !frame.contains(at) || at === frame;
        if (event.shiftKey && (outside || at === first)) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && (outside || at === last)) {
          event.preventDefault();
          first.focus();
        }
      }
    };
    // Focus that leaves for nowhere (out of a frame of another origin, say) is brought back in.
    let recheck: ReturnType<typeof setTimeout> | undefined;
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget !== null) return;
      clearTimeout(recheck);
      recheck = setTimeout(() => {
        const at = document.activeElement;
        if (openDialogs[openDialogs.length - 1] === frame && (at === null || at === document.body)) (tabStops(frame)[0] ?? frame).focus();
      }, 0);
    };
    window.addEventListener('keydown', onKey);
    frame.addEventListener('focusout', onFocusOut);
    return () => {
      clearTimeout(recheck);
      frame.removeEventListener('focusout', onFocusOut);
      window.removeEventListener('keydown', onKey);
      openDialogs.splice(openDialogs.indexOf(frame), 1);
      release();
      // Back to the opener when it can still take the focus (a menu item that closed is gone).
      if (opener && opener.isConnected && opener !== document.body && !opener.closest('[inert]')) opener.focus();
    };
  }, []);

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
