import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { captureInvite, clearInvite, INVITE_KEY, readInvite } from './invite';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

function visit(address: string, state: unknown = null) {
  window.history.replaceState(state, '', address);
}

test('a long invite is cut to 16 characters and the rest of the address stays', () => {
  visit('/app/?invite=ABCDEFGHIJKLMNOPQRS&x=1#h', { keep: true });
  captureInvite();
  expect(localStorage.getItem(INVITE_KEY)).toBe('ABCDEFGHIJKLMNOP');
  expect(`${location.pathname}${location.search}${location.hash}`).toBe('/app/?x=1#h');
  expect(history.state).toEqual({ keep: true });
});

test('an address with only the invite is left without a query', () => {
  visit('/?invite=FRIEND');
  captureInvite();
  expect(`${location.pathname}${location.search}${location.hash}`).toBe('/');
  expect(readInvite()).toBe('FRIEND');
  clearInvite();
  expect(readInvite()).toBeNull();
});

test('an address without an invite is left alone', () => {
  visit('/?token=abc');
  const replace = vi.spyOn(history, 'replaceState');
  captureInvite();
  expect(replace).not.toHaveBeenCalled();
  expect(readInvite()).toBeNull();
});

test('a failing storage still takes the invite out of the address', () => {
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
  visit('/?invite=ABC&token=t');
  expect(() => captureInvite()).not.toThrow();
  expect(location.search).toBe('?token=t');
});
