// The rail and the timeline become drawers on a narrow window. An open drawer covers the page, so
// it is a modal dialog: it takes and holds the focus, Escape closes it, and the focus then goes
// back to the button that opened it.
import { useEffect, type HTMLAttributes, type RefObject } from 'react';
import { useLatest } from '../core/latest';
import { holdFocus } from '../core/dialogs/heldFocus';

export type Drawer = 'rail' | 'timeline' | null;

/** The width at and below which the side columns are drawers (the stylesheet's breakpoint). */
const NARROW_WINDOW = '(max-width: 860px)';

/** The attributes that make a side column a modal dialog while it is an open drawer. */
export function drawerDialog(open: boolean, label?: string): HTMLAttributes<HTMLElement> {
  if (!open) return {};
  return { role: 'dialog', 'aria-modal': true, tabIndex: -1, ...(label ? { 'aria-label': label } : {}) };
}

/**
 * Holds the focus in the open drawer (`.rail` or `.timeline`, a child of `app`); the scrim stays
 * usable so a press on it still closes. A window that grows past the narrow width shows both
 * columns again, so the drawer closes then too.
 */
export function useDrawerFocus(app: RefObject<HTMLElement | null>, scrim: RefObject<HTMLElement | null>, drawer: Drawer, close: () => void): void {
  const latestClose = useLatest(close);
  useEffect(() => {
    if (drawer === null) return;
    const frame = app.current?.querySelector<HTMLElement>(`:scope > .${drawer}`);
    if (!frame) return;
    const narrow = typeof window.matchMedia === 'function' ? window.matchMedia(NARROW_WINDOW) : null;
    const widened = () => {
      if (narrow?.matches === false) latestClose.current();
    };
    narrow?.addEventListener('change', widened);
    const release = holdFocus(frame, { spare: scrim.current ? [scrim.current] : [], start: 'control', onEscape: () => latestClose.current() });
    return () => {
      narrow?.removeEventListener('change', widened);
      release();
    };
  }, [app, scrim, drawer, latestClose]);
}
