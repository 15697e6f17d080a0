import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, screenshot, startTalvo, type TalvoServer } from './harness';

let server: TalvoServer;
let browser: Browser;

beforeAll(async () => {
  server = await startTalvo();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

test('the page loads from the app and reaches a native command', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  await expect.poll(() => page.getByTestId('platform').textContent()).toBe('Running on linux');
  await screenshot(page, 'start-page');
});

test('a page of another origin cannot call commands even with the token', async () => {
  const page = await browser.newPage();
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
    { origin: server.origin, token: server.token },
  );
  expect(status).not.toBe(200);
});
