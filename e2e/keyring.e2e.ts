// A keyring that cannot give the user's keys, in Chromium against `talvo --serve`: the page's
// key reads fail with a sentence that says what is wrong and what to do, instead of answering
// that there are no keys.
import { execFileSync } from 'node:child_process';
import { describe, expect, test } from 'vitest';
import { KEYRING_LOCKED } from '../web/bridge/hostFailures';
import { TALVO_SEAMS_BIN } from './harness';
import { openBridgePage, useTalvoSession } from './session';

describe.skipIf(!TALVO_SEAMS_BIN)('a locked keyring (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  // An empty service base keeps the installation in preview mode, where keys live in the keyring.
  const session = useTalvoSession({ bin: TALVO_SEAMS_BIN }, { 'config.json': JSON.stringify({ api_url: '/' }) });

  test('key reads in the page say the keyring is locked and how to go on', async () => {
    await session.server.call('set_provider_key', { provider: 'fal', key: 'fal-kept-key' });
    const gdbus = (args: string[]) => execFileSync('gdbus', ['call', '--session', ...args], { env: session.server.vaultEnv });
    // An unlock prompt must fail at once instead of opening a window on the test display.
    gdbus([
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.UpdateActivationEnvironment',
      "{'DISPLAY': '', 'WAYLAND_DISPLAY': ''}",
    ]);
    gdbus([
      '--dest',
      'org.freedesktop.secrets',
      '--object-path',
      '/org/freedesktop/secrets',
      '--method',
      'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']",
    ]);
    // The program itself keeps its own text.
    await expect(session.server.call('list_provider_keys')).rejects.toBe(
      'keychain error: Platform secure storage failure: Cannot get secret of a locked object',
    );

    const page = await openBridgePage(session);
    const failures = await page.evaluate(async () => {
      const keys = (window as unknown as { __talvoTestBridge: { adapter: { keys: { get(p: string): Promise<unknown>; list(): Promise<unknown> } } } })
        .__talvoTestBridge.adapter.keys;
      const failure = (work: Promise<unknown>) =>
        work.then(
          (value) => `answered ${JSON.stringify(value)}`,
          (failure: unknown) => (failure instanceof Error ? failure.message : String(failure)),
        );
      return [await failure(keys.get('fal')), await failure(keys.list())];
    });
    expect(failures).toEqual([KEYRING_LOCKED, KEYRING_LOCKED]);
    await page.close();
  });
});
