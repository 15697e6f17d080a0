import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ProviderStatus } from '../providers/keyStatus';
import { clearTrackedEvents, trackedEvents } from '../feedback/analytics';
import { appApi } from '../api/appApi';
import { providerPlaceholders } from '../keys/providerPlaceholders';
import { OnboardingScreen } from './OnboardingScreen';
import { tutorialDue } from './tutorial';
import type { AccountState } from '../bridge/accountRecords';

vi.mock('../api/appApi', () => ({
  appApi: { listProviderStatus: vi.fn(), completeOnboarding: vi.fn(), setProviderKey: vi.fn(), deleteProviderKey: vi.fn() },
}));

const api = vi.mocked(appApi);

function account(name: string | null = 'Mira Holm', mode: AccountState['mode'] = 'live'): AccountState {
  return {
    mode,
    user: { id: 'u-mira', email: 'mira@example.com', name, avatar_url: null },
    onboarding: { done: false, interests: [] },
    config: { oauth_providers: [], email_enabled: true, terms_url: '', privacy_url: '' },
  };
}

function statuses(falCredits?: number): ProviderStatus[] {
  return providerPlaceholders().map(({ pending: _, ...record }) =>
    record.id === 'fal' && falCredits !== undefined ? { ...record, credits: { balance: falCredits, daily_left: 5, run_max: 10 } } : record,
  );
}

