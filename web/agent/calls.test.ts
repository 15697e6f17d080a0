import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { attempt, BrainError, CancelToken, sleep, TurnError, within, withTimeout } from './calls';

describe('attempt', () => {
  test.each([
    ['a value', () => 5, { ok: true, value: 5 }],
    ['a rejection', () => Promise.reject(new Error('no')), { ok: false, error: 'no' }],
    [
      'a synchronous throw',
      () => {
        throw new Error('at once');
      },
      { ok: false, error: 'at once' },
    ],
    ['a thrown text', () => Promise.reject('plain'), { ok: false, error: 'plain', cause: 'plain' }],
  ])('%s', async (_, call, expected) => expect(await attempt(call)).toMatchObject(expected));
});

describe('time limits', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('within gives the value, or null when late or failed, without stopping the call', async () => {
    let finished = false;
    const late = within(100, async () => {
      await sleep(500);
      finished = true;
      return 1;
    });
    await vi.advanceTimersByTimeAsync(100);
    expect(await late).toBeNull();
    await vi.advanceTimersByTimeAsync(400);
    expect(finished).toBe(true);
    expect(await within(100, () => 'fast')).toBe('fast');
    expect(await within(100, () => Promise.reject(new Error('x')))).toBeNull();
  });

  test('withTimeout aborts the controller and fails with "timed out"', async () => {
    const controller = new AbortController();
    const call = withTimeout(() => sleep(1000), 50, controller);
    const outcome = call.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(50);
    expect(await outcome).toBe('timed out');
    expect(controller.signal.aborted).toBe(true);
  });

  test('withTimeout passes the value or the failure through in time', async () => {
    const controller = new AbortController();
    expect(await withTimeout(() => 'ok', 50, controller)).toBe('ok');
    await expect(withTimeout(() => Promise.reject(new BrainError('busy', 'later')), 50, controller)).rejects.toMatchObject({ code: 'busy' });
    await vi.advanceTimersByTimeAsync(100);
    expect(controller.signal.aborted).toBe(false);
  });
});

test('CancelToken settles its promise and signal once cancelled', async () => {
  const token = new CancelToken();
  let settled = false;
  void token.cancelled().then(() => (settled = true));
  await Promise.resolve();
  expect(settled).toBe(false);
  expect(token.isCancelled()).toBe(false);
  token.cancel();
  await token.cancelled();
  expect(settled).toBe(true);
  expect(token.signal.aborted).toBe(true);
  await token.cancelled();
});

test('errors carry their fields', () => {
  const error = new BrainError('daily_limit', 'Used up', '2026-01-01T00:00:00Z', null);
  expect(error).toMatchObject({ name: 'BrainError', code: 'daily_limit', message: 'Used up', resetsAt: '2026-01-01T00:00:00Z', retryAfter: null });
  expect(new TurnError('malformed')).toMatchObject({ kind: 'malformed', detail: '' });
});
