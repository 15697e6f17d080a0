import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi, type Mock } from 'vitest';
import { clearTrackedEvents, trackedEvents } from '../feedback/analytics';
import { appApi } from '../api/appApi';
import { openExternal } from '../core/marks/openExternal';
import { SignInScreen } from './SignInScreen';
import type { AccountState, PublicConfig } from '../bridge/accountRecords';

vi.mock('../api/appApi', () => ({
  appApi: { sendCode: vi.fn(), verifyCode: vi.fn(), reviewSignIn: vi.fn(), oauth: vi.fn() },
}));
vi.mock('../core/marks/openExternal', async (original) => ({
  ...(await original<typeof import('../core/marks/openExternal')>()),
  openExternal: vi.fn(() => Promise.resolve()),
}));

const api = vi.mocked(appApi);
const CONFIG: PublicConfig = {
  oauth_providers: ['apple', 'github', 'google'],
  email_enabled: true,
  terms_url: 'https://talvo.example/terms',
  privacy_url: 'https://talvo.example/privacy',
};
const NOT_OFFERED = "Email codes aren't available yet. Reviewing the app? Enter the review code from the notes.";
const BROWSER_GAVE_UP = "Sign-in didn't finish in the browser. Try again, or choose another way to sign in.";

function account(config: Partial<PublicConfig> = {}, mode: AccountState['mode'] = 'live'): AccountState {
  return { mode, user: null, onboarding: { done: false, interests: [] }, config: { ...CONFIG, ...config } };
}

/** A promise the test settles by hand. */
function deferred() {
  let resolve!: (value: null) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<null>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let onSignedIn: Mock<() => void>;
let onConfigStale: Mock<() => void>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetAllMocks();
  vi.mocked(openExternal).mockResolvedValue();
  localStorage.clear();
  clearTrackedEvents();
  onSignedIn = vi.fn<() => void>();
  onConfigStale = vi.fn<() => void>();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(state: AccountState = account()) {
  return render(<SignInScreen account={state} onSignedIn={onSignedIn} onConfigStale={onConfigStale} />);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const started = () =>
  trackedEvents()
    .filter((e) => e.name === 'sign_in_started')
    .map((e) => e.params.method);

async function sendCodeTo(address: string) {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: address } });
  fireEvent.click(button('Continue with email'));
  await settle();
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

test('provider buttons in platform order, with the Apple style only when Apple leads', () => {
  show();
  const buttons = [...document.querySelectorAll('.oauth-list .btn.oauth')];
  expect(buttons.map((b) => b.textContent)).toEqual(['Continue with Google', 'Continue with GitHub', 'Continue with Apple']);
  expect(buttons.some((b) => b.classList.contains('apple'))).toBe(false);
  cleanup();
  show(account({ oauth_providers: ['apple'] }));
  expect(document.querySelector('.btn.oauth')?.className).toBe('btn oauth apple');
});

test('no provider and no e-mail: only the notice, the review link and the footer', () => {
  show(account({ oauth_providers: [], email_enabled: false }));
  expect(alertText()).toBe("Sign-in isn't available yet. Please check back soon.");
  expect(document.querySelector('.oauth-list, .email-form, .auth-or')).toBeNull();
  expect(button('Have a review code?').disabled).toBe(false);
  expect(button('Trouble signing in? Message us')).toBeTruthy();
});

test('sending a code shows the code form and counts the resend pause down', async () => {
  api.sendCode.mockResolvedValue(null);
  show(account({}, 'preview'));
  await sendCodeTo('  ada@example.com ');
  expect(api.sendCode).toHaveBeenCalledWith('ada@example.com');
  expect(screen.getByRole('heading', { name: 'Check your email' })).toBeTruthy();
  expect(document.querySelector('.text-strong')?.textContent).toBe('ada@example.com');
  expect(document.querySelector('.preview-hint')?.textContent).toBe('Preview mode: any 6 digits will sign you in.');
  expect((screen.getByLabelText('6-digit code') as HTMLInputElement).value).toBe('');
  expect(button('Resend in 30s').disabled).toBe(true);
  for (let left = 29; left >= 1; left -= 1) {
    await settle(1000);
    expect(button(`Resend in ${left}s`).disabled).toBe(true);
  }
  await settle(1000);
  expect(button('Resend code').disabled).toBe(false);
  await settle(5000);
  expect(button('Resend code')).toBeTruthy();

  // A resend restarts the pause without counting a new sign-in start.
  fireEvent.click(button('Resend code'));
  await settle();
  expect(api.sendCode).toHaveBeenCalledTimes(2);
  expect(button('Resend in 30s').disabled).toBe(true);
  expect(started()).toEqual(['email']);
  expect(localStorage.getItem('talvo:sign-in-method')).toBe('email');
});

