// A page whose program goes away and starts again, in Chromium against talvo --serve with the
// fakes: while it is gone the overlay is the one message and the page behind it is out of reach,
// what the user was writing stays behind it, and the restarted program, on an address of its own,
// is reached by the address it printed.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { launchBrowser, loadPageBridge, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { ELEVENLABS_VOICE, insertImageResult, insertVoiceoverAwaitingGoAhead } from './planSeeds';
import { openWorkspacePage } from './session';
import { schemeShots as shots } from './start-support';

const EMAIL = 'ada@example.com';
const GONE = "Talvo has stopped or restarted. Start it if it isn't running, then open the address it printed.";
const PLACEHOLDER = 'Describe what you want to make. Attach images, video, audio or 3D files to work from.';
const LIVE_REGIONS = '[role="status"], [role="alert"], [role="log"], [aria-live]';

/** The texts a screen reader finds in the page: those of Chromium's own accessibility tree. */
async function readable(page: Page): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    return nodes.filter((node) => !node.ignored && node.role?.value === 'StaticText').map((node) => String(node.name?.value ?? ''));
  } finally {
    await cdp.detach();
  }
}

describe.skipIf(!TALVO_SEAMS_BIN)('the program goes and comes back (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  let browser: Browser;
  beforeAll(async () => {
    [fakes, service, browser] = await Promise.all([startProviderFakes(), startFakeService(), launchBrowser()]);
  });
  afterAll(async () => {
    await Promise.all([fakes?.stop(), service?.stop(), browser?.close()]);
  });

  async function signIn(server: TalvoServer): Promise<void> {
    await signInByCode(server, EMAIL);
    await server.call('onboarding_complete', { interests: [] });
  }

  /**
   * Starts the program again: the tab keeps asking its own address in vain, and the address the
   * program printed opens the workspace in it (signed in again: the test keyring lives one run).
   */
  async function startAgain(page: Page, home: string, gone: ReturnType<Page['getByRole']>, asked: () => number): Promise<TalvoServer> {
    const server = await startTalvo({}, { bin: TALVO_SEAMS_BIN, env: fakes.env(), home });
    const seen = asked();
    await expect.poll(asked, { timeout: 30_000, interval: 100 }).toBeGreaterThanOrEqual(seen + 2);
    expect(await gone.count()).toBe(1);
    await signIn(server);
    await page.goto(server.url);
    await page.locator('[data-screen="workspace"]').waitFor();
    return server;
  }

  test(
    'a run cut off by the program changes nothing behind the overlay, which holds the focus and the keys, until the page reads the store again',
    { timeout: 180_000 },
    async () => {
      let server: TalvoServer = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env() });
      try {
        await signIn(server);
        const projectId = (await server.call<{ id: string }>('create_project', { name: 'Voiceover' })).id;
        await insertVoiceoverAwaitingGoAhead(server, projectId);
        const page = await openWorkspacePage({ browser, server }, { scheme: 'light', viewport: { width: 1280, height: 860 } });
        await loadPageBridge(page);
        await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key'));
        // The provider holds its answer far past the program's end.
        await fakes.clearRequests();
        await fakes.queue({ path: `/v1/text-to-speech/${ELEVENLABS_VOICE}`, method: 'POST', provider: 'elevenlabs', delayMs: 120_000, fixture: 'mp3' });
        await page.getByRole('button', { name: /^Approve & run/ }).click();
        await expect
          .poll(async () => (await fakes.requests()).filter((r) => r.pathname.startsWith('/v1/text-to-speech/')).length, { timeout: 60_000, interval: 100 })
          .toBe(1);
        await page.locator('.job-head .job-stop').waitFor();
        const box = page.locator('.composer textarea');
        await box.focus();

        // From here on: what the live regions come to say, and the plan card, the run's timeline row
        // and its thumbnail as they read now.
        const plan = page.locator('.plan');
        const shown = await plan.innerText();
        await page.locator('.timeline .tnode.running').waitFor();
        const row = page.locator('.timeline .tnode').first();
        const rowNow = () => row.evaluate((entry) => [entry.className, entry.textContent, entry.querySelector('.thumb-sq')?.outerHTML]);
        const rowShown = await rowNow();
        await page.evaluate((regions) => {
          const read = () => [...document.querySelectorAll(regions)].map((region) => `${region.getAttribute('role') ?? 'live'}: ${region.textContent?.trim()}`);
          const before = new Set(read());
          const said = new Set<string>();
          (window as unknown as { __said: Set<string> }).__said = said;
          new MutationObserver(() => {
            for (const line of read()) if (!before.has(line)) said.add(line);
          }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        }, LIVE_REGIONS);
        // The overlay asks for the program every few seconds over a fresh socket.
        let asked = 0;
        page.on('websocket', (socket) => void (socket.url().includes('/__talvo_alive__') && (asked += 1)));

        await server.stop({ keepHome: true, kill: true });
        const gone = page.getByRole('alert').filter({ hasText: GONE });
        await gone.waitFor({ timeout: 30_000 });
        // The page behind is out of reach: the overlay has the focus, Tab finds nothing else, typing
        // reaches no field, and the overlay is all a screen reader finds.
        expect(await page.locator('[data-screen="workspace"]').evaluate((app) => app.closest('[inert]') !== null)).toBe(true);
        expect(await page.evaluate(() => document.activeElement?.className)).toBe('host-gone');
        for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Tab']) {
          await page.keyboard.press(key);
          expect([key, await page.evaluate(() => document.activeElement?.className)]).toEqual([key, 'host-gone']);
        }
        await page.keyboard.type('more');
        expect(await box.inputValue()).toBe('');
        expect(await readable(page)).toEqual([GONE]);

        // The run's failure has long reached the page when the overlay has asked twice more: the
        // card still reads as it did, and the overlay is the one thing said.
        const seen = asked;
        await expect.poll(() => asked, { timeout: 30_000, interval: 100 }).toBeGreaterThanOrEqual(seen + 2);
        expect(await plan.innerText()).toBe(shown);
        expect(await rowNow()).toEqual(rowShown);
        expect(await page.evaluate(() => [...(window as unknown as { __said: Set<string> }).__said])).toEqual([`alert: ${GONE}`]);
        await shots(page, 'program-gone-run');

        // Started again, the program is reached by the address it printed: the page reads the
        // store, and the focus is in the composer once more.
        server = await startAgain(page, server.home, gone, () => asked);
        await plan.waitFor({ timeout: 30_000 });
        expect(await page.locator('[inert]').count()).toBe(0);
        await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('composer-input');
        expect(await page.locator('.job-head .job-stop').count()).toBe(0);
        await page.close();
      } finally {
        await server.stop();
      }
    },
  );

  test('a turn cut off by the program adds nothing under the overlay, where the unsent draft and its chip stay', { timeout: 180_000 }, async () => {
    let server: TalvoServer = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env() });
    try {
      await signIn(server);
      const projectId = (await server.call<{ id: string }>('create_project', { name: 'Posters' })).id;
      await insertImageResult(server, projectId, crypto.randomUUID(), 's0', 'Fox picture', new Date().toISOString().replace('Z', '000+00:00'));

      const page = await openWorkspacePage({ browser, server }, { scheme: 'light', viewport: { width: 1280, height: 860 } });
      const box = page.locator('.composer textarea');
      await expect.poll(() => box.getAttribute('placeholder'), { timeout: 30_000 }).toBe(PLACEHOLDER);

      // A turn whose included agent holds its answer until the program is gone.
      const brainCalls = (await service.requestsTo('brain')).filter((r) => r.method === 'POST').length;
      await queueAgentReply(service, 'Here is a poster.', 'never');
      await box.fill('make a fox poster');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await page.locator('.msg.user .bubble', { hasText: 'make a fox poster' }).waitFor();
      await expect
        .poll(async () => (await service.requestsTo('brain')).filter((r) => r.method === 'POST').length, { timeout: 60_000, interval: 100 })
        .toBe(brainCalls + 1);
      // Meanwhile the user writes the next request and attaches the picture to it.
      await page.getByRole('button', { name: 'Use Fox picture as input' }).click();
      await page.locator('.composer .chip').filter({ hasText: 'Fox picture' }).waitFor();
      await box.fill('now a wolf in the same style');
      const placeholder = await box.getAttribute('placeholder');

      let asked = 0;
      page.on('websocket', (socket) => void (socket.url().includes('/__talvo_alive__') && (asked += 1)));
      await server.stop({ keepHome: true, kill: true });
      const gone = page.getByRole('alert').filter({ hasText: GONE });
      await gone.waitFor({ timeout: 30_000 });
      // The turn ends with its brain call long before the overlay has asked twice more for the
      // program; the page behind keeps what it showed, the Stop button too.
      const seen = asked;
      await expect.poll(() => asked, { timeout: 30_000, interval: 100 }).toBeGreaterThanOrEqual(seen + 2);
      expect(await page.locator('.composer .stop-btn').count()).toBe(1);
      const text = (await page.locator('[data-screen="workspace"]').textContent()) ?? '';
      expect(text).not.toContain("didn't answer");
      expect(text).not.toContain('The included agent is paused');
      expect(await box.getAttribute('placeholder')).toBe(placeholder);
      expect(await page.locator('.error-bar').count()).toBe(0);
      expect((await page.getByRole('alert').allTextContents()).map((alert) => alert.trim())).toEqual([GONE]);
      // What the user was writing stays behind the overlay.
      expect(await box.inputValue()).toBe('now a wolf in the same style');
      expect(await page.locator('.composer .chip').filter({ hasText: 'Fox picture' }).count()).toBe(1);
      await shots(page, 'program-gone-turn');

      server = await startAgain(page, server.home, gone, () => asked);
      // The project reads as the store keeps it, with no failure blamed on the cut-off turn.
      await page.locator('.msg.user .bubble', { hasText: 'make a fox poster' }).waitFor();
      expect(await page.locator('.error-bar').count()).toBe(0);
      await shots(page, 'program-back-workspace');
      await page.close();
    } finally {
      await server.stop();
    }
  });
});
