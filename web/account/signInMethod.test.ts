import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { clearTrackedEvents, trackedEvents } from '../feedback/analytics';
import { rememberSignInMethod, SIGN_IN_METHOD_KEY, takeSignInMethod } from './signInMethod';

beforeEach(() => {
  localStorage.clear();
  clearTrackedEvents();
});

afterEach(() => vi.restoreAllMocks());

test('the method started is counted, kept, and taken once', () => {
  rememberSignInMethod('google');
  expect(trackedEvents().map(({ name, params }) => [name, params])).toEqual([['sign_in_started', { method: 'google' }]]);
  expect(localStorage.getItem(SIGN_IN_METHOD_KEY)).toBe('google');
  expect(takeSignInMethod()).toBe('google');
  expect(takeSignInMethod()).toBeNull();
});

test('storage that refuses never stops a sign-in', () => {
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new DOMException('denied', 'SecurityError');
  });
  expect(() => rememberSignInMethod('email')).not.toThrow();
  expect(trackedEvents()).toHaveLength(1);
  expect(takeSignInMethod()).toBeNull();
});