let onDone: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetAllMocks();
  localStorage.clear();
  clearTrackedEvents();
  api.listProviderStatus.mockResolvedValue(statuses());
  api.completeOnboarding.mockResolvedValue(null);
  onDone = vi.fn<() => void>();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function show(state: AccountState = account()) {
  render(<OnboardingScreen account={state} onDone={onDone} />);
  await act(async () => {});
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const events = () => trackedEvents().map((e) => e.params);

async function click(name: string | RegExp, waitMs = 500) {
  await act(async () => {
    fireEvent.click(button(name));
  });
  await act(async () => {
    vi.advanceTimersByTime(waitMs);
  });
}

test.each([
  ['Mira Holm', 'Welcome, Mira. What will you make?'],
  ['Mira', 'Welcome, Mira. What will you make?'],
  [' Mira', 'Welcome. What will you make?'],
  [null, 'Welcome. What will you make?'],
])('a user named %j is greeted "%s"', async (name, greeting) => {
  await show(account(name));
  expect(heading()).toBe(greeting);
});

test('interests toggle in the order chosen and the first button says Skip until one is chosen', async () => {
  await show();
  expect(button(/Skip/)).toBeTruthy();
  fireEvent.click(button(/^Video/));
  fireEvent.click(button(/^Images/));
  fireEvent.click(button(/^Video/));
  expect(button(/^Images/).getAttribute('aria-pressed')).toBe('true');
  expect(button(/^Video/).getAttribute('aria-pressed')).toBe('false');
  expect(button(/^Images/).className).toBe('interest on');
  expect(button(/Continue/)).toBeTruthy();
});

test('two clicks 100 ms apart move one step and record one event; going back records nothing', async () => {
  await show();
  fireEvent.click(button(/^Video/));
  await click(/Continue/, 100);
  expect(heading()).toBe('Nothing to set up');
  await click(/Continue/, 500);
  expect(heading()).toBe('Nothing to set up');
  expect(events()).toEqual([{ step: 1, step_name: 'interests' }]);

  await click(/Back/);
  await click(/Continue/);
  await click(/Continue/);
  expect(heading()).toBe('How Talvo works');
  expect(events()).toEqual([
    { step: 1, step_name: 'interests' },
    { step: 1, step_name: 'interests' },
    { step: 2, step_name: 'providers' },
  ]);
});

test('finishing sends the interests, marks the tutorial due and hands back; a click right after arriving does nothing', async () => {
  await show();
  fireEvent.click(button(/^Video/));
  fireEvent.click(button(/^Images/));
  await click(/Continue/);
  await click(/Continue/, 0);
  await click(/Open Talvo/, 0);
  expect(api.completeOnboarding).not.toHaveBeenCalled();
  await act(async () => {
    vi.advanceTimersByTime(450);
  });
  await click(/Open Talvo/);
  expect(api.completeOnboarding).toHaveBeenCalledWith(['video', 'images']);
  expect(events().at(-1)).toEqual({ step: 3, step_name: 'how_it_works' });
  expect(onDone).toHaveBeenCalledTimes(1);
  expect(tutorialDue('u-mira')).toBe(true);
});

test('skipping everything finishes with no interests', async () => {
  await show();
  await click(/Skip/);
  await click(/Continue/);
  await click(/Open Talvo/);
  expect(api.completeOnboarding).toHaveBeenCalledWith([]);
});

test('a failed finish shows its text, enables the button again and keeps the text on the step before', async () => {
  api.completeOnboarding.mockRejectedValueOnce('Error: Please sign in again.');
  await show();
  await click(/Skip/);
  await click(/Continue/);
  await click(/Open Talvo/);
  expect(screen.getByRole('alert').textContent).toBe('Please sign in again.');
  expect(button(/Open Talvo/).hasAttribute('disabled')).toBe(false);
  expect(onDone).not.toHaveBeenCalled();
  expect(localStorage.getItem('talvo:tutorial-due:u-mira')).toBeNull();
  expect(events()).toEqual([
    { step: 1, step_name: 'interests' },
    { step: 2, step_name: 'providers' },
  ]);
  await click(/Back/);
  expect(screen.getByRole('alert').textContent).toBe('Please sign in again.');
  await click(/Continue/);
  await click(/Open Talvo/);
  expect(onDone).toHaveBeenCalledTimes(1);
});

const FREE_TAIL = 'so you can start making things right away. No AI accounts or keys needed.';

test.each([
  [1250, `You have 1,250 free Talvo credits, ${FREE_TAIL}`],
  [0, `Talvo runs the AI models for you, ${FREE_TAIL}`],
  [-3, `Talvo runs the AI models for you, ${FREE_TAIL}`],
  [Number.NaN, `Talvo runs the AI models for you, ${FREE_TAIL}`],
  [undefined, `Talvo runs the AI models for you, ${FREE_TAIL}`],
])('a fal credits balance of %s reads "%s"', async (balance, line) => {
  api.listProviderStatus.mockResolvedValue(statuses(balance));
  await show();
  await click(/Skip/);
  expect(screen.getByText(/no AI accounts or keys needed/i).textContent).toBe(line);
});

test('a failed status read keeps every tile checking', async () => {
  api.listProviderStatus.mockRejectedValue('offline');
  await show();
  await click(/Skip/);
  fireEvent.click(screen.getByText(/Use your own keys/));
  expect(screen.getByRole('button', { name: 'fal, checking' })).toBeTruthy();
  expect(screen.getAllByRole('button', { name: /, checking$/ })).toHaveLength(12);
});

test.each([
  [
    'live',
    "Keys are kept encrypted in your Talvo account, not on this device, and only ever sent to that provider. Runs on your own keys cost the provider's price, with no markup from Talvo.",
  ],
  [
    'preview',
    "Keys are kept encrypted in this device's secure storage, and only ever sent to that provider. Runs on your own keys cost the provider's price, with no markup from Talvo.",
  ],
] as const)('in %s mode the note says where the keys are kept', async (mode, note) => {
  await show(account('Mira Holm', mode));
  expect(screen.queryByText('Preview mode') !== null).toBe(mode === 'preview');
  await click(/Skip/);
  expect(document.querySelector('.assure')?.textContent).toBe(note);
});

test('a key stored from the onboarding grid reloads the statuses', async () => {
  await show();
  await click(/Skip/);
  fireEvent.click(screen.getByText(/Use your own keys/));
  fireEvent.click(screen.getByRole('button', { name: 'OpenAI, connect' }));
  fireEvent.click(button('Connect'));
  api.listProviderStatus.mockResolvedValue(statuses().map((s) => (s.id === 'openai' ? { ...s, connected: true } : s)));
  const input = screen.getByLabelText('OpenAI API key');
  fireEvent.change(input, { target: { value: ' sk-1 ' } });
  await act(async () => {
    fireEvent.keyDown(input, { key: 'Enter' });
  });
  expect(api.setProviderKey).toHaveBeenCalledWith('openai', ' sk-1 ');
  expect(api.listProviderStatus).toHaveBeenCalledTimes(2);
  expect(screen.getByRole('button', { name: 'OpenAI, connected' })).toBeTruthy();
  expect(document.querySelector('.pcard .ok-pill')?.textContent).toBe(' Connected');
});
