import { afterEach, expect, test, vi } from 'vitest';
import { setTransport, type CommandRequest } from '../../bridge/invoke';
import { open } from './dialog';
import { isPermissionGranted, requestPermission, sendNotification } from './notification';
import { openUrl } from './opener';
import { SERVICE_OPERATIONS } from './operations';
import { relaunch } from './process';
import { setBusyProbe } from '../busyProbe';
import { check, type DownloadEvent } from './updater';

function fakeShell(answers: Record<string, unknown>) {
  const calls: CommandRequest[] = [];
  setTransport(async (request) => {
    calls.push(request);
    if (!(request.command in answers)) throw `command ${request.command} not found`;
    const answer = answers[request.command];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  return calls;
}

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

test('the open dialog passes its options and answers what the shell picked', async () => {
  const calls = fakeShell({ [SERVICE_OPERATIONS.dialogOpen]: ['/a.png', '/b.mp4'] });
  const filters = [{ name: 'Media and 3D', extensions: ['png', 'mp4'] }];
  expect(await open({ multiple: true, filters })).toEqual(['/a.png', '/b.mp4']);
  expect(calls[0]?.args).toEqual({ multiple: true, filters });
});

test('the opener rejects with the shell text when it refuses', async () => {
  const calls = fakeShell({ [SERVICE_OPERATIONS.openerOpenUrl]: new Error('Not allowed to open url file:///etc/passwd') });
  await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');
  expect(calls[0]?.args).toEqual({ url: 'file:///etc/passwd' });
});

test.each([
  ['granted', false, true, 0],
  ['denied', true, false, 0],
  ['default', true, true, 1],
  ['default', false, false, 1],
] as const)('with the page permission %s and the shell saying %s, notifying is allowed: %s', async (own, shellSays, allowed, asked) => {
  vi.stubGlobal('Notification', { permission: own });
  const calls = fakeShell({ [SERVICE_OPERATIONS.notificationIsPermissionGranted]: shellSays });
  expect(await isPermissionGranted()).toBe(allowed);
  expect(calls).toHaveLength(asked);
});

test('permission request and send go to the shell', async () => {
  const calls = fakeShell({
    [SERVICE_OPERATIONS.notificationRequestPermission]: 'granted',
    [SERVICE_OPERATIONS.notificationNotify]: null,
  });
  expect(await requestPermission()).toBe('granted');
  await sendNotification({ title: 'Your video is ready', body: 'Product ad' });
  expect(calls[1]?.args).toEqual({ title: 'Your video is ready', body: 'Product ad' });
});

test('restart asks the process service', async () => {
  const calls = fakeShell({ [SERVICE_OPERATIONS.processRestart]: null });
  await relaunch();
  expect(calls.map((c) => c.command)).toEqual([SERVICE_OPERATIONS.processRestart]);
});

test('the updater answers null without an update', async () => {
  fakeShell({ [SERVICE_OPERATIONS.updaterCheck]: null });
  expect(await check()).toBeNull();
});

test('the updater polls the download, reports its growth as chunks in order, then installs', async () => {
  vi.useFakeTimers();
  const progress = [
    { started: false, contentLength: null, received: 0, done: false },
    { started: true, contentLength: 10, received: 6, done: false },
    { started: true, contentLength: 10, received: 6, done: false },
    { started: true, contentLength: 10, received: 10, done: true },
  ];
  const calls: CommandRequest[] = [];
  setTransport(async (request) => {
    calls.push(request);
    if (request.command === SERVICE_OPERATIONS.updaterCheck) return { rid: 7, version: '0.8.0', body: 'Notes' };
    if (request.command === SERVICE_OPERATIONS.updaterDownload) return progress.shift();
    if (request.command === SERVICE_OPERATIONS.updaterInstall) return null;
    throw `command ${request.command} not found`;
  });
  const update = await check();
  expect(update?.version).toBe('0.8.0');
  const seen: DownloadEvent[] = [];
  const done = update!.downloadAndInstall((e) => seen.push(e));
  await vi.runAllTimersAsync();
  await done;
  vi.useRealTimers();
  expect(seen).toEqual([
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Progress', data: { chunkLength: 6 } },
    { event: 'Progress', data: { chunkLength: 4 } },
    { event: 'Finished' },
  ]);
  expect(calls.slice(1).map((c) => c.command)).toEqual([...Array(4).fill(SERVICE_OPERATIONS.updaterDownload), SERVICE_OPERATIONS.updaterInstall]);
  expect(calls.slice(1).every((c) => JSON.stringify(c.args) === '{"rid":7}')).toBe(true);
});

test('the installer starts only once no work runs', async () => {
  vi.useFakeTimers();
  const calls = fakeShell({
    [SERVICE_OPERATIONS.updaterCheck]: { rid: 4, version: '0.8.0' },
    [SERVICE_OPERATIONS.updaterDownload]: { started: true, contentLength: 1, received: 1, done: true },
    [SERVICE_OPERATIONS.updaterInstall]: null,
  });
  let busy = true;
  setBusyProbe(() => busy);
  const done = (await check())!.downloadAndInstall();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(calls.map((c) => c.command)).not.toContain(SERVICE_OPERATIONS.updaterInstall);
  busy = false;
  await vi.advanceTimersByTimeAsync(2000);
  await done;
  expect(calls.at(-1)?.command).toBe(SERVICE_OPERATIONS.updaterInstall);
  setBusyProbe(null);
  vi.useRealTimers();
});

test('a download without a length starts without one; a failed download rejects and installs nothing', async () => {
  const calls = fakeShell({ [SERVICE_OPERATIONS.updaterCheck]: { rid: 3, version: '0.8.0' } });
  const update = await check();
  setTransport(async (request) => {
    calls.push(request);
    if (request.command === SERVICE_OPERATIONS.updaterDownload) {
      if (calls.length > 2) throw 'Download request failed with status: 404';
      return { started: true, contentLength: null, received: 0, done: false };
    }
    return null;
  });
  vi.useFakeTimers();
  const seen: DownloadEvent[] = [];
  const done = update!.downloadAndInstall((e) => seen.push(e));
  const outcome = expect(done).rejects.toBe('Download request failed with status: 404');
  await vi.runAllTimersAsync();
  await outcome;
  vi.useRealTimers();
  expect(seen).toEqual([{ event: 'Started', data: {} }]);
  expect(calls.map((c) => c.command)).not.toContain(SERVICE_OPERATIONS.updaterInstall);
});

test('a failed check rejects with the shell text', async () => {
  fakeShell({ [SERVICE_OPERATIONS.updaterCheck]: new Error('Could not fetch a valid release JSON from the remote') });
  await expect(check()).rejects.toBe('Could not fetch a valid release JSON from the remote');
});
