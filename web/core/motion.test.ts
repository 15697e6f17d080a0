import { afterEach, describe, expect, it, vi } from 'vitest';
import { MOTION_ATTRIBUTE, watchMotion } from './motion';

describe('watchMotion', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    vi.restoreAllMocks();
    document.documentElement.removeAttribute(MOTION_ATTRIBUTE);
  });

  const mark = () => document.documentElement.getAttribute(MOTION_ATTRIBUTE);

  it('pauses while the window lacks focus or is hidden, and resumes when both return', () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);

    stop = watchMotion();
    expect(mark()).toBe('paused');

    focus.mockReturnValue(true);
    window.dispatchEvent(new Event('focus'));
    expect(mark()).toBeNull();

    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(mark()).toBe('paused');

    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(mark()).toBeNull();

    focus.mockReturnValue(false);
    window.dispatchEvent(new Event('blur'));
    expect(mark()).toBe('paused');
  });

  it('stops following the window once stopped', () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    stop = watchMotion();
    stop();
    stop = null;
    focus.mockReturnValue(false);
    window.dispatchEvent(new Event('blur'));
    expect(mark()).toBeNull();
  });
});
