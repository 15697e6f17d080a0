import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import { SERVICE_OPERATIONS } from '../core/services/operations';
import { askNotificationPermission, notificationText, notifyUser, resetNoticeClock, setNotificationsOn, STEP_NOTICE_GAP_MS } from './jobNotices';

// The shell's notification service answers through the command transport.
function fakeShell(granted: boolean | Error) {
  const shown: { title: string; body: string }[] = [];
  const asked: CommandRequest[] = [];
  setTransport(async (request) => {
    if (request.command === SERVICE_OPERATIONS.notificationIsPermissionGranted) {
      if (granted instanceof Error) throw granted.message;
      return granted;
    }
    if (request.command === SERVICE_OPERATIONS.notificationRequestPermission) {
      asked.push(request);
      return 'denied';
    }
    if (request.command === SERVICE_OPERATIONS.notificationNotify) {
      shown.push(request.args as { title: string; body: string });
      return null;
    }
    throw `command ${request.command} not found`;
  });
  return { shown, asked };
}

function inBackground(background: boolean) {
  vi.spyOn(document, 'hasFocus').mockReturnValue(!background);
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  localStorage.clear();
  resetNoticeClock();
  vi.stubGlobal('Notification', { permission: 'default' });
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('notificationText', () => {
  const long = 'word '.repeat(60);
  test.each([
    ['done', 'Your Talvo job is done', null, 'Open Talvo to see the result.'],
    ['done', 'Your Talvo job is done', '  The  clip\n is   ready ', 'The clip is ready'],
    ['awaiting_input', 'Talvo needs your answer', '', 'Open Talvo to answer and keep the job going.'],
    ['awaiting_approval', 'Your plan is ready', 'ignored', 'Open Talvo to check the steps and the price, then run it.'],
    ['failed', 'A Talvo job stopped', null, 'Open Talvo to see what happened and try again.'],
    ['capped', 'A Talvo job paused', 'ignored', 'It reached the amount you approved. Open Talvo to continue.'],
  ])('%s gives the title %s', (status, title, text, body) => {
    expect(notificationText(status, text)).toEqual({ title, body });
  });

  test('a long body is cut to 137 characters and an ellipsis; 140 are kept whole', () => {
    const body = notificationText('done', long)!.body;
    expect(body).toHaveLength(138);
    expect(body.endsWith('…')).toBe(true);
    expect(body.slice(0, 137)).toBe(long.trim().slice(0, 137));
    const exact = 'x'.repeat(140);
    expect(notificationText('failed', exact)!.body).toBe(exact);
  });

  test.each(['stopped', 'running', ''])('the status "%s" gives no notice', (status) => {
    expect(notificationText(status, 'text')).toBeNull();
  });
});

describe('notifyUser', () => {
  test('with the window focused and visible nothing shows', async () => {
    const shell = fakeShell(true);
    inBackground(false);
    await notifyUser('Your Talvo job is done', 'x');
    await notifyUser('Step finished', 'x', 'step');
    expect(shell.shown).toEqual([]);
  });

  test('step notices keep a 45 s gap after any notice; job notices do not wait', async () => {
    const shell = fakeShell(true);
    inBackground(true);
    await notifyUser('Step finished', 'one', 'step');
    vi.advanceTimersByTime(10_000);
    await notifyUser('Step finished', 'two', 'step');
    await notifyUser('Your Talvo job is done', 'job');
    vi.advanceTimersByTime(STEP_NOTICE_GAP_MS - 1);
    await notifyUser('Step finished', 'three', 'step');
    vi.advanceTimersByTime(1);
    await notifyUser('Step finished', 'four', 'step');
    expect(shell.shown.map((notice) => notice.body)).toEqual(['one', 'job', 'four']);
  });

  test('two step notices asked at once show once', async () => {
    const shell = fakeShell(true);
    inBackground(true);
    await Promise.all([notifyUser('Step finished', 'a', 'step'), notifyUser('Step finished', 'b', 'step')]);
    expect(shell.shown).toHaveLength(1);
  });

  test.each([
    ['switched off', 'off', true],
    ['not granted', 'on', false],
    ['the service failing', 'on', new Error('no service')],
  ] as const)('nothing shows with notices %s', async (_case, switchValue, granted) => {
    const shell = fakeShell(granted);
    inBackground(true);
    localStorage.setItem('talvo.notify', switchValue);
    await notifyUser('Your Talvo job is done', 'x');
    expect(shell.shown).toEqual([]);
  });
});

describe('askNotificationPermission', () => {
  test('asks once per installation, even after the user declined and switched notices off and on', async () => {
    const shell = fakeShell(false);
    await askNotificationPermission();
    expect(shell.asked).toHaveLength(1);
    expect(localStorage.getItem('talvo.notify.asked')).toBe('1');
    setNotificationsOn(false);
    setNotificationsOn(true);
    await askNotificationPermission();
    expect(shell.asked).toHaveLength(1);
  });

  test.each([
    ['notices are off', false, false],
    ['permission is already granted', true, true],
  ])('does not ask when %s', async (_case, granted, on) => {
    const shell = fakeShell(granted);
    setNotificationsOn(on);
    await askNotificationPermission();
    expect(shell.asked).toEqual([]);
    expect(localStorage.getItem('talvo.notify.asked')).toBeNull();
  });
});
