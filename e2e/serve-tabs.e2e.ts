// Two tabs of one program, in Chromium against talvo --serve with the fakes: a run one tab
// carries out reads as running in the other, which offers nothing that would start it again, and
// the other sees it end; a tab that goes takes its runs along, and the other reads them cut off.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Browser } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { launchBrowser, loadPageBridge, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { ELEVENLABS_VOICE, insertVoiceoverAwaitingGoAhead } from './planSeeds';

/** A project whose one-step plan waits for its go-ahead to speak a line. */
async function plannedProject(server: TalvoServer, name: string, minute: number): Promise<string> {
  const projectId = (await server.call<{ id: string }>('create_project', { name })).id;
  await insertVoiceoverAwaitingGoAhead(server, projectId, { plan: `plan-${projectId}`, approval: `approve-${projectId}` }, minute);
  return projectId;
}

/** What a tab shows of the plan and its run. */
async function shown(page: Page) {
  return page.evaluate(() => ({
    job: document.querySelector('.plan .job-text')?.textContent ?? null,
    step: document.querySelector('.plan .step')?.className ?? null,
    timeline: [...document.querySelectorAll('.tnode')].map((row) => row.className),
    buttons: [...document.querySelectorAll('.plan button')]
      .map((button) => button.textContent?.trim() ?? '')
      .filter((text) => ['Stop', 'Resume', 'Retry'].includes(text)),
    interrupted: document.body.textContent?.includes('This run was interrupted.') ?? false,
  }));
}

describe.skipIf(!TALVO_SEAMS_BIN)('two tabs of one program (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  let browser: Browser;
  beforeAll(async () => {
    [fakes, service, browser] = await Promise.all([startProviderFakes(), startFakeService(), launchBrowser()]);
  });
  afterAll(async () => {
    await Promise.all([fakes?.stop(), service?.stop(), browser?.close()]);
  });

  test('agree on a running run and on its end, and a tab that goes takes its runs along', { timeout: 240_000 }, async () => {
    const server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env() });
    let context: BrowserContext | null = null;
    try {
      await signInByCode(server);
      await server.call('onboarding_complete', { interests: [] });
      // The workspace opens the newest project: the one run to its end, made last.
      const cutOff = await plannedProject(server, 'Cut off', 1);
      await plannedProject(server, 'Voiceover', 2);
      context = await browser.newContext({ viewport: { width: 1280, height: 860 }, reducedMotion: 'reduce' });
      const open = async () => {
        const page = await context!.newPage();
        await page.goto(server.url);
        await page.locator('[data-screen="workspace"]').waitFor();
        await page.locator('.project-row.active').filter({ hasText: 'Voiceover' }).waitFor();
        await page.locator('.plan').waitFor();
        return page;
      };
      // Both tabs are open on the plan before the first one runs it.
      const first = await open();
      const second = await open();
      await loadPageBridge(first);
      await first.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key'));
      const speeches = async () => (await fakes.requests()).filter((r) => r.pathname.startsWith('/v1/text-to-speech/')).length;

      // The first tab runs the step; the provider holds its answer until the test lets it go.
      await fakes.clearRequests();
      await fakes.queue({ path: `/v1/text-to-speech/${ELEVENLABS_VOICE}`, method: 'POST', provider: 'elevenlabs', gate: 'spoken', fixture: 'mp3' });
      await queueAgentReply(service, 'The voiceover is ready.');
      await first.getByRole('button', { name: /^Approve & run/ }).click();
      await expect.poll(speeches, { timeout: 60_000, interval: 100 }).toBe(1);
      await first.locator('.plan .job-stop').waitFor();

      // The second tab reads the run as running, with nothing that would start it again.
      await expect
        .poll(() => shown(second), { timeout: 60_000, interval: 200 })
        .toEqual({
          job: 'Step 1 of 1 · Voiceover',
          step: 'step running',
          timeline: ['tnode running'],
          buttons: [],
          interrupted: false,
        });
      // Reloaded, it reads the same.
      await second.reload();
      await second.locator('.plan').waitFor();
      await expect.poll(async () => (await shown(second)).step, { timeout: 60_000, interval: 200 }).toBe('step running');
      expect((await shown(second)).buttons).toEqual([]);

      // The run ends in the first tab: the second sees it end.
      await fakes.release('spoken');
      const ended = { job: 'Done · 1 step', step: 'step done', timeline: ['tnode head done'], buttons: [], interrupted: false };
      for (const page of [first, second]) await expect.poll(() => shown(page), { timeout: 60_000, interval: 200 }).toEqual(ended);
      expect(await speeches()).toBe(1);

      // In the other project the first tab starts a run that never ends, and then the tab goes.
      await fakes.queue({ path: `/v1/text-to-speech/${ELEVENLABS_VOICE}`, method: 'POST', provider: 'elevenlabs', gate: 'never', fixture: 'mp3' });
      for (const page of [first, second]) {
        await page.locator('.project-row').filter({ hasText: 'Cut off' }).click();
        await page.locator('.project-row.active').filter({ hasText: 'Cut off' }).waitFor();
        await page.getByRole('button', { name: /^Approve & run/ }).waitFor();
      }
      await first.getByRole('button', { name: /^Approve & run/ }).click();
      await expect.poll(speeches, { timeout: 60_000, interval: 100 }).toBe(2);
      await expect.poll(async () => (await shown(second)).step, { timeout: 60_000, interval: 200 }).toBe('step running');
      expect((await shown(second)).buttons).toEqual([]);
      await first.close();
      await expect
        .poll(() => shown(second), { timeout: 60_000, interval: 200 })
        .toMatchObject({
          job: 'Stopped at step 1 of 1',
          step: 'step failed',
          buttons: ['Resume', 'Retry'],
          interrupted: true,
        });
      expect((await server.call<{ id: string; status: string }[]>('list_nodes', { projectId: cutOff })).map((node) => node.status)).toEqual(['running']);
    } finally {
      await fakes.release('never');
      await context?.close();
      await server.stop();
    }
  });
});
