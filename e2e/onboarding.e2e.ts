// The onboarding screen and invites in Chromium against `talvo --serve` and the fake service.
import { spawnSync } from 'node:child_process';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { loadPageBridge, signInByCode } from './harness';
import type { PageBridge } from './pageBridge';
import { type TalvoSession, useServiceSession, useTalvoSession } from './session';
import { expectLook, pastOnboardingStepGuard, stillShot } from './start-support';

declare global {
  interface Window {
    __talvoTestBridge: PageBridge;
  }
}

const USER = { id: 'user-1', email: 'mira@example.com', name: 'Mira Holm', avatar_url: null };
const TUTORIAL_KEY = `talvo:tutorial-due:${USER.id}`;

async function signIn(session: TalvoSession) {
  await signInByCode(session.server, USER.email);
}

async function openOnboarding(session: TalvoSession, colorScheme: 'light' | 'dark'): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1100, height: 860 } });
  await page.emulateMedia({ colorScheme });
  await page.goto(session.server.url);
  await page.locator('[data-screen="onboarding"]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const heading = (page: Page) => page.locator('.onboard-step h1').textContent();

/**
 * Clicks the step's main button, then the next step's as soon as it shows: a double click. A
 * person's two clicks are milliseconds apart, but a busy machine can take longer than the step
 * guard to draw the next step between them; the page's clock is held at the first click until the
 * second has been handled, so the two stand as close as a person's.
 */
async function doubleContinue(page: Page) {
  await page.evaluate(async () => {
    const main = () => [...document.querySelectorAll<HTMLButtonElement>('.onboard-actions .btn.primary')].at(-1)!;
    const heading = () => document.querySelector('.onboard-step h1')?.textContent;
    const before = heading();
    const changed = new Promise<void>((resolve) => {
      const watch = new MutationObserver(() => {
        if (heading() === before) return;
        watch.disconnect();
        resolve();
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const realNow = Date.now;
    const firstClick = realNow();
    Date.now = () => firstClick;
    try {
      main().click();
      await changed;
      main().click();
    } finally {
      Date.now = realNow;
    }
    // The click's update is drawn by the next frame; two frames on, a step the second click
    // wrongly took would be on screen.
    await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
  });
}

/** Moves on with the main button once the step guard has passed. */
async function next(page: Page, name: RegExp) {
  await pastOnboardingStepGuard(page);
  await page.getByRole('button', { name }).click();
}

async function openOwnKeys(page: Page) {
  await page.getByText('Already pay for fal, Replicate, OpenAI or others?').click();
  await page.locator('.pgrid').waitFor();
}

/** Deletes the session and any parts of it from the keyring; a part that is not there is no failure. */
function removeStoredSession(session: TalvoSession) {
  const env = session.server.vaultEnv;
  for (const entry of ['talvo-session', 'talvo-session#1', 'talvo-session#2', 'talvo-session#3']) {
    spawnSync('secret-tool', ['clear', 'service', 'app.talvo.desktop', 'username', entry], { env });
  }
  const left = spawnSync('secret-tool', ['lookup', 'service', 'app.talvo.desktop', 'username', 'talvo-session'], { env });
  expect(left.stdout.toString()).toBe('');
}

describe('live, signed in as Mira Holm', () => {
  const session = useServiceSession({
    user: USER,
    credits: { enabled: true, balance: 1250, daily_limit: 100, daily_left: 80, run_max: 200 },
  });

  test('every step in the dark appearance, with the key grid open', async () => {
    await signIn(session);
    const page = await openOnboarding(session, 'dark');
    await expectLook(page, '.flow', 'dark', 'bg');
    await stillShot(page, 'onboarding-interests-dark');
    await page.getByRole('button', { name: /^Video/ }).click();
    await page.getByRole('button', { name: /^Images/ }).click();
    const chosen = await page.locator('.interest.on').allTextContents();
    expect(chosen.map((text) => /^(Video|Images)/.exec(text)?.[1]).sort()).toEqual(['Images', 'Video']);
    await stillShot(page, 'onboarding-interests-chosen-dark');
    await next(page, /Continue/);
    await page.getByText(/You have 1,250 free Talvo credits/).waitFor();
    await stillShot(page, 'onboarding-providers-dark');
    await openOwnKeys(page);
    await page.getByRole('button', { name: 'OpenAI' }).click();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    // The key card of the picked provider stands open on the dark surface, its key field showing.
    await expectLook(page, '.pcard.open[data-provider="openai"]', 'dark');
    expect(await page.locator('.pcard.open[data-provider="openai"] .pcard-key input').isVisible()).toBe(true);
    await stillShot(page, 'onboarding-keys-dark');
    await next(page, /Continue/);
    await page.getByRole('heading', { name: 'How Talvo works' }).waitFor();
    await expectLook(page, '.flow', 'dark', 'bg');
    await stillShot(page, 'onboarding-how-dark');
    await page.close();
  });

  test('greeting, one step per double click, the credits line, a failed and a good finish', async () => {
    await signIn(session);
    const page = await openOnboarding(session, 'light');
    expect(await heading(page)).toBe('Welcome, Mira. What will you make?');
    expect(await page.locator('.onboard-actions .btn.primary').textContent()).toBe('Skip ');
    await stillShot(page, 'onboarding-interests-light');

    await page.getByRole('button', { name: /^Video/ }).click();
    await page.getByRole('button', { name: /^Images/ }).click();
    await doubleContinue(page);
    expect(await heading(page)).toBe('Nothing to set up');
    expect(await page.locator('.onboard-step > p.muted').textContent()).toBe(
      'You have 1,250 free Talvo credits, so you can start making things right away. No AI accounts or keys needed.',
    );
    await openOwnKeys(page);
    expect(await page.locator('.assure').textContent()).toContain('Keys are kept encrypted in your Talvo account, not on this device');
    await stillShot(page, 'onboarding-providers-light');

    await next(page, /Continue/);
    await page.getByRole('heading', { name: 'How Talvo works' }).waitFor();
    await stillShot(page, 'onboarding-how-light');

    // Without the stored session the service cannot be told; the step stays and can be tried again.
    removeStoredSession(session);
    await session.service.clearRequests();
    await next(page, /Open Talvo/);
    await page.getByRole('alert').filter({ hasText: 'Please sign in again.' }).waitFor();
    expect(await page.getByRole('button', { name: /Open Talvo/ }).isEnabled()).toBe(true);
    expect(await session.service.requestsTo('me')).toEqual([]);
    await stillShot(page, 'onboarding-failed-light');

    await signIn(session);
    await session.service.clearRequests();
    await page.getByRole('button', { name: /Open Talvo/ }).click();
    await page.locator('[data-screen="workspace"]').waitFor();
    const puts = (await session.service.requestsTo('me')).filter((r) => r.method === 'PUT');
    expect(puts.map((r) => r.body)).toEqual(['{"onboarding":{"interests":["video","images"]}}']);
    // The workspace takes the tutorial mark that onboarding left and opens the tutorial once.
    await page.getByRole('dialog', { name: 'How Talvo works' }).waitFor();
    expect(await page.evaluate((key) => localStorage.getItem(key), TUTORIAL_KEY)).toBeNull();
    await page.close();
  });

  test('a claimed invite code goes out normalised and the credits are read again once', async () => {
    await signIn(session);
    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await loadPageBridge(page);
    await session.service.queue({ route: 'managed/status?claim=ABCD2345', body: { claim: { ok: true } } });
    await session.service.clearRequests();
    const answer = await page.evaluate(() => window.__talvoTestBridge.webApi.claimInvite!('  abcd-2345 '));
    expect(answer).toEqual({ ok: true, message: 'Invite applied.' });
    await expect
      .poll(async () => (await session.service.requestsTo('managed/status')).map((r) => r.path))
      .toEqual(['/api/managed/status?claim=ABCD2345', '/api/managed/status']);
    const record = await page.evaluate(() => window.__talvoTestBridge.webApi.inviteInfo!());
    expect(record).toMatchObject({ code: 'INVUSER1', link: 'https://talvo.app/invite/INVUSER1', inviter_credits: 50, invited_by: null });
    await page.close();
  });
});

describe('preview', () => {
  // No service address: the installation stays in preview mode.
  const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) });

  test.for(['light', 'dark'] as const)('the keys note says they stay on this device (%s)', async (scheme) => {
    await session.server.call('auth_verify_code', { email: USER.email, code: '123456' });
    const page = await openOnboarding(session, scheme);
    expect(await page.locator('.preview-badge').textContent()).toBe('Preview mode');
    await next(page, /Skip/);
    // Preview has no included agent, so the key grid is open from the start.
    await page.getByText('Your keys for fal, Replicate, OpenAI and others').waitFor();
    await page.locator('.pgrid').waitFor();
    expect(await page.locator('.assure').textContent()).toBe(
      "Keys are kept encrypted in this device's secure storage, and only ever sent to that provider. Runs on your own keys cost the provider's price, with no markup from Talvo.",
    );
    await stillShot(page, `onboarding-preview-keys-${scheme}`);

    // A narrow window stacks the three cards.
    await page.setViewportSize({ width: 720, height: 900 });
    await next(page, /Continue/);
    await page.getByRole('heading', { name: 'How Talvo works' }).waitFor();
    const [first, second] = await page.locator('.how-card').evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().left));
    expect(first).toBe(second);
    await stillShot(page, `onboarding-how-narrow-${scheme}`);
    await page.close();
  });
});