test('the sixth digit verifies at once; a refused code keeps the digits and shows the text', async () => {
  api.sendCode.mockResolvedValue(null);
  api.verifyCode.mockRejectedValueOnce('Error: Enter the 6-digit code from the email.').mockResolvedValueOnce(null);
  show();
  await sendCodeTo('ada@example.com');
  const field = screen.getByLabelText('6-digit code') as HTMLInputElement;
  fireEvent.change(field, { target: { value: '123 456' } });
  await settle();
  expect(api.verifyCode).toHaveBeenCalledWith('ada@example.com', '123456');
  expect(alertText()).toBe('Enter the 6-digit code from the email.');
  expect(field.value).toBe('123456');
  expect(onSignedIn).not.toHaveBeenCalled();
  // The field has the focus again, its digits selected to type over, and points to the reason.
  expect(document.activeElement).toBe(field);
  expect([field.selectionStart, field.selectionEnd]).toEqual([0, 6]);
  expect(field.getAttribute('aria-invalid')).toBe('true');
  expect(document.getElementById(field.getAttribute('aria-describedby')!)?.textContent).toBe('Enter the 6-digit code from the email.');

  fireEvent.change(field, { target: { value: '12345' } });
  expect(alertText()).toBe('Enter the 6-digit code from the email.');
  fireEvent.change(field, { target: { value: '123457' } });
  await settle();
  expect(api.verifyCode).toHaveBeenLastCalledWith('ada@example.com', '123457');
  expect(alertText()).toBeNull();
  expect(onSignedIn).toHaveBeenCalledOnce();
});

test('a refusal of e-mail codes in any case moves to the review form and reloads the configuration', async () => {
  api.sendCode.mockRejectedValue('Email sign-in is NOT AVAILABLE for this app.');
  show();
  await sendCodeTo('ada@example.com');
  expect(screen.getByRole('heading', { name: 'Review sign-in' })).toBeTruthy();
  expect(alertText()).toBe(NOT_OFFERED);
  expect(onConfigStale).toHaveBeenCalledOnce();
});

test('other send failures stay on the e-mail form', async () => {
  api.sendCode.mockRejectedValue("Talvo can't reach its servers. Check your connection and try again.");
  show();
  await sendCodeTo('ada@example.com');
  expect(screen.getByRole('heading', { name: 'Sign in to Talvo' })).toBeTruthy();
  expect(alertText()).toBe("Talvo can't reach its servers. Check your connection and try again.");
  expect(onConfigStale).not.toHaveBeenCalled();
});

test('review sign-in sends the address trimmed and the code as typed', async () => {
  api.reviewSignIn.mockResolvedValue(null);
  show();
  fireEvent.click(button('Have a review code?'));
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: ' rev@example.com ' } });
  const submit = button(/^Sign in/);
  expect(submit.disabled).toBe(true);
  fireEvent.change(screen.getByLabelText('Review code'), { target: { value: '  c0de 42 ' } });
  fireEvent.click(submit);
  await settle();
  expect(api.reviewSignIn).toHaveBeenCalledWith('rev@example.com', '  c0de 42 ');
  expect(onSignedIn).toHaveBeenCalledOnce();
  expect(started()).toEqual(['review']);
});

