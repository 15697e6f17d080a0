import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

import { invoke } from '../bridge/invoke';
import { setBusyProbe } from '../core/busyProbe';
import { updatesItself } from '../core/build';
import { relaunch } from '../core/services/process';
import { check } from '../core/services/updater';
import { UpdateBanner } from './UpdateBanner';
import { FIRST_CHECK_MS, UPDATE_CHECK_INTERVAL_MS, UPDATE_RECHECK_GAP_MS, useLiveUpdate } from './useLiveUpdate';

vi.mock('../bridge/invoke', () => ({ invoke: vi.fn() }));
vi.mock('../core/build', () => ({ updatesItself: vi.fn() }));
vi.mock('../core/services/process', () => ({ relaunch: vi.fn() }));
vi.mock('../core/services/updater', () => ({ check: vi.fn() }));

const reload = vi.fn();
let answers: Record<string, () => unknown>;

function Harness() {
  const { state, restart } = useLiveUpdate();
  return <UpdateBanner state={state} onRestart={restart} />;
}

function calls(command: string): number {
  return vi.mocked(invoke).mock.calls.filter(([name]) => name === command).length;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const SUMMARY = { build: 5, version: '1.2', notes: '' };

beforeEach(() => {
  vi.useFakeTimers();
  answers = { ota_check: () => null, ota_apply: () => true, startup_update_state: () => ({ phase: 'idle' }) };
  vi.mocked(invoke).mockImplementation(async (command: string) => answers[command]?.() ?? null);
  vi.mocked(updatesItself).mockResolvedValue(true);
  vi.mocked(check).mockResolvedValue(null);
  Object.defineProperty(window, 'location', { value: { ...window.location, reload }, configurable: true });
  setBusyProbe(null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.clearAllMocks();
});

test('confirms at mount and applies an update found before the user touched the page', async () => {
  answers.ota_check = () => SUMMARY;
  render(<Harness />);
  expect(calls('ota_confirm')).toBe(1);
  await advance(FIRST_CHECK_MS - 1);
  expect(calls('ota_check')).toBe(0);
  await advance(1);
  expect(calls('ota_apply')).toBe(1);
  expect(reload).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('status')).toBeNull();
});

test('after a click the pill is offered, no further checks run, and Reload applies', async () => {
  answers.ota_check = () => SUMMARY;
  render(<Harness />);
  fireEvent.pointerDown(window);
  await advance(FIRST_CHECK_MS);
  expect(calls('ota_apply')).toBe(0);
  expect(screen.getByRole('status').textContent).toContain('An update to Talvo is ready');
  await advance(UPDATE_CHECK_INTERVAL_MS);
  expect(calls('ota_check')).toBe(1);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(reload).toHaveBeenCalledTimes(1);
});

test('Reload while work runs waits for it; an apply that answers false restarts the program', async () => {
  answers.ota_check = () => SUMMARY;
  let busy = true;
  setBusyProbe(() => busy);
  render(<Harness />);
  await advance(FIRST_CHECK_MS);
  expect(calls('ota_apply')).toBe(0);
  answers.ota_apply = () => false;
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(screen.getByRole('status').textContent).toContain("It reloads as soon as what's running now is finished.");
  expect(screen.getByRole('button', { name: 'Reload' })).toHaveProperty('disabled', true);
  busy = false;
  await advance(2000);
  expect(calls('ota_apply')).toBe(1);
  expect(relaunch).toHaveBeenCalledTimes(1);
});

test('Later hides the pill; the update still applies when the page is hidden and idle', async () => {
  answers.ota_check = () => SUMMARY;
  render(<Harness />);
  fireEvent.keyDown(window, { key: 'a' });
  await advance(FIRST_CHECK_MS);
  fireEvent.click(screen.getByTitle('Later'));
  expect(screen.queryByRole('status')).toBeNull();
  Object.defineProperty(document, 'hidden', { value: true, configurable: true });
  await act(async () => {
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
  });
  Object.defineProperty(document, 'hidden', { value: false, configurable: true });
  expect(reload).toHaveBeenCalledTimes(1);
});

test('a busy start-up task skips the check; focus rechecks only after the gap', async () => {
  answers.startup_update_state = () => ({ phase: 'busy' });
  render(<Harness />);
  await advance(FIRST_CHECK_MS);
  expect(calls('ota_check')).toBe(0);
  expect(check).not.toHaveBeenCalled();
  answers.startup_update_state = () => ({ phase: 'idle' });
  await act(async () => {
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(calls('ota_check')).toBe(0);
  await advance(UPDATE_RECHECK_GAP_MS + 1);
  await act(async () => {
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(calls('ota_check')).toBe(1);
});

test('an installer download shows its progress; a failure removes the pill and warns', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  let finish: (error: Error) => void = () => undefined;
  vi.mocked(check).mockResolvedValue({
    version: '0.8.0',
    downloadAndInstall: (onEvent: (e: unknown) => void) => {
      onEvent({ event: 'Started', data: { contentLength: 200 } });
      onEvent({ event: 'Progress', data: { chunkLength: 101 } });
      onEvent({ event: 'Progress', data: { chunkLength: 500 } });
      return new Promise<void>((_, reject) => {
        finish = reject;
      });
    },
  } as never);
  render(<Harness />);
  await advance(FIRST_CHECK_MS);
  expect(screen.getByRole('status').textContent).toBe('Updating to 0.8.0 · 100%');
  await act(async () => {
    finish(new Error('bad signature'));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(screen.queryByRole('status')).toBeNull();
  expect(warn).toHaveBeenCalledWith('update check failed', expect.any(Error));
});

test('the download pill shows an ellipsis without a total length', () => {
  render(<UpdateBanner state={{ phase: 'downloading', version: '0.8.0', pct: null }} onRestart={async () => undefined} />);
  expect(screen.getByRole('status').textContent).toBe('Updating to 0.8.0…');
});
