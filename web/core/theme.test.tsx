import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { THEME_KEY, useTheme } from './theme';

/** A system colour scheme that the test can switch. */
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  vi.stubGlobal('matchMedia', (q: string) => {
    expect(q).toBe('(prefers-color-scheme: dark)');
    return query;
  });
  return {
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((l) => l()));
    },
    listeners,
  };
}

const applied = () => document.documentElement.getAttribute('data-theme');

beforeEach(() => {
  localStorage.clear();
  document.documentElement.setAttribute('data-theme', 'light');
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

test('an unknown stored value reads as system, is rewritten, and follows the system live', () => {
  localStorage.setItem(THEME_KEY, 'blue');
  const system = fakeSystemScheme(false);
  const { result } = renderHook(() => useTheme());
  expect(result.current.mode).toBe('system');
  expect(localStorage.getItem(THEME_KEY)).toBe('system');
  expect(applied()).toBe('light');
  system.set(true);
  expect(applied()).toBe('dark');
  system.set(false);
  expect(applied()).toBe('light');
});

test('choosing dark applies and stores it at once, and stops following the system', () => {
  const system = fakeSystemScheme(false);
  const { result, unmount } = renderHook(() => useTheme());
  act(() => result.current.setMode('dark'));
  expect(applied()).toBe('dark');
  expect(localStorage.getItem(THEME_KEY)).toBe('dark');
  system.set(false);
  expect(applied()).toBe('dark');
  unmount();
  expect(system.listeners.size).toBe(0);
});

test('a storage that fails reads as system and is otherwise ignored', () => {
  fakeSystemScheme(true);
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new DOMException('denied', 'SecurityError');
  });
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
  const { result } = renderHook(() => useTheme());
  expect(result.current.mode).toBe('system');
  expect(applied()).toBe('dark');
  act(() => result.current.setMode('light'));
  expect(applied()).toBe('light');
  vi.restoreAllMocks();
});
