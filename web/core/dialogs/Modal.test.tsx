import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { Modal } from './Modal';

afterEach(() => {
  cleanup();
});

describe('the dialog frame', () => {
  function Page({ inner, onClose, onInnerClose }: { inner: boolean; onClose: () => void; onInnerClose: () => void }) {
    return (
      <>
        <button type="button">Opener</button>
        <main>
          <p>Behind</p>
        </main>
        <Modal label="Outer" onClose={onClose}>
          <button type="button">First</button>
          <input aria-label="Name" />
        </Modal>
        {inner && (
          <Modal label="Inner" onClose={onInnerClose}>
            <p>No fields here</p>
          </Modal>
        )}
      </>
    );
  }

  test('takes the focus, makes the page inert, answers Escape innermost first and gives the focus back', () => {
    const onClose = vi.fn();
    const onInnerClose = vi.fn();
    const opener = document.createElement('button');
    document.body.append(opener);
    const updatePill = document.createElement('div');
    updatePill.setAttribute('data-above-dialogs', '');
    document.body.append(updatePill);
    opener.focus();
    const view = render(<Page inner={false} onClose={onClose} onInnerClose={onInnerClose} />);
    // The first field, not the first button, takes the focus.
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Name' }));
    expect(document.querySelector('main')!.closest('[inert]')).not.toBeNull();
    expect(opener.hasAttribute('inert')).toBe(true);
    expect(updatePill.hasAttribute('inert')).toBe(false);
    expect(screen.getByText('First').closest('[inert]')).toBeNull();

    view.rerender(<Page inner onClose={onClose} onInnerClose={onInnerClose} />);
    const inner = screen.getByRole('dialog', { name: 'Inner' });
    // Without a field the dialog itself takes the focus; the outer one is now behind.
    expect(document.activeElement).toBe(inner);
    expect(screen.getByText('First').closest('[inert]')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([onInnerClose.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 0]);

    view.rerender(<Page inner={false} onClose={onClose} onInnerClose={onInnerClose} />);
    expect(screen.getByText('First').closest('[inert]')).toBeNull();
    expect(document.querySelector('main')!.closest('[inert]')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);

    view.unmount();
    expect(document.querySelectorAll('[inert]')).toHaveLength(0);
    expect(document.activeElement).toBe(opener);
    opener.remove();
    updatePill.remove();
  });

  test('Escape already handled inside the dialog does not close it', () => {
    const onClose = vi.fn();
    render(
      <Modal label="Keys" onClose={onClose}>
        <input aria-label="Key" onKeyDown={(event) => event.key === 'Escape' && event.preventDefault()} />
      </Modal>,
    );
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Key' }), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
