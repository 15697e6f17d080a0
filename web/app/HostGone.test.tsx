import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { SERVED_HOST_GONE_TEXT, setHostLost } from '../bridge/hostLink';
import { HostGone } from './HostGone';

afterEach(() => {
  act(() => setHostLost(false));
  cleanup();
});

/** The page behind the overlay: a composer with the focus, and the update pill kept above dialogs. */
function page(reload: () => void) {
  render(
    <>
      <main className="app">
        <textarea aria-label="Composer" />
        <button type="button">Send</button>
      </main>
      <div className="update-pill" role="status" data-above-dialogs="">
        Update ready
      </div>
      <HostGone reload={reload} />
    </>,
  );
  const composer = screen.getByRole('textbox', { name: 'Composer' });
  composer.focus();
  return composer;
}

const inert = (element: Element) => element.closest('[inert]') !== null;

test('while the program is gone the whole page behind the overlay is inert and the overlay holds the focus; once it is back the page reloads and the focus returns', () => {
  const reload = vi.fn();
  const composer = page(reload);
  const pill = document.querySelector('.update-pill')!;
  expect(inert(composer) || inert(pill)).toBe(false);

  act(() => setHostLost(true));
  const overlay = screen.getByRole('alert');
  // A browser tab: a later run of the program is at another address.
  expect(overlay.textContent).toBe(SERVED_HOST_GONE_TEXT);
  expect([inert(composer), inert(screen.getByRole('button', { name: 'Send' })), inert(pill), inert(overlay)]).toEqual([true, true, true, false]);
  expect(document.activeElement).toBe(overlay);
  // Tab finds nothing to move to: the focus stays on the overlay.
  for (const shiftKey of [false, true]) {
    fireEvent.keyDown(window, { key: 'Tab', shiftKey });
    expect(document.activeElement).toBe(overlay);
  }
  expect(reload).not.toHaveBeenCalled();

  act(() => setHostLost(false));
  expect(reload).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('alert')).toBeNull();
  expect(document.querySelectorAll('[inert]')).toHaveLength(0);
  expect(document.activeElement).toBe(composer);
});