test('a browser sign-in waits, gives up 6 s after the user is back, and a late result is not shown', async () => {
  const call = deferred();
  api.oauth.mockReturnValue(call.promise);
  setVisibility('visible');
  show();
  fireEvent.click(button('Continue with GitHub'));
  await settle();
  expect(api.oauth).toHaveBeenCalledWith('github');
  expect(started()).toEqual(['github']);
  expect(screen.getByText(/Finish signing in in your browser/)).toBeTruthy();
  expect([...document.querySelectorAll<HTMLButtonElement>('.btn.oauth')].every((b) => b.disabled)).toBe(true);
  expect(button('Continue with email').disabled).toBe(true); // empty address
  expect(button('Have a review code?').disabled).toBe(false);

  // Still in the browser: nothing runs out.
  await settle(20_000);
  expect(alertText()).toBeNull();

  // Back, then minimised within the 6 s: the check is cancelled; merely losing focus is not enough.
  act(() => window.dispatchEvent(new Event('focus')));
  await settle(4000);
  act(() => window.dispatchEvent(new Event('blur')));
  setVisibility('hidden');
  await settle(10_000);
  expect(alertText()).toBeNull();

  // Back again: a new 6 s check.
  setVisibility('visible');
  await settle(5999);
  expect(alertText()).toBeNull();
  await settle(1);
  expect(alertText()).toBe(BROWSER_GAVE_UP);
  expect([...document.querySelectorAll<HTMLButtonElement>('.btn.oauth')].every((b) => !b.disabled)).toBe(true);

  // The given-up call fails later: its text is not shown.
  await act(async () => call.reject('Timed out waiting for the browser.'));
  await settle();
  expect(alertText()).toBe(BROWSER_GAVE_UP);
});

test('Cancel frees the buttons silently, and a late success still signs in', async () => {
  const call = deferred();
  api.oauth.mockReturnValue(call.promise);
  show();
  fireEvent.click(button('Continue with Google'));
  await settle();
  expect(document.querySelector('.btn.oauth .spin')).toBeTruthy();
  fireEvent.click(button('Cancel'));
  expect(alertText()).toBeNull();
  expect(button('Continue with Google').disabled).toBe(false);
  expect(screen.queryByText(/Finish signing in in your browser/)).toBeNull();

  await act(async () => call.resolve(null));
  await settle();
  expect(onSignedIn).toHaveBeenCalledOnce();
  expect(alertText()).toBeNull();
});

test('a newer action owns busy and error: an older one finishing later changes neither', async () => {
  const browser = deferred();
  const send = deferred();
  api.oauth.mockReturnValue(browser.promise);
  api.sendCode.mockReturnValue(send.promise);
  show();
  fireEvent.click(button('Continue with Google'));
  await settle();
  // Sending a code during the browser wait takes over.
  await sendCodeTo('ada@example.com');
  expect(screen.queryByText(/Finish signing in in your browser/)).toBeNull();
  expect(document.querySelector('.email-form .spin')).toBeTruthy();

  await act(async () => browser.reject('Timed out waiting for the browser.'));
  await settle();
  expect(alertText()).toBeNull();
  expect(document.querySelector('.email-form .spin')).toBeTruthy();

  await act(async () => send.reject('The code could not be sent.'));
  await settle();
  expect(alertText()).toBe('The code could not be sent.');
  expect(document.querySelector('.email-form .spin')).toBeNull();
});

test('leaving a form by its link clears the error', async () => {
  api.sendCode.mockRejectedValue('Enter a valid email address.');
  show();
  await sendCodeTo('ada@example');
  expect(alertText()).toBe('Enter a valid email address.');
  fireEvent.click(button('Have a review code?'));
  expect(alertText()).toBeNull();
  fireEvent.click(button('Back'));
  expect(screen.getByRole('heading', { name: 'Sign in to Talvo' })).toBeTruthy();
  expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ada@example');
});

test.each([
  ['web addresses open through the shell', 'https://talvo.example/terms', 'https://talvo.example/terms'],
  ['other schemes are not opened', 'javascript:alert(1)', null],
  ['nor are files', 'file:///etc/passwd', null],
])('legal links: %s', (_name, termsUrl, opened) => {
  show(account({ terms_url: termsUrl }));
  fireEvent.click(button('Terms'));
  if (opened) expect(openExternal).toHaveBeenCalledWith(opened);
  else expect(openExternal).not.toHaveBeenCalled();
  fireEvent.click(button('Privacy Policy'));
  expect(openExternal).toHaveBeenLastCalledWith('https://talvo.example/privacy');
});

test('the trouble link opens help with the sign-in answer', async () => {
  api.sendCode.mockRejectedValue('The code could not be sent.');
  show();
  await sendCodeTo('ada@example.com');
  fireEvent.click(button('Trouble signing in? Message us'));
  const dialog = screen.getByRole('dialog', { name: 'Help and support' });
  expect(dialog.querySelector('.help-answer.open')?.textContent).toContain('Signing in');
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(screen.queryByRole('dialog')).toBeNull();
});
