import { afterEach, expect, test, vi } from 'vitest';
import { setTransport, type CommandRequest } from '../../bridge/invoke';
import { open } from './dialog';
import { isPermissionGranted, requestPermission, sendNotification } from './notification';
import { openUrl } from './opener';
import { SERVICE_OPERATIONS } from './operations';
import { relaunch } from './process';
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

test('the updater downloads the found update and reports its events in order', async () => {
  const events: DownloadEvent[] = [
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Progress', data: { chunkLength: 6 } },
    { event: 'Progress', data: { chunkLength: 4 } },
    { event: 'Finished' },
  ];
  const calls = fakeShell({
    [SERVICE_OPERATIONS.updaterCheck]: { rid: 7, version: '0.8.0', currentVersion: '0.7.9' },
    [SERVICE_OPERATIONS.updaterDownloadAndInstall]: { events },
  });
  const update = await check();
  expect(update?.version).toBe('0.8.0');
  const seen: DownloadEvent[] = [];
  await update!.downloadAndInstall((e) => seen.push(e));
  expect(seen).toEqual(events);
  expect(calls[1]?.args).toEqual({ rid: 7 });
});

test('a failed check rejects with the shell text', async () => {
  fakeShell({ [SERVICE_OPERATIONS.updaterCheck]: new Error('Could not fetch a valid release JSON from the remote') });
  await expect(check()).rejects.toBe('Could not fetch a valid release JSON from the remote');
});
