// The rail, the account menu, the appearance switch and the providers, tutorial and invite
// dialogs in Chromium against `talvo --serve` (a seams build), with the fake providers and a
// stand-in xdg-open that records what it is asked to open.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { startFakeService, type FakeService } from './fake-service';
import { signInByCode, TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession, type TalvoSession } from './session';
import { stillShot } from './start-support';

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 860, height: 800 };
type Scheme = 'light' | 'dark';

async function openWorkspace(session: TalvoSession, scheme: Scheme, viewport = WIDE, query = ''): Promise<Page> {
  const page = await session.browser.newPage({ viewport, permissions: ['clipboard-read', 'clipboard-write'] });
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
  // The walkthrough's video site is out of reach here: a black page stands in for its player.
  await page.route(/^https:\/\/www\.youtube-nocookie\.com\//, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<body style="margin:0;background:#000"></body>' }),
  );
  await page.goto(session.server.url + query);
  await page.locator('[data-screen="workspace"]').waitFor();
  return page;
}

const railLabel = (page: Page) => page.locator('.providers-btn .providers-label').textContent();
const theme = (page: Page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

describe.skipIf(!TALVO_SEAMS_BIN)('preview, with the fake providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  const opener = mkdtempSync(join(tmpdir(), 'talvo-opener-'));
  const opened = join(opener, 'opened.txt');
  writeFileSync(join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(join(opener, 'xdg-open'), 0o755);

  beforeAll(async () => {
    fakes = await startProviderFakes();
    await fakes.setState({
      elevenlabs: { subscription: { tier: 'creator_2024', character_count: 1000, character_limit: 10000, next_character_count_reset_unix: 1798761600 } },
    });
  });
  afterAll(async () => {
    await fakes?.stop();
    rmSync(opener, { recursive: true, force: true });
  });
  // An empty service base keeps the installation in preview mode.
  const session = useTalvoSession(async () => ({ bin: TALVO_SEAMS_BIN, env: { ...fakes.env(), PATH: `${opener}:${process.env.PATH}` } }), {
    'config.json': JSON.stringify({ api_url: '/' }),
  });
  beforeAll(async () => {
    await session.server.call('auth_verify_code', { email: 'ada.lovelace@example.com', code: '482913' });
    await session.server.call('onboarding_complete', { interests: [] });
  });

  test('rail and account menu in both appearances; the choice applies at once and outlives a reload', async () => {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const page = await openWorkspace(session, 'light', viewport);
      if (size === '860') await page.getByRole('button', { name: 'Projects and settings' }).click();
      await expect.poll(() => page.locator('.providers-btn').getAttribute('title')).toBe('Manage provider keys: 0 of 12 connected');
      expect(await railLabel(page)).toBe('Connect a provider');
      expect(await page.locator('.project-row.active').textContent()).toBe('First project');
      for (const scheme of ['light', 'dark'] as const) {
        await page.getByRole('radio', { name: scheme === 'light' ? 'Light' : 'Dark' }).click();
        expect(await theme(page)).toBe(scheme);
        await stillShot(page, `rail-${scheme}-${size}`);
        await page.locator('.account-btn').click();
        await page.getByRole('menu').waitFor();
        await stillShot(page, `rail-menu-${scheme}-${size}`);
        await page.keyboard.press('Escape');
        await page.getByRole('menu').waitFor({ state: 'detached' });
      }
      await page.close();
    }

    const page = await openWorkspace(session, 'light');
    expect(await theme(page)).toBe('light');
    await page.getByRole('radio', { name: 'Dark' }).click();
    expect(await theme(page)).toBe('dark');
    await page.reload();
    await page.locator('[data-screen="workspace"]').waitFor();
    expect(await theme(page)).toBe('dark');
    expect(await page.getByRole('radio', { checked: true }).getAttribute('title')).toBe('Dark');
    await page.getByRole('radio', { name: 'Match system' }).click();
    expect(await theme(page)).toBe('light');

    // A press elsewhere closes the menu; Invite friends closes it and opens the dialog.
    await page.locator('.account-btn').click();
    await page.locator('.messages').click({ position: { x: 10, y: 10 } });
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Invite friends' }).click();
    await page.getByRole('dialog', { name: 'Invite friends' }).waitFor();
    expect(await page.getByRole('menu').count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Help and support' }).click();
    await page.getByRole('dialog', { name: 'Help and support' }).waitFor();
    await page.close();
  });

  test('providers: a refused key keeps the form; a good one connects, then goes; ElevenLabs shows its credits', async () => {
    const page = await openWorkspace(session, 'light');
    const logged: string[] = [];
    page.on('console', (message) => logged.push(message.text()));
    await page.locator('.providers-btn').click();
    const dialog = page.getByRole('dialog', { name: 'Providers' });
    await expect
      .poll(() => dialog.locator('.modal-head p.muted').first().textContent())
      .toBe("Connect your own keys and runs are billed to your accounts, at the providers' prices. 0 of 12 connected.");
    expect(await dialog.locator('.modal-foot').textContent()).toBe(
      "Keys are kept encrypted in this computer's keyring. They are only sent to the provider they belong to.",
    );
    await stillShot(page, 'providers-light');
    await page.setViewportSize(NARROW);
    await stillShot(page, 'providers-light-860');
    await page.setViewportSize(WIDE);

    await dialog.getByRole('button', { name: 'OpenAI, connect', exact: true }).click();
    await dialog.locator('.pcard').getByRole('button', { name: 'Connect', exact: true }).click();
    const input = dialog.getByLabel('OpenAI API key');
    expect(await input.getAttribute('type')).toBe('password');
    await fakes.queue({ path: '/v1/models', status: 401, body: { error: { message: 'Incorrect API key' } } });
    await input.fill('sk-refused-e2e');
    await input.press('Enter');
    await dialog.getByRole('alert').filter({ hasText: 'OpenAI did not accept that key. Copy it again from platform.openai.com/api-keys.' }).waitFor();
    expect(await input.inputValue()).toBe('sk-refused-e2e');
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBeNull();
    await stillShot(page, 'providers-refused-light');

    await input.fill('sk-good-e2e');
    await dialog.locator('.pcard').getByRole('button', { name: 'Connect', exact: true }).click();
    await dialog.getByRole('button', { name: 'OpenAI, connected' }).waitFor();
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBe('sk-good-e2e');
    expect(await railLabel(page)).toBe('1 connected');
    expect(await page.locator('.providers-btn').getAttribute('title')).toBe('Manage provider keys: 1 of 12 connected');

    await dialog.getByRole('button', { name: 'Remove' }).click();
    await dialog.getByRole('button', { name: 'OpenAI, connect', exact: true }).waitFor();
    expect(await dialog.locator('.ptile', { hasText: 'OpenAI' }).locator('.ptile-status').textContent()).toBe('Connect');
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBeNull();
    expect(await railLabel(page)).toBe('Connect a provider');

    await dialog.getByRole('button', { name: 'ElevenLabs, connect', exact: true }).click();
    await dialog.locator('.pcard').getByRole('button', { name: 'Connect', exact: true }).click();
    await dialog.getByLabel('ElevenLabs API key').fill('el-e2e-key');
    await dialog.getByLabel('ElevenLabs API key').press('Enter');
    await dialog.locator('.pusage-left').waitFor();
    expect(await dialog.locator('.pusage-left').textContent()).toBe('9K of 10K credits left');
    expect(await dialog.locator('.pusage-meter > span').evaluate((bar) => (bar as HTMLElement).style.width)).toBe('90%');
    await stillShot(page, 'providers-elevenlabs-light');

    // The menu's Provider keys item carries the connected mark and its summary.
    await page.keyboard.press('Escape');
    await page.locator('.account-btn').click();
    expect(await page.locator('.menu-marks').getAttribute('title')).toBe('ElevenLabs: Creator · 9K credits left');
    await page.getByRole('menuitem', { name: 'Provider keys' }).click();
    await dialog.waitFor();
    await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
    await stillShot(page, 'providers-elevenlabs-dark');
    await page.setViewportSize(NARROW);
    await stillShot(page, 'providers-elevenlabs-dark-860');

    // No key typed into a card is ever written to the console or the page's storage.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const key of ['sk-refused-e2e', 'sk-good-e2e', 'el-e2e-key']) {
      expect(logged.join('\n')).not.toContain(key);
      expect(stored).not.toContain(key);
    }
    await page.close();
  });

  test('providers by keys: after a refused key the focus is in its field, so Enter tries again; after Connect and Remove it is on the card', async () => {
    const page = await openWorkspace(session, 'light');
    await page.locator('.providers-btn').click();
    const dialog = page.getByRole('dialog', { name: 'Providers' });
    await dialog.getByRole('button', { name: 'OpenAI, connect', exact: true }).click();
    const card = dialog.locator('.pcard[data-provider="openai"]');
    // Every place the focus goes from here on (a press that lost it would send it to the dialog's Close).
    await page.evaluate(() => {
      const went: string[] = [];
      (window as unknown as { focusWent: string[] }).focusWent = went;
      document.addEventListener('focusin', (event) => went.push(String((event.target as Element).className)));
    });
    const went = () => page.evaluate(() => (window as unknown as { focusWent: string[] }).focusWent);
    const focusedIs = (selector: string) => page.evaluate((found) => document.activeElement === document.querySelector(found), selector);

    await card.getByRole('button', { name: 'Connect', exact: true }).press('Enter');
    const input = dialog.getByLabel('OpenAI API key');
    await expect.poll(() => input.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.type('sk-refused-e2e');
    // The form's own Connect, reached with Tab.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Connect');
    const refused = { path: '/v1/models', status: 401, body: { error: { message: 'Incorrect API key' } } };
    await fakes.queue(refused);
    await page.keyboard.press('Enter');
    const alert = dialog.getByRole('alert').filter({ hasText: 'OpenAI did not accept that key.' });
    await alert.waitFor();
    await expect.poll(() => focusedIs('.pcard[data-provider="openai"] input')).toBe(true);
    expect(await input.getAttribute('aria-invalid')).toBe('true');
    expect(await input.getAttribute('aria-describedby')).toBe(await alert.getAttribute('id'));

    // Enter there tries the key again; the dialog stays open.
    const tried = async () => (await fakes.requests()).filter((request) => request.host === 'api.openai.com' && request.pathname === '/v1/models').length;
    const before = await tried();
    await fakes.queue(refused);
    await page.keyboard.press('Enter');
    await expect.poll(tried).toBe(before + 1);
    await alert.waitFor();
    await expect.poll(() => focusedIs('.pcard[data-provider="openai"] input')).toBe(true);

    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type('sk-good-e2e');
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'OpenAI, connected' }).waitFor();
    await expect.poll(() => focusedIs('.pcard[data-provider="openai"]')).toBe(true);

    await card.getByRole('button', { name: 'Remove', exact: true }).press('Enter');
    await dialog.getByRole('button', { name: 'OpenAI, connect', exact: true }).waitFor();
    await expect.poll(() => focusedIs('.pcard[data-provider="openai"]')).toBe(true);
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBeNull();
    expect((await went()).filter((place) => place.includes('modal-close'))).toEqual([]);
    await page.close();
  });

  test('the provider-request link goes to the mail program; the page stays', async () => {
    const page = await openWorkspace(session, 'dark');
    await page.locator('.providers-btn').click();
    const address = page.url();
    await page.getByRole('link', { name: 'Reach out to us' }).click();
    await expect
      .poll(() => (existsSync(opened) ? readFileSync(opened, 'utf8') : ''))
      .toBe(
        "mailto:providers@talvo.ai?subject=Provider%20request%20for%20Talvo&body=Hi%20Talvo%20team%2C%0A%0APlease%20add%20this%20provider%3A%20%0A%0AWhat%20I'd%20use%20it%20for%3A%20%0A\n",
      );
    expect(page.url()).toBe(address);
    await stillShot(page, 'providers-dark');
    await page.close();
  });

  test.for(['light', 'dark'] as const)('tutorial and an unavailable invite (%s)', async (scheme) => {
    const page = await openWorkspace(session, scheme);
    await page.locator('.rail-tutorial').click();
    const tutorial = page.getByRole('dialog', { name: 'How Talvo works' });
    expect(await tutorial.locator('iframe').getAttribute('src')).toMatch(/^https:\/\/www\.youtube-nocookie\.com\/embed\/[\w-]+\?autoplay=1&rel=0$/);
    // The page's policy lets the video site's player load in the frame.
    await expect.poll(() => page.frames().some((frame) => frame.url().startsWith('https://www.youtube-nocookie.com/embed/'))).toBe(true);
    await stillShot(page, `tutorial-${scheme}`);
    await page.setViewportSize(NARROW);
    await stillShot(page, `tutorial-${scheme}-860`);
    await page.setViewportSize(WIDE);
    await tutorial.getByRole('button', { name: 'Got it' }).click();
    await tutorial.waitFor({ state: 'detached' });

    // Preview installations have no service to ask about invites.
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Invite friends' }).click();
    const invite = page.getByRole('dialog', { name: 'Invite friends' });
    await invite.getByText("Invites aren't available right now. Try again later.").waitFor();
    expect(await invite.getByPlaceholder('ABCD2345').isVisible()).toBe(true);
    await stillShot(page, `invite-unavailable-${scheme}`);
    await page.close();
  });
});

