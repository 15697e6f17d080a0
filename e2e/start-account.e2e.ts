// Routing by the real account commands in preview mode: the page follows a sign-in, the end
// of onboarding and a sign-out by asking for the account state again.
import { expect, test } from 'vitest';
import { useTalvoSession } from './session';
import { commandAnswer } from './start-support';

// No service address: the installation stays in preview mode.
const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) });

const call = (command: string, args: Record<string, unknown> = {}) => commandAnswer(session.server, command, args);

test('preview: sign-in, onboarding and sign-out each bring the matching screen', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(session.server.url);
  await page.locator('[data-screen="sign-in"]').waitFor();

  // Signed in elsewhere (as the sign-in screen would): the 5 s preview reload notices it.
  expect((await call('auth_verify_code', { email: 'ada@example.com', code: '123456' })).ok).toBe(true);
  await page.locator('[data-screen="onboarding"]').waitFor({ timeout: 30_000 });

  // Onboarding finished behind the page's back: coming back to the window reloads.
  expect((await call('onboarding_complete', { interests: ['images'] })).ok).toBe(true);
  await page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });
  await page.locator('[data-screen="workspace"]').waitFor();

  await page.locator('.account-btn').click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.locator('[data-screen="sign-in"]').waitFor();
  await page.close();
});

test('preview with nobody signed in asks for the account state every 5 s', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 720 } });
  let asked = 0;
  page.on('request', (r) => {
    if (r.url().endsWith('/ipc/account_state')) asked += 1;
  });
  await page.goto(session.server.url);
  await page.locator('[data-screen="sign-in"]').waitFor();
  await expect.poll(() => asked, { timeout: 30_000, interval: 500 }).toBeGreaterThanOrEqual(2);
  await page.close();
});
