import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ProviderStatus } from '../providers/keyStatus';
import { appApi } from '../api/appApi';
import { openExternal } from '../core/marks/openExternal';
import { providerPlaceholders } from './providerPlaceholders';
import { ProviderGrid } from './ProviderGrid';
import { ProviderRequestLine } from './ProviderRequestLine';
import { UsageMeter } from './UsageMeter';
import { accountSummary, creditsNote, readAccount } from './usage';

vi.mock('../api/appApi', () => ({ appApi: { setProviderKey: vi.fn(), deleteProviderKey: vi.fn() } }));
vi.mock('../core/marks/openExternal', async (original) => ({
  ...(await original<typeof import('../core/marks/openExternal')>()),
  openExternal: vi.fn(() => Promise.resolve()),
}));

const api = vi.mocked(appApi);
let onChanged: ReturnType<typeof vi.fn<() => Promise<void>>>;

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(openExternal).mockResolvedValue();
  onChanged = vi.fn<() => Promise<void>>().mockResolvedValue();
});
afterEach(cleanup);

type Change = Partial<ProviderStatus>;
function records(changes: Record<string, Change> = {}): ProviderStatus[] {
  return providerPlaceholders().map(({ pending: _, ...record }) => ({ ...record, ...(changes[record.id] ?? {}) }));
}
const FAL_CREDITS = { fal: { credits: { balance: 1250, daily_left: 5, run_max: 10 } } };
const tile = (name: string) => screen.getByRole('button', { name });
const card = () => document.querySelector('.pcard');

test('tiles come in three groups in directory order, each with its status', () => {
  render(<ProviderGrid providers={records({ ...FAL_CREDITS, openai: { connected: true } })} mode="settings" onChanged={onChanged} />);
  const groups = [...document.querySelectorAll('.pgrid-group')].map((g) => [
    g.getAttribute('aria-label'),
    [...g.querySelectorAll('.ptile-name')].map((n) => n.textContent).join(','),
  ]);
  expect(groups).toEqual([
    ['Model marketplaces', 'fal,Replicate,Runware,WaveSpeed'],
    ['Video, images and music', 'OpenAI,Google Gemini,MiniMax,xAI'],
    ['Voice and transcription', 'ElevenLabs,Cartesia,Deepgram,AssemblyAI'],
  ]);
  expect(tile('OpenAI, connected').textContent).toContain('Connected');
  expect(tile('fal, Talvo credits').textContent).toContain('Talvo credits');
  expect(tile('Replicate, connect').textContent).toContain('Connect');
});

test('settings open fal by itself once real records bring its credits, unless the user clicked first', () => {
  const { rerender } = render(<ProviderGrid providers={providerPlaceholders()} mode="settings" onChanged={onChanged} />);
  expect(card()).toBeNull();
  expect(screen.getAllByRole('button', { name: /, checking$/ })).toHaveLength(12);
  rerender(<ProviderGrid providers={records(FAL_CREDITS)} mode="settings" onChanged={onChanged} />);
  expect(card()?.getAttribute('data-provider')).toBe('fal');
  expect(document.querySelector('.pcredits-line')?.textContent).toBe('1,250 Talvo credits For fal models, without a key of your own.');
  fireEvent.click(tile('fal, Talvo credits'));
  expect(card()).toBeNull();

  cleanup();
  const second = render(<ProviderGrid providers={providerPlaceholders()} mode="settings" onChanged={onChanged} />);
  fireEvent.click(tile('Replicate, checking'));
  fireEvent.click(tile('Replicate, checking'));
  second.rerender(<ProviderGrid providers={records(FAL_CREDITS)} mode="settings" onChanged={onChanged} />);
  expect(card()).toBeNull();
});

test('onboarding picks nothing by itself; another tile swaps the card to its initial state', () => {
  render(<ProviderGrid providers={records(FAL_CREDITS)} mode="onboarding" onChanged={onChanged} />);
  expect(card()).toBeNull();
  fireEvent.click(tile('OpenAI, connect'));
  fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
  fireEvent.change(screen.getByLabelText('OpenAI API key'), { target: { value: 'sk' } });
  fireEvent.click(tile('xAI, connect'));
  expect(card()?.getAttribute('data-provider')).toBe('xai');
  expect(screen.queryByLabelText('xAI API key')).toBeNull();
  fireEvent.click(tile('OpenAI, connect'));
  expect(screen.queryByLabelText('OpenAI API key')).toBeNull();
});

