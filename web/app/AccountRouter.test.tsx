import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { AccountState } from '../bridge/accountRecords';
import { AccountRouter, PREVIEW_RELOAD_MS, requestAccountStateEarly, SIGN_IN_METHOD_KEY } from './AccountRouter';
import { clearTrackedEvents, identifyUser, resetAnalytics, trackedEvents } from '../feedback/analytics';
import { appApi } from '../api/appApi';

vi.mock('../api/appApi', () => ({ appApi: { accountState: vi.fn(), signOut: vi.fn() } }));
// The real analytics, with the user's identity calls watched.
vi.mock('../feedback/analytics', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../feedback/analytics')>();
  return { ...actual, identifyUser: vi.fn(actual.identifyUser), resetAnalytics: vi.fn(actual.resetAnalytics) };
});
// The router is tested on its own: the workspace stands in as a screen with a way to sign out.
vi.mock('../workspace/Workspace', () => ({
  Workspace: ({ onSignOut }: { onSignOut: () => void }) => (
    <div data-screen="workspace">
      <button type="button" onClick={onSignOut}>
        Sign out
      </button>
    </div>
  ),
}));

const accountState = vi.mocked(appApi.accountState);
const signOut = vi.mocked(appApi.signOut);

const config = { oauth_providers: ['google'], email_enabled: true, terms_url: 't', privacy_url: 'p' };
const user = { id: 'u1', email: 'ada@example.com', name: 'Ada', avatar_url: null };
const signedOut: AccountState = { mode: 'preview', user: null, onboarding: { done: false, interests: [] }, config };
const onboarding: AccountState = { ...signedOut, user };
const working: AccountState = { ...signedOut, mode: 'live', user, onboarding: { done: true, interests: [] } };
const UNREACHABLE = "Talvo can't reach its servers. Check your connection and try again.";

beforeEach(() => {
  vi.useFakeTimers();
  accountState.mockReset();
  signOut.mockReset();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Lets pending promises and the renders they cause run. */
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

function screenName() {
  return document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? (document.querySelector('.splash') ? 'splash' : null);
}

test.each([
  [signedOut, 'sign-in'],
  [onboarding, 'onboarding'],
  [working, 'workspace'],
])('routes an account state to its screen (%#)', async (state, name) => {
  accountState.mockResolvedValue(state);
  render(<AccountRouter />);
  expect(screenName()).toBe('splash');
  await settle();
  expect(screenName()).toBe(name);
});

test('a failing first load shows the text on the splash, and Try again recovers', async () => {
  accountState.mockRejectedValueOnce(UNREACHABLE).mockResolvedValueOnce(working);
  render(<AccountRouter />);
  await settle();
  expect(screen.getByRole('alert').querySelector('p')?.textContent).toBe(UNREACHABLE);
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
  await settle();
  expect(screenName()).toBe('workspace');
  expect(screen.queryByRole('alert')).toBeNull();
});

test('an error object shows its message without the "Error:" prefix', async () => {
  accountState.mockRejectedValue(new Error('The command account_state is not available in this version of Talvo yet.'));
  render(<AccountRouter />);
  await settle();
  expect(screen.getByRole('alert').textContent).toContain('The command account_state is not available in this version of Talvo yet.');
  expect(screen.getByRole('alert').textContent).not.toContain('Error:');
});

test('in preview with nobody signed in the state is asked for every 5 s until someone signs in', async () => {
  accountState.mockResolvedValue(signedOut);
  render(<AccountRouter />);
  await settle();
  expect(accountState).toHaveBeenCalledTimes(1);

  await act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_RELOAD_MS - 1);
  });
  expect(accountState).toHaveBeenCalledTimes(1);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });
  expect(accountState).toHaveBeenCalledTimes(2);

  accountState.mockResolvedValue(onboarding);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_RELOAD_MS);
  });
  expect(screenName()).toBe('onboarding');
  const asked = accountState.mock.calls.length;
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_RELOAD_MS * 4);
  });
  expect(accountState).toHaveBeenCalledTimes(asked);
});

test('signed out in live mode nothing reloads: no timer and no focus reload', async () => {
  accountState.mockResolvedValue({ ...signedOut, mode: 'live' });
  render(<AccountRouter />);
  await settle();
  window.dispatchEvent(new Event('focus'));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(PREVIEW_RELOAD_MS * 3);
  });
  expect(accountState).toHaveBeenCalledTimes(1);
});

test('while signed in every return to the window loads again, and a failed reload keeps the screen', async () => {
  accountState.mockResolvedValue(working);
  render(<AccountRouter />);
  await settle();
  // The window's first focus after start-up is no return: the state was just loaded.
  window.dispatchEvent(new Event('focus'));
  await settle();
  expect(accountState).toHaveBeenCalledTimes(1);

  accountState.mockRejectedValue(UNREACHABLE);
  for (let i = 0; i < 2; ++i) {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  }
  await settle();
  expect(accountState).toHaveBeenCalledTimes(3);
  expect(screenName()).toBe('workspace');
  expect(screen.queryByRole('alert')).toBeNull();
});

test('the arriving user is identified; sign out ignores a failing command, resets analytics and loads again', async () => {
  accountState.mockResolvedValueOnce(working).mockResolvedValue({ ...signedOut, mode: 'live' });
  signOut.mockRejectedValue('keychain error: locked');
  vi.mocked(identifyUser).mockClear();
  render(<AccountRouter />);
  await settle();
  expect(vi.mocked(identifyUser).mock.calls).toEqual([['u1']]);
  vi.mocked(resetAnalytics).mockClear();
  fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
  await settle();
  expect(signOut).toHaveBeenCalledTimes(1);
  expect(resetAnalytics).toHaveBeenCalledTimes(1);
  expect(screenName()).toBe('sign-in');
});

test('the sign-in method left by the sign-in screen is taken once the user arrives', async () => {
  clearTrackedEvents();
  localStorage.setItem(SIGN_IN_METHOD_KEY, 'email');
  accountState.mockResolvedValue(working);
  render(<AccountRouter />);
  await settle();
  expect(localStorage.getItem(SIGN_IN_METHOD_KEY)).toBeNull();
  expect(trackedEvents().map(({ name, params }) => [name, params])).toEqual([
    ['app_opened', {}],
    ['sign_in_completed', { method: 'email' }],
  ]);
});

test('the request sent as the page starts is the first load: start-up asks once', async () => {
  accountState.mockResolvedValue({ ...signedOut, mode: 'live' });
  requestAccountStateEarly();
  requestAccountStateEarly();
  expect(accountState).toHaveBeenCalledTimes(1);
  render(<AccountRouter />);
  await settle();
  expect(screenName()).toBe('sign-in');
  expect(accountState).toHaveBeenCalledTimes(1);
});

test('a start-up request that failed shows its error on the splash, and Try again asks anew', async () => {
  accountState.mockRejectedValueOnce(UNREACHABLE).mockResolvedValue({ ...signedOut, mode: 'live' });
  requestAccountStateEarly();
  await settle();
  render(<AccountRouter />);
  await settle();
  expect(screen.getByRole('alert').textContent).toContain(UNREACHABLE);
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
  await settle();
  expect(screenName()).toBe('sign-in');
  expect(accountState).toHaveBeenCalledTimes(2);
});
