import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { AccountState, User } from '../../bridge/accountRecords';
import type { ProviderStatus } from '../../providers/keyStatus';
import { providerPlaceholders } from '../../keys/providerPlaceholders';
import { project } from '../fakeWorkspace';
import { initialsOf } from './initials';
import { ProjectRail, type ProjectRailProps } from './ProjectRail';

afterEach(cleanup);

test.each([
  ['Mira Holm', 'MH'],
  ['Mira Sofie Holm', 'MS'],
  ['mira', 'M'],
  ['ada.lovelace@example.com', 'AL'],
  ['ada@example.com', 'AE'],
  ['  jean-luc__picard ', 'JL'],
  ['ada__\tking', 'AK'],
  ['émile zola', 'ÉZ'],
  ['', ''],
  ['@.-_', ''],
])('initialsOf(%j) is %j', (text, initials) => {
  expect(initialsOf(text)).toBe(initials);
});

const USER: User = { id: 'u1', email: 'ada.lovelace@example.com', name: 'Ada King', avatar_url: null };
const accountOf = (user: Partial<User> | null): AccountState => ({
  mode: 'live',
  user: user && { ...USER, ...user },
  onboarding: { done: true, interests: [] },
  config: { oauth_providers: [], email_enabled: true, terms_url: '', privacy_url: '' },
});

function records(connected: string[] = [], extra: Record<string, Partial<ProviderStatus>> = {}): ProviderStatus[] {
  return providerPlaceholders().map(({ pending: _, ...record }) => ({ ...record, connected: connected.includes(record.id), ...extra[record.id] }));
}

function renderRail(props: Partial<ProjectRailProps> = {}) {
  const handlers = {
    onTheme: vi.fn(),
    onSignOut: vi.fn(),
    onSelect: vi.fn(),
    onNew: vi.fn(),
    onSettings: vi.fn(),
    onHelp: vi.fn(),
    onInvite: vi.fn(),
    onTutorial: vi.fn(),
  };
  render(
    <ProjectRail
      projects={[project('b', 'Spring launch'), project('a', 'Older')]}
      currentId="b"
      providers={records()}
      theme="system"
      account={accountOf({})}
      {...handlers}
      {...props}
    />,
  );
  return handlers;
}

const providersButton = () => document.querySelector('.providers-btn') as HTMLButtonElement;
const slots = () => [...document.querySelectorAll('.brand-slot')].map((slot) => slot.classList.contains('on'));

test.each([
  ['no key', records(), 'Connect a provider', 'Manage provider keys: 0 of 12 connected'],
  ['three keys', records(['fal', 'openai', 'deepgram']), '3 connected', 'Manage provider keys: 3 of 12 connected'],
  ['placeholders', providerPlaceholders(), 'Connect a provider', 'Manage provider keys'],
])('the providers button with %s', (_, providers, label, tooltip) => {
  const { onSettings } = renderRail({ providers });
  expect(providersButton().querySelector('.providers-label')?.textContent).toBe(label);
  expect(providersButton().title).toBe(tooltip);
  expect(slots().filter(Boolean)).toHaveLength(providers.filter((p) => p.connected).length);
  expect(slots()).toHaveLength(12);
  fireEvent.click(providersButton());
  expect(onSettings).toHaveBeenCalledOnce();
});

test('the project list marks the open project and offers no rename or delete', () => {
  const { onSelect, onNew } = renderRail();
  const rows = [...document.querySelectorAll('.project-row')];
  expect(rows.map((row) => [row.textContent, row.classList.contains('active')])).toEqual([
    ['Spring launch', true],
    ['Older', false],
  ]);
  expect(document.querySelectorAll('.projects button:not(.project-row), .projects input')).toHaveLength(0);
  fireEvent.click(rows[1]!);
  expect(onSelect).toHaveBeenCalledWith('a');
  fireEvent.click(screen.getByRole('button', { name: 'New project' }));
  expect(onNew).toHaveBeenCalledOnce();
});

test('the appearance radios mark exactly the current mode and hand on the choice', () => {
  const { onTheme } = renderRail({ theme: 'light' });
  const radios = screen.getAllByRole('radio');
  expect(radios.map((radio) => [radio.title, radio.getAttribute('aria-checked')])).toEqual([
    ['Match system', 'false'],
    ['Light', 'true'],
    ['Dark', 'false'],
  ]);
  fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
  expect(onTheme).toHaveBeenCalledWith('dark');
  // One Tab stop, the chosen mode; the arrows move on from the focused radio, wrapping round.
  expect(radios.map((radio) => radio.tabIndex)).toEqual([-1, 0, -1]);
  for (const [from, key, chosen] of [
    [1, 'ArrowRight', 'dark'],
    [2, 'ArrowDown', 'system'],
    [0, 'ArrowLeft', 'dark'],
    [1, 'ArrowUp', 'system'],
  ] as const) {
    radios[from]!.focus();
    fireEvent.keyDown(radios[from]!, { key });
    expect(onTheme).toHaveBeenLastCalledWith(chosen);
    expect(document.activeElement).toBe(radios[['system', 'light', 'dark'].indexOf(chosen)]);
  }
});

