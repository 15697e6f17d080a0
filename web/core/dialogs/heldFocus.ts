// How a modal surface (a dialog, a drawer on a narrow window) holds the keyboard focus: focus moves
// in, Tab cycles inside, the rest of the page is inert, Escape reaches the innermost one only, and
// on release the focus goes back to the control that had it before.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, video[controls], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
const FIELDS = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled])';

/** The controls Tab reaches inside an element, in document order. */
function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.closest('[inert]') && element.getClientRects().length > 0,
  );
}

// Held surfaces, innermost last: only that one answers Escape and Tab.
const held: HTMLElement[] = [];
// How many holds made an element inert; it is released when the last one lets go.
const inertHolds = new Map<Element, number>();

/**
 * Makes everything outside `keep` inert (the siblings of it and of each of its ancestors), except
 * `spare` and, unless `aboveAll`, the surfaces kept above dialogs.
 */
function holdOutside(keep: HTMLElement, spare: readonly Element[], aboveAll: boolean): () => void {
  const made: Element[] = [];
  for (let node: HTMLElement | null = keep; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      // The update pill stays usable above dialogs (it is stacked above them too).
      const aboveDialogs = !aboveAll && sibling.hasAttribute('data-above-dialogs');
      if (sibling === node || sibling.tagName === 'SCRIPT' || aboveDialogs || spare.includes(sibling)) continue;
      const count = inertHolds.get(sibling) ?? 0;
      if (count === 0 && sibling.hasAttribute('inert')) continue;
      inertHolds.set(sibling, count + 1);
      sibling.setAttribute('inert', '');
      made.push(sibling);
    }
  }
  return () => {
    for (const element of made) {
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

export interface HoldOptions {
  /** What stays usable; everything outside it becomes inert. The frame itself when not given. */
  keep?: HTMLElement;
  /** Elements outside `keep` that stay usable all the same (a drawer's scrim, which closes it on a press). */
  spare?: readonly Element[];
  /** What takes the focus on arrival: the first field (a dialog's form) or the first control. */
  start: 'field' | 'control';
  /** Stands above the surfaces kept above dialogs too: they become inert with the rest. */
  aboveAll?: boolean;
  onEscape: () => void;
}

/** Holds the focus in `frame` until the returned release is called. */
export function holdFocus(frame: HTMLElement, options: HoldOptions): () => void {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  held.push(frame);
  const release = holdOutside(options.keep ?? frame, options.spare ?? [], options.aboveAll === true);
  // A control that took the focus itself keeps it.
  if (!frame.contains(document.activeElement)) {
    const first = options.start === 'field' ? frame.querySelector<HTMLElement>(FIELDS) : (tabStops(frame)[0] ?? null);
    (first ?? frame).focus();
  }

  const onKey = (event: KeyboardEvent) => {
    if (held[held.length - 1] !== frame || event.defaultPrevented) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      options.onEscape();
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
      if (held[held.length - 1] === frame && (at === null || at === document.body)) (tabStops(frame)[0] ?? frame).focus();
    }, 0);
  };
  window.addEventListener('keydown', onKey);
  frame.addEventListener('focusout', onFocusOut);
  return () => {
    clearTimeout(recheck);
    frame.removeEventListener('focusout', onFocusOut);
    window.removeEventListener('keydown', onKey);
    held.splice(held.indexOf(frame), 1);
    release();
    // Back to the opener when it can still take the focus (a menu item that closed is gone).
    if (opener && opener.isConnected && opener !== document.body && !opener.closest('[inert]')) opener.focus();
  };
}
