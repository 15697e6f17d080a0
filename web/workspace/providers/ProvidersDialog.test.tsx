import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ProviderStatus } from '../../providers/keyStatus';
import { openExternal } from '../../core/marks/openExternal';
import { providerPlaceholders } from '../../keys/providerPlaceholders';
import { FFMPEG_BUILD_TAG } from '../../tools/ffmpeg/editor';
import * as notices from '../jobNotices';
import { ProvidersDialog, type ProvidersDialogProps } from './ProvidersDialog';

vi.mock('../../api/appApi', () => ({ appApi: { setProviderKey: vi.fn(), deleteProviderKey: vi.fn() } }));
vi.mock('../../core/marks/openExternal', () => ({ openExternal: vi.fn(() => Promise.resolve()) }));
vi.mock('../jobNotices', () => ({
  notificationsOn: vi.fn(() => true),
  setNotificationsOn: vi.fn(),
  canAskNotifications: vi.fn(() => Promise.resolve(false)),
  askNotificationPermission: vi.fn(() => Promise.resolve()),
}));

beforeEach(() => {
  vi.mocked(notices.canAskNotifications).mockResolvedValue(false);
  vi.mocked(notices.askNotificationPermission).mockResolvedValue();
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const records = (changes: Record<string, Partial<ProviderStatus>> = {}): ProviderStatus[] =>
  providerPlaceholders().map(({ pending: _, ...record }) => ({ ...record, ...changes[record.id] }));

function open(props: Partial<ProvidersDialogProps> = {}) {
  const handlers = { onLocalAllowed: vi.fn(), onClose: vi.fn(), onChanged: vi.fn(() => Promise.resolve()) };
  const view = render(<ProvidersDialog providers={records()} localAllowed={false} preview={false} {...handlers} {...props} />);
  return { ...handlers, view };
}

const headLine = () => document.querySelector('.modal-head p.muted')?.textContent;

test('the head counts connected keys once the records are real, and speaks of fal credits', () => {
  const { view, onClose } = open({ providers: providerPlaceholders() });
  expect(headLine()).toBe("Connect your own keys and runs are billed to your accounts, at the providers' prices.");
  view.rerender(
    <ProvidersDialog
      providers={records({ openai: { connected: true }, fal: { credits: { balance: 1250, daily_left: 5, run_max: 10 } } })}
      localAllowed={false}
      preview={false}
      onLocalAllowed={() => undefined}
      onClose={onClose}
      onChanged={() => Promise.resolve()}
    />,
  );
  expect(headLine()).toBe("Connect your own keys and runs are billed to your accounts, at the providers' prices. 1 of 12 connected.");
  expect(screen.getByText(/^No fal key\?/).textContent).toBe('No fal key? fal models can run on your Talvo credits instead. Credits are for fal models only.');
  expect(document.querySelector('.pcard')?.getAttribute('data-provider')).toBe('fal');
});

test.each([
  [false, 'Keys are kept encrypted in your Talvo account, so they work on every device you sign in on. They are only sent to the provider they belong to.'],
  [true, "Keys are kept encrypted in this computer's keyring. They are only sent to the provider they belong to."],
])('the foot says where keys are kept (preview %s)', (preview, text) => {
  open({ preview });
  expect(document.querySelector('.modal-foot')?.textContent).toBe(text);
});

test('the editing switch hands on its opposite; the licences link opens outside', () => {
  const { onLocalAllowed } = open({ localAllowed: true });
  const editing = screen.getByRole('switch', { name: 'Allow editing on this device' });
  expect(editing.getAttribute('aria-checked')).toBe('true');
  fireEvent.click(editing);
  expect(onLocalAllowed).toHaveBeenCalledWith(false);
  fireEvent.click(screen.getByRole('button', { name: 'licences' }));
  expect(openExternal).toHaveBeenCalledWith('https://talvo.ai/licenses');
});

// The build tag follows the shipped core's own configuration line (the editor's tests hold it to
// that), so the licence named here is the one the core is really under.
test('the editing line names the licence of the FFmpeg core that ships', () => {
  open();
  const licence = FFMPEG_BUILD_TAG.startsWith('gpl-') ? 'GPL' : 'LGPL';
  expect(screen.getByText(/^Trimming, joining/).textContent).toContain(`Video editing uses FFmpeg under the ${licence}:`);
});

test('the notification switch shows only when notices can be asked for, and asks when turned on', async () => {
  open();
  await act(async () => undefined);
  expect(screen.queryByRole('switch', { name: 'Notify me when a job finishes' })).toBeNull();
  cleanup();

  vi.mocked(notices.canAskNotifications).mockResolvedValue(true);
  vi.mocked(notices.notificationsOn).mockReturnValue(false);
  open();
  const notify = await screen.findByRole('switch', { name: 'Notify me when a job finishes' });
  expect(notify.getAttribute('aria-checked')).toBe('false');
  fireEvent.click(notify);
  expect(notices.setNotificationsOn).toHaveBeenLastCalledWith(true);
  expect(notices.askNotificationPermission).toHaveBeenCalledOnce();
  fireEvent.click(notify);
  expect(notify.getAttribute('aria-checked')).toBe('false');
  expect(notices.setNotificationsOn).toHaveBeenLastCalledWith(false);
  expect(notices.askNotificationPermission).toHaveBeenCalledOnce();
});

test('Escape in a key form cancels the form only; Escape elsewhere and the backdrop close the dialog', () => {
  const { onClose } = open();
  fireEvent.click(screen.getByRole('button', { name: 'OpenAI, connect' }));
  fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
  fireEvent.keyDown(screen.getByLabelText('OpenAI API key'), { key: 'Escape' });
  expect(screen.queryByLabelText('OpenAI API key')).toBeNull();
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.keyDown(document.body, { key: 'Escape' });
  fireEvent.click(document.querySelector('.modal-backdrop')!);
  expect(onClose).toHaveBeenCalledTimes(2);
});
