// The sign-in screen in the browser against talvo --serve in preview mode.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot } from './harness';
import { useTalvoSession } from './session';

// An empty service base: the installation runs in preview mode.
const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) });

/** The screen as the router shows it, from the real account commands. */
async function openSignIn(colorScheme: 'light' | 'dark', width = 1200, height = 760): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width, height } });
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
  await page.goto(session.server.url);
  await page.locator('[data-screen="sign-in"]').waitFor();
  // Fonts and the panel's pictures settle before a still is taken.
  await page.evaluate(() => document.fonts.ready);
  return page;
}

test.for(['light', 'dark'] as const)('the sign-in screen in the %s appearance', async (scheme) => {
  const page = await openSignIn(scheme);
  expect(await page.getByRole('heading', { name: 'Sign in to Talvo' }).isVisible()).toBe(true);
  expect(await page.locator('.preview-badge').textContent()).toBe('Preview mode');
  await screenshot(page, `signin-email-${scheme}`);

  await page.getByRole('button', { name: 'Have a review code?' }).click();
  await page.getByRole('heading', { name: 'Review sign-in' }).waitFor();
  await screenshot(page, `signin-review-${scheme}`);

  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByLabel('Email').fill('ada@example.com');
  await page.getByRole('button', { name: 'Continue with email' }).click();
  await page.getByRole('heading', { name: 'Check your email' }).waitFor();
  await page.getByLabel('6-digit code').pressSequentially('482');
  await screenshot(page, `signin-code-${scheme}`);

  await page.getByRole('button', { name: 'Trouble signing in? Message us' }).click();
  await page.getByRole('dialog', { name: 'Help and support' }).waitFor();
  await screenshot(page, `signin-help-${scheme}`);
  await page.keyboard.press('Escape');
  expect(await page.getByRole('dialog').count()).toBe(0);
  await page.close();
});

test('a narrow window drops the brand panel and keeps one step label', async () => {
  const page = await openSignIn('light', 720, 760);
  expect(await page.locator('.brand-panel').isVisible()).toBe(false);
  expect(await page.locator('.flow-steps .flow-label:visible').allTextContents()).toEqual(['Sign in']);
  await screenshot(page, 'signin-narrow-light');
  await page.close();
});

test('preview: an e-mail and any six digits sign in and the router moves on', async () => {
  for (const scheme of ['light', 'dark'] as const) {
    const page = await openSignIn(scheme);
    await page.getByLabel('Email').fill('  ada@example.com ');
    await page.getByRole('button', { name: 'Continue with email' }).click();
    await page.getByRole('heading', { name: 'Check your email' }).waitFor();
    expect(await page.locator('.text-strong').textContent()).toBe('ada@example.com');
    expect(await page.locator('.preview-hint').textContent()).toBe('Preview mode: any 6 digits will sign you in.');
    expect(await page.getByRole('button', { name: /^Resend in \d+s$/ }).isDisabled()).toBe(true);
    await page.getByLabel('6-digit code').pressSequentially('482');
    if (scheme === 'dark') {
      await page.getByLabel('6-digit code').pressSequentially('913');
      await page.locator('[data-screen="onboarding"]').waitFor();
      expect(await page.evaluate(() => localStorage.getItem('talvo:sign-in-method'))).toBeNull();
    }
    await page.close();
  }
});