describe('live, with the fake service', () => {
  let service: FakeService;
  beforeAll(async () => {
    service = await startFakeService();
    await service.setState({ user: { id: 'user-1', email: 'mira@example.com', name: 'Mira Holm', avatar_url: null } });
  });
  afterAll(async () => {
    await service?.stop();
  });
  const session = useTalvoSession({}, () => ({ 'config.json': service.configJson }));
  beforeAll(async () => {
    await signInByCode(session.server, 'mira@example.com');
    await session.server.call('onboarding_complete', { interests: [] });
  });

  test.for(['light', 'dark'] as const)("an invite code in the address opens the dialog with the claim's answer (%s)", async (scheme) => {
    await service.queue({ route: 'managed/status?claim=ABCD2345', body: { claim: { ok: true, message: 'Invite applied: 50 credits are yours.' } } });
    const page = await openWorkspace(session, scheme, WIDE, '&invite=abcd-2345');
    const invite = page.getByRole('dialog', { name: 'Invite friends' });
    await invite.locator('.invite-answer.ok').filter({ hasText: 'Invite applied: 50 credits are yours.' }).waitFor();
    await invite.getByText('talvo.app/invite/INVUSER1').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('talvo:invite'))).toBeNull();
    expect(await invite.locator('.invite-stats > div').allTextContents()).toEqual(['0joined with your link', '0made their first run', '0credits earned']);
    await stillShot(page, `invite-${scheme}`);
    await page.setViewportSize(NARROW);
    await stillShot(page, `invite-${scheme}-860`);
    await page.setViewportSize(WIDE);

    await invite.getByRole('button', { name: 'Copy' }).click();
    await invite.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://talvo.app/invite/INVUSER1');

    // The service refuses an unknown code; the typed code stays for correction.
    await invite.getByPlaceholder('ABCD2345').fill('nobody-99');
    expect(await invite.getByPlaceholder('ABCD2345').inputValue()).toBe('NOBODY-99');
    await invite.getByRole('button', { name: 'Apply' }).click();
    await invite.locator('.form-error').filter({ hasText: "That invite code isn't valid." }).waitFor();
    expect(await invite.getByPlaceholder('ABCD2345').inputValue()).toBe('NOBODY-99');
    await stillShot(page, `invite-refused-${scheme}`);
    await page.keyboard.press('Escape');
    await invite.waitFor({ state: 'detached' });

    // Live installations keep keys in the account.
    await page.locator('.providers-btn').click();
    expect(await page.getByRole('dialog', { name: 'Providers' }).locator('.modal-foot').textContent()).toBe(
      'Keys are kept encrypted in your Talvo account, so they work on every device you sign in on. They are only sent to the provider they belong to.',
    );
    await page.close();
  });
});