const accountButton = () => document.querySelector('.account-btn') as HTMLButtonElement;
const menu = () => screen.queryByRole('menu');

test.each([
  ['a name', { name: 'Ada King' }, 'AK', 'Ada King', ['Ada King', 'ada.lovelace@example.com']],
  ['a one-word name', { name: 'Ada' }, 'A', 'Ada', ['Ada', 'ada.lovelace@example.com']],
  ['no name', { name: null }, 'AL', 'ada.lovelace@example.com', ['ada.lovelace@example.com']],
])('the account button of a user with %s', (_, user, avatar, shown, head) => {
  renderRail({ account: accountOf(user) });
  expect(document.querySelector('.avatar')?.getAttribute('data-initials')).toBe(avatar);
  expect(document.querySelector('.account-email')?.textContent).toBe(shown);
  expect(accountButton().getAttribute('aria-label')).toBe(`Account menu, ${shown}`);
  fireEvent.click(accountButton());
  expect([...document.querySelectorAll('.account-pop-head > div')].map((line) => line.textContent)).toEqual(head);
});

test('a user with a picture shows it instead of initials', () => {
  renderRail({ account: accountOf({ avatar_url: 'https://pictures.example/ada.png' }) });
  const image = document.querySelector('.avatar img') as HTMLImageElement;
  expect(image.src).toBe('https://pictures.example/ada.png');
  expect(image.alt).toBe('');
  expect(document.querySelector('.avatar')?.textContent).toBe('');
});

test('the menu closes on Escape, on a press elsewhere, on its button and before an item acts', () => {
  const handlers = renderRail();
  fireEvent.click(accountButton());
  expect(accountButton().getAttribute('aria-expanded')).toBe('true');
  expect(accountButton().className).toBe('account-btn open');
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(menu()).toBeNull();

  fireEvent.click(accountButton());
  fireEvent.mouseDown(menu()!);
  expect(menu()).not.toBeNull();
  fireEvent.mouseDown(document.querySelector('.projects')!);
  expect(menu()).toBeNull();

  fireEvent.click(accountButton());
  fireEvent.click(accountButton());
  expect(menu()).toBeNull();

  for (const [item, handler] of [
    ['Provider keys', handlers.onSettings],
    ['Invite friends', handlers.onInvite],
    ['Help and support', handlers.onHelp],
  ] as const) {
    fireEvent.click(accountButton());
    handler.mockImplementationOnce(() => expect(menu()).not.toBeNull());
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    expect(handler).toHaveBeenCalledOnce();
    expect(menu()).toBeNull();
  }
  fireEvent.click(accountButton());
  fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
  expect(handlers.onSignOut).toHaveBeenCalledOnce();
});

test('"Provider keys" carries the marks of connected providers, with an ElevenLabs summary', () => {
  const eleven = { plan: 'Creator', credits_used: 1000, credits_limit: 10000, resets_at: null };
  renderRail({ providers: records(['replicate', 'elevenlabs'], { elevenlabs: { account: eleven } }) });
  fireEvent.click(accountButton());
  const marks = document.querySelector('.menu-marks') as HTMLElement;
  expect(marks.title).toBe('Replicate\nElevenLabs: Creator · 9K credits left');
  expect([...marks.querySelectorAll('.brand')].map((mark) => mark.getAttribute('title'))).toEqual(['Replicate', 'ElevenLabs']);
  cleanup();
  renderRail();
  fireEvent.click(accountButton());
  expect(document.querySelector('.menu-marks')).toBeNull();
});

test('the menu button opens on the arrows and walks its items; Escape gives the focus back to the button', () => {
  renderRail();
  const focused = () => document.activeElement?.textContent?.trim();
  accountButton().focus();
  fireEvent.keyDown(accountButton(), { key: 'ArrowUp' });
  expect(focused()).toBe('Sign out');
  // The items follow the button and are reached by the arrows only, not by Tab.
  const items = screen.getAllByRole('menuitem');
  expect(items.every((item) => item.tabIndex === -1)).toBe(true);
  expect(accountButton().compareDocumentPosition(menu()!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  const walk: [string, string][] = [
    ['ArrowDown', 'Provider keys'],
    ['ArrowDown', 'Invite friends'],
    ['End', 'Sign out'],
    ['Home', 'Provider keys'],
    ['ArrowUp', 'Sign out'],
  ];
  for (const [key, item] of walk) {
    fireEvent.keyDown(document.activeElement!, { key });
    expect([key, focused()]).toEqual([key, item]);
  }
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(menu()).toBeNull();
  expect(document.activeElement).toBe(accountButton());
  fireEvent.keyDown(accountButton(), { key: 'ArrowDown' });
  expect(focused()).toBe('Provider keys');
});
