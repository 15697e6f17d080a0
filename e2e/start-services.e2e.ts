// The page's shell-service clients and the shell agree on operation names and arguments:
// calls made from the served page with the clients' names reach the operations.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { SERVICE_OPERATIONS } from '../web/core/services/operations';
import { useTalvoSession } from './session';

const session = useTalvoSession();

async function callFromPage(page: Page, operation: string, args: Record<string, unknown>) {
  return page.evaluate(
    async ({ operation, args, token }) => {
      const response = await fetch(`/ipc/${operation}`, {
        method: 'POST',
        headers: { 'x-talvo-token': token, 'content-type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: response.status, text: await response.text() };
    },
    { operation, args, token: session.server.token },
  );
}

test('notification permission, the opener scope and the updater answer the page', async () => {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await page.locator('.splash, [data-screen]').first().waitFor();

  expect(await callFromPage(page, SERVICE_OPERATIONS.notificationIsPermissionGranted, {})).toEqual({ status: 200, text: 'true' });
  expect(await callFromPage(page, SERVICE_OPERATIONS.notificationRequestPermission, {})).toEqual({ status: 200, text: '"granted"' });

  const refused = await callFromPage(page, SERVICE_OPERATIONS.openerOpenUrl, { url: 'file:///etc/passwd' });
  expect(refused).toEqual({ status: 400, text: 'Only mailto, tel, http and https addresses can be opened.' });

  const check = await callFromPage(page, SERVICE_OPERATIONS.updaterCheck, {});
  expect(check.text).not.toMatch(/not found/);
  await page.close();
});
