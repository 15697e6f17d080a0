// A keyring that cannot give the user's keys, in Chromium against `talvo --serve`: the page says
// what is wrong and what to do, instead of showing the keys as missing.
import { execFileSync } from 'node:child_process';
import { describe, expect, test } from 'vitest';
import { KEYRING_LOCKED } from '../web/bridge/hostFailures';
import { TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession } from './session';

describe.skipIf(!TALVO_SEAMS_BIN)('a locked keyring (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  // An empty service base keeps the installation in preview mode, where keys live in the keyring.
  const session = useTalvoSession({ bin: TALVO_SEAMS_BIN }, { 'config.json': JSON.stringify({ api_url: '/' }) });

  test('the workspace says the keyring is locked and how to go on', async () => {
    await session.server.call('auth_verify_code', { email: 'ada.lovelace@example.com', code: '482913' });
    await session.server.call('onboarding_complete', { interests: [] });
    await session.server.call('set_provider_key', { provider: 'fal', key: 'fal-kept-key' });
    execFileSync(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
        '--method', 'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']"],
      { env: session.server.vaultEnv },
    );
    await expect(session.server.call('list_provider_keys')).rejects.toMatch(/^keychain error: /);

    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await page.locator('[data-screen="workspace"]').waitFor();
    await page.getByText(KEYRING_LOCKED).first().waitFor();
    await page.close();
  });
});