test('a refused key shows its text without "Error:" and keeps the draft; Escape clears both', async () => {
  api.setProviderKey.mockRejectedValueOnce(new Error('Error: OpenAI refused this key.'));
  render(<ProviderGrid providers={records()} mode="settings" onChanged={onChanged} />);
  fireEvent.click(tile('OpenAI, connect'));
  fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
  const input = screen.getByLabelText('OpenAI API key') as HTMLInputElement;
  expect(input.type).toBe('password');
  expect(document.activeElement).toBe(input);
  fireEvent.change(input, { target: { value: '   ' } });
  expect((screen.getAllByRole('button', { name: 'Connect' }).at(-1) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.keyDown(input, { key: 'Enter' });
  expect(api.setProviderKey).not.toHaveBeenCalled();
  fireEvent.change(input, { target: { value: 'sk-bad' } });
  await act(async () => {
    fireEvent.keyDown(input, { key: 'Enter' });
  });
  expect(screen.getByRole('alert').textContent).toBe('OpenAI refused this key.');
  expect(input.value).toBe('sk-bad');
  expect(onChanged).not.toHaveBeenCalled();
  fireEvent.keyDown(input, { key: 'Escape' });
  expect(screen.queryByRole('alert')).toBeNull();
  expect(screen.queryByLabelText('OpenAI API key')).toBeNull();
});

test('a connected key in settings can be replaced or removed; removal waits for the reload', async () => {
  let reloaded!: () => void;
  onChanged.mockImplementation(() => new Promise<void>((resolve) => (reloaded = resolve)));
  api.deleteProviderKey.mockResolvedValue();
  render(<ProviderGrid providers={records({ replicate: { connected: true } })} mode="settings" onChanged={onChanged} />);
  fireEvent.click(tile('Replicate, connected'));
  expect(card()?.querySelector('.pcard-status')?.textContent).toBe(' Connected');
  fireEvent.click(screen.getByRole('button', { name: 'Replace key' }));
  expect(screen.getByPlaceholderText('Paste a new Replicate key')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
  });
  expect(api.deleteProviderKey).toHaveBeenCalledWith('replicate');
  expect(card()?.querySelector('.danger-text')?.hasAttribute('disabled')).toBe(true);
  await act(async () => reloaded());
  expect(card()?.querySelector('.danger-text')?.textContent).toBe('Remove');
});

const ELEVEN = { plan: 'Creator', credits_used: 1000, credits_limit: 10000, resets_at: '2026-05-03T00:00:00Z' };

test.each([
  [1000, '9K of 10K credits left', '', '90%'],
  [9000, '1K of 10K credits left', ' warn', '10%'],
  [9600, '400 of 10K credits left', ' low', '4%'],
  [9999.9, '0.1 of 10K credits left', ' low', '2%'],
  [9500, '500 of 10K credits left', ' warn', '5%'],
  [8000, '2K of 10K credits left', '', '20%'],
  [12000, '0 of 10K credits left', ' low', '2%'],
])('ElevenLabs with %s of 10,000 used: %s', (used, line, tone, width) => {
  render(<UsageMeter account={{ ...ELEVEN, credits_used: used }} />);
  expect(document.querySelector('.pusage-left')?.textContent).toBe(line);
  const meter = screen.getByRole('meter', { name: 'Credits left' });
  expect(meter.className).toBe(`pusage-meter${tone}`);
  expect((meter.firstChild as HTMLElement).style.width).toBe(width);
});

test('a limit of 0 shares no credits: no meter, and a plan line in one-line summaries', () => {
  render(<UsageMeter account={{ ...ELEVEN, credits_limit: 0 }} />);
  expect(screen.getByText('Credits are not shared with this key')).toBeTruthy();
  expect(screen.queryByRole('meter')).toBeNull();
  expect(accountSummary({ ...ELEVEN, credits_limit: 0 })).toBe('Creator plan');
  expect(accountSummary(ELEVEN)).toBe('Creator · 9K credits left');
  expect(readAccount({ plan: 7 })).toBeNull();
});

test('in onboarding a connected ElevenLabs card shows the pill and the summary, without Replace or Remove', () => {
  render(<ProviderGrid providers={records({ elevenlabs: { connected: true, account: ELEVEN } })} mode="onboarding" onChanged={onChanged} />);
  fireEvent.click(tile('ElevenLabs, connected'));
  expect(card()?.querySelector('.ok-pill')?.textContent).toBe(' Connected');
  expect(screen.getByText('Creator · 9K credits left')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
  expect(screen.queryByRole('meter')).toBeNull();
});

test('the credits note speaks only for an unconnected fal with credits', () => {
  expect(creditsNote(records(FAL_CREDITS))).toBe('No fal key? fal models can run on your Talvo credits instead. Credits are for fal models only.');
  expect(creditsNote(records({ fal: { ...FAL_CREDITS.fal, connected: true } }))).toBeNull();
  expect(creditsNote(records())).toBeNull();
});

test('the provider request opens the mail program with subject and body, never navigating the page', () => {
  render(<ProviderRequestLine />);
  const link = screen.getByRole('link', { name: 'Reach out to us' });
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  link.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  const [address] = vi.mocked(openExternal).mock.calls[0]!;
  const url = new URL(address);
  expect(url.protocol).toBe('mailto:');
  expect(url.searchParams.get('subject')).toBe('Provider request for Talvo');
  expect(url.searchParams.get('body')).toBe("Hi Talvo team,\n\nPlease add this provider: \n\nWhat I'd use it for: \n");
  expect(address).not.toContain('+');
});
