import { expect, test } from 'vitest';
import { screenshot } from './harness';
import { useTalvoSession } from './session';

const session = useTalvoSession();

test('the page loads from the app and reaches a native command', async () => {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await expect.poll(() => page.getByTestId('platform').textContent()).toBe('Running on linux');
  await screenshot(page, 'start-page');
});

test('a page of another origin cannot call commands even with the token', async () => {
  const page = await session.browser.newPage();
  await page.goto('about:blank');
  const status = await page.evaluate(
    async ({ origin, token }) => {
      try {
        const r = await fetch(`${origin}/ipc/platform`, { method: 'POST', headers: { 'x-talvo-token': token }, body: '{}' });
        return r.status;
      } catch {
        return 'blocked';
      }
    },
    { origin: session.server.origin, token: session.server.token },
  );
  expect(status).not.toBe(200);
});
