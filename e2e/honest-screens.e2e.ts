// What the screen says at the edges, in Chromium against talvo --serve: a page whose program is
// gone, preview mode, an unpriced plan and the offline tutorial (attaching from a browser: workspace-turns).
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, ROOT, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { card, insertMessage, step as planStep } from './planSeeds';
import { pastOnboardingStepGuard, schemeShots as shots } from './start-support';

const GONE = "Talvo has stopped or restarted. Start it if it isn't running, then open the address it printed.";
const EMAIL = 'ada@example.com';

describe.skipIf(!TALVO_SEAMS_BIN)('honest screens (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });

  test('a page whose program is gone says so and to open the printed address, which gets in after a restart', { timeout: 120_000 }, async () => {
    let server: TalvoServer = await startTalvo({}, { bin: TALVO_SEAMS_BIN });
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(page.url()).toBe(`${server.origin}/`);
      const first = server;

      await server.stop({ keepHome: true, kill: true });
      // The preview sign-in screen asks its program again every few seconds, so the page finds out by itself.
      const gone = page.getByRole('alert').filter({ hasText: GONE });
      await gone.waitFor({ timeout: 30_000 });
      expect(await gone.textContent()).toBe(GONE);
      await shots(page, 'program-gone');

      // Another port and a new printed token: the tab keeps asking its own address, in vain.
      server = await startTalvo({}, { bin: TALVO_SEAMS_BIN, home: server.home });
      expect(server.origin).not.toBe(first.origin);
      expect(server.token).not.toBe(first.token);
      let asked = 0;
      page.on('websocket', (socket) => void (socket.url().includes('/__talvo_alive__') && (asked += 1)));
      await expect.poll(() => asked, { timeout: 30_000, interval: 100 }).toBeGreaterThanOrEqual(2);
      expect(await gone.count()).toBe(1);
      // The address it printed gets in, in the same tab; and a reload, by the ticket the page got from this run.
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(page.url()).toBe(`${server.origin}/`);
      await page.reload();
      await page.locator('[data-screen="sign-in"]').waitFor();
      expect(await page.getByText('forbidden').count()).toBe(0);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  describe('preview mode', () => {
    let server: TalvoServer;
    beforeAll(async () => {
      server = await startTalvo({}, { bin: TALVO_SEAMS_BIN });
    });
    afterAll(async () => {
      await server?.stop();
    });

    /** Signed in and past onboarding: the workspace. */
    async function workspace(): Promise<Page> {
      await signInByCode(server, EMAIL);
      await server.call('onboarding_complete', { interests: [] });
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await page.locator('[data-screen="workspace"]').waitFor();
      return page;
    }

    test('sign-in and onboarding promise no included agent or credits; the badge explains itself', { timeout: 90_000 }, async () => {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await page.locator('[data-screen="sign-in"]').waitFor();
      const copy = await page.locator('.brand-copy p').textContent();
      expect(copy).toBe('Describe it once. Talvo plans the steps, picks an AI model for each and makes it on your own fal or Replicate key.');
      const badge = page.locator('.preview-badge');
      expect(await badge.textContent()).toBe('Preview mode');
      expect(await badge.getAttribute('title')).toBe(
        'No account service is configured yet, so signing in is simulated on this device. There is no included agent or Talvo credits: connect fal or Replicate and models run on your own key.',
      );
      await shots(page, 'preview-sign-in');

      await signInByCode(server, EMAIL);
      await page.reload();
      await page.locator('[data-screen="onboarding"]').waitFor();
      await page.getByRole('button', { name: 'Skip' }).click();
      await page.getByRole('heading', { name: 'Connect a provider' }).waitFor();
      const step = page.locator('.onboard-step');
      expect(await step.locator('> p.muted').textContent()).toBe(
        'Preview mode has no included agent and no Talvo credits. Connect fal or Replicate below and the agent plans and runs on your own key.',
      );
      expect(await step.locator('details.own-keys').evaluate((details) => (details as HTMLDetailsElement).open)).toBe(true);
      expect(await step.locator('details.own-keys summary').textContent()).toBe('Your keys for fal, Replicate, OpenAI and others');
      const text = (await page.locator('[data-screen="onboarding"]').textContent()) ?? '';
      expect(text).not.toContain('No AI accounts or keys needed');
      await shots(page, 'preview-onboarding-providers');
      await pastOnboardingStepGuard(page);
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('heading', { name: 'How Talvo works' }).waitFor();
      expect(await page.locator('.how-card').first().locator('p').textContent()).toBe(
        'Attach files and ask in plain words. With fal or Replicate connected, the agent plans the steps, even ones that chain several models.',
      );
      await shots(page, 'preview-onboarding-how');
      await page.close();
    });

    test('a plan whose paid step has no price shows no price on its button', { timeout: 60_000 }, async () => {
      const projectId = (await server.call<{ id: string }>('create_project', { name: 'Unpriced' })).id;
      const plan = {
        summary: 'A fox, trimmed',
        planner: 'agent',
        notes: [],
        inputs: [],
        steps: [
          planStep('s1', 'Trim', { prompt: 'a fox', candidates: [card('trim', 'Trim', 0, { provider: 'local' })] }),
          planStep('s2', 'Poster', { prompt: 'a fox', candidates: [card('fal-ai/unpriced', 'Unpriced model', null)] }),
        ],
      };
      await insertMessage(server, {
        id: 'plan-unpriced',
        project_id: projectId,
        content: 'Here is a plan.',
        plan,
        meta: { kind: 'plan' },
        created_at: new Date().toISOString(),
      });
      const page = await workspace();
      const button = page.locator('.plan .run-plan');
      await button.waitFor();
      expect(await button.textContent()).toBe('Run plan');
      expect(await button.getAttribute('title')).toBe('Approves this plan; a step with no price asks before it runs.');
      await shots(page, 'plan-unpriced');
      await page.close();
    });

    test('the tutorial shows its link when the player cannot load', { timeout: 60_000 }, async () => {
      const page = await workspace();
      await page.route('https://www.youtube-nocookie.com/**', (route) => route.abort('internetdisconnected'));
      await page.locator('.rail-tutorial').click();
      const note = page.locator('.tutorial-frame').getByRole('status');
      await note.waitFor({ timeout: 30_000 });
      expect(await note.textContent()).toBe("The video can't load right now. Check your connection, or watch it on the web.Watch it on the web");
      expect(await page.locator('.tutorial-link').getAttribute('title')).toBe('https://www.youtube.com/watch?v=tLv0Wa1kThR');
      expect(await page.locator('.tutorial-frame iframe').count()).toBe(0);
      await shots(page, 'tutorial-offline');
      await page.close();
    });
  });
});
