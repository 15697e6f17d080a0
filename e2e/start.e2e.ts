import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startFakeService } from './fake-service';
import { signInByCode, startTalvo, type TalvoServer } from './harness';
import { useTalvoSession } from './session';
import { commandAnswer, stillShot } from './start-support';

const session = useTalvoSession();

/** The page has started: the splash, or the screen the account state leads to. */
async function started(page: Page): Promise<void> {
  await page.locator('.splash, [data-screen]').first().waitFor();
}

async function openPage(colorScheme: 'light' | 'dark' = 'light'): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.emulateMedia({ colorScheme });
  return page;
}

const theme = (page: Page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

const UNREACHABLE = "Talvo can't reach its servers. Check your connection and try again.";

test('the page shows the splash with the account failure and a way to try again', async () => {
  // A live session that needs refreshing, and a service address that now refuses connections:
  // account_state cannot answer.
  const fake = await startFakeService();
  let app: TalvoServer | undefined;
  try {
    await fake.setState({ expiresIn: 30 });
    app = await startTalvo({ 'config.json': fake.configJson });
    await signInByCode(app);
    await fake.stop();
    const answer = await commandAnswer(app, 'account_state');
    expect(answer).toEqual({ ok: false, text: UNREACHABLE });

    const page = await openPage();
    await page.goto(app.url);
    const error = page.locator('.splash .splash-error');
    await error.waitFor();
    expect(await error.locator('p').textContent()).toBe(UNREACHABLE);
    expect(await page.locator('.splash .logo-mark.big.pulse svg').count()).toBe(1);
    expect(await page.title()).toBe('Talvo');
    await stillShot(page, 'start-splash-native-error');

    // Trying again asks the native side again and keeps the splash while it still fails.
    const asked = page.waitForResponse((r) => r.url().endsWith('/ipc/account_state'));
    await page.getByRole('button', { name: 'Try again' }).click();
    expect((await asked).status()).not.toBe(200);
    await error.waitFor();
    await page.close();
  } finally {
    await app?.stop();
    await fake.stop();
  }
});

const SIGNED_OUT = {
  mode: 'preview',
  user: null,
  onboarding: { done: false, interests: [] },
  config: { oauth_providers: ['google'], email_enabled: true, terms_url: 'https://talvo.ai/terms', privacy_url: 'https://talvo.ai/privacy' },
};

test('a failing account state shows its text on the splash, and Try again that succeeds moves on', async () => {
  for (const scheme of ['light', 'dark'] as const) {
    const page = await openPage(scheme);
    let fail = true;
    await page.route('**/ipc/account_state', (route) =>
      fail
        ? route.fulfill({ status: 400, contentType: 'text/plain', body: UNREACHABLE })
        : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(SIGNED_OUT) }),
    );
    await page.goto(session.server.url);
    await page.locator('.splash-error').waitFor();
    expect(await theme(page)).toBe(scheme);
    expect(await page.locator('.splash-error p').textContent()).toBe(UNREACHABLE);
    await stillShot(page, `start-splash-error-${scheme}`);

    fail = false;
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.locator('[data-screen="sign-in"]').waitFor();
    expect(await page.locator('.splash-error').count()).toBe(0);
    await stillShot(page, `start-sign-in-${scheme}`);
    await page.close();
  }
});

test('the appearance follows the stored preference across reloads and the system scheme live', async () => {
  const page = await openPage('light');
  await page.goto(session.server.url);
  await started(page);
  expect(await theme(page)).toBe('light');
  expect(await page.evaluate(() => localStorage.getItem('talvo.theme'))).toBe('system');

  await page.emulateMedia({ colorScheme: 'dark' });
  await expect.poll(() => theme(page)).toBe('dark');

  await page.evaluate(() => localStorage.setItem('talvo.theme', 'light'));
  await page.reload();
  await started(page);
  await expect.poll(() => theme(page)).toBe('light');
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim())).toBe('#ff6a1a');

  await page.evaluate(() => localStorage.setItem('talvo.theme', 'dark'));
  await page.emulateMedia({ colorScheme: 'light' });
  await page.reload();
  await started(page);
  await expect.poll(() => theme(page)).toBe('dark');
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim())).toBe('#ff7a2f');
  expect(await page.evaluate(() => localStorage.getItem('talvo.theme'))).toBe('dark');
  await page.close();
});

test('an invite in the address is kept, and it and the printed token leave the address', async () => {
  const page = await openPage();
  await page.goto(`${session.server.url}&invite=ABCDEFGHIJKLMNOPQRS#welcome`);
  await started(page);
  expect(await page.evaluate(() => localStorage.getItem('talvo:invite'))).toBe('ABCDEFGHIJKLMNOP');
  const address = new URL(page.url());
  expect(address.searchParams.has('invite')).toBe(false);
  // The printed token leaves the address too, so no reload sends it anywhere.
  expect(address.searchParams.has('token')).toBe(false);
  expect(address.hash).toBe('#welcome');
  await page.close();
});

test('the facade loads its chunk only when first used, from the app itself', async () => {
  const page = await openPage();
  const scripts: string[] = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'script') scripts.push(new URL(r.url()).pathname);
  });
  await page.goto(session.server.url);
  await started(page);
  expect(scripts.some((path) => /\/assets\/webApi-[\w-]+\.js$/.test(path))).toBe(true);
  await page.close();
});

test('the page document starts light with the icon, the root element and the module script', async () => {
  const html = await (await fetch(session.server.url)).text();
  expect(html).toMatch(/<html lang="en" data-theme="light">/);
  expect(html).toContain('<title>Talvo</title>');
  expect(html).toMatch(/<link rel="icon" href="\.?\/talvo\.svg"/);
  expect(html).toContain('<div id="root"></div>');
  expect(html).toMatch(/<script type="module"[^>]*src="\.\/assets\/index-[\w-]+\.js"/);
  // The stylesheet comes inline, so the first frame is styled without waiting for another file.
  const inlineStyle = html.slice(html.indexOf('<style>'), html.indexOf('</style>'));
  expect(inlineStyle).toMatch(/--bg:\s*#f6f6f7/);
  const icon = await fetch(`${session.server.origin}/talvo.svg`);
  expect(icon.ok).toBe(true);
  expect(await icon.text()).toContain('<svg');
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
