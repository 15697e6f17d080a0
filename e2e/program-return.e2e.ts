// A page whose program goes away and comes back, in Chromium against talvo --serve with the
// fakes: while it is gone the overlay is the one message, and what the user was writing is still
// there after the page reloads itself.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { insertImageResult } from './planSeeds';
import { openWorkspacePage } from './session';
import { schemeShots as shots } from './start-support';

const EMAIL = 'ada@example.com';
const GONE = 'Talvo has stopped. Start it again; this page reconnects by itself.';
const PLACEHOLDER = 'Describe what you want to make. Attach images, video, audio or 3D files to work from.';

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

  test('a turn cut off by the program adds nothing under the overlay, and the unsent draft and its chip outlive the reload', { timeout: 180_000 }, async () => {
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

      await server.stop({ keepHome: true, kill: true });
      const gone = page.getByRole('alert').filter({ hasText: GONE });
      await gone.waitFor({ timeout: 30_000 });
      // The turn ends with its brain call: the Stop button goes.
      await page.locator('.composer .stop-btn').waitFor({ state: 'detached', timeout: 30_000 });
      const text = (await page.locator('[data-screen="workspace"]').textContent()) ?? '';
      expect(text).not.toContain("didn't answer");
      expect(text).not.toContain('The included agent is paused');
      expect(await box.getAttribute('placeholder')).toBe(PLACEHOLDER);
      expect(await page.locator('.error-bar').count()).toBe(0);
      expect((await page.getByRole('alert').allTextContents()).map((alert) => alert.trim())).toEqual([GONE]);
      await shots(page, 'program-gone-turn');

      server = await startTalvo({}, { bin: TALVO_SEAMS_BIN, env: fakes.env(), home: server.home });
      await gone.waitFor({ state: 'detached', timeout: 30_000 });
      // The page reloaded itself; the restarted program asks for the sign-in again, and the page
      // is loaded once more when it is done.
      const screen = page.locator('[data-screen="workspace"], [data-screen="sign-in"]');
      await screen.first().waitFor({ timeout: 30_000 });
      if ((await screen.first().getAttribute('data-screen')) === 'sign-in') {
        await signIn(server);
        await page.reload();
      }
      await page.locator('[data-screen="workspace"]').waitFor();
      await expect.poll(() => box.inputValue(), { timeout: 30_000 }).toBe('now a wolf in the same style');
      await page.locator('.composer .chip').filter({ hasText: 'Fox picture' }).waitFor({ timeout: 30_000 });
      await shots(page, 'program-back-draft');
      await page.close();
    } finally {
      await server.stop();
    }
  });
});
