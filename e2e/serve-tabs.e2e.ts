// Two tabs of one program, in Chromium against talvo --serve with the fakes: a run or a turn one
// tab carries out reads as running in the other, which offers nothing that would start it again,
// and the other sees it end; a tab that goes takes its runs along, and the other reads them cut
// off. Nothing a stranger sends the program changes that.
import { randomBytes } from 'node:crypto';
import { connect, type Socket } from 'node:net';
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

/**
 * Another program on the machine that knows the run's address, opening proof sockets as a page
 * does but with no secret to show, `count` of them, each kept open: answers the status of each.
 */
async function proofSocketFlood(server: TalvoServer, count: number): Promise<{ statuses: number[]; close: () => void }> {
  const { host, port } = new URL(server.origin);
  const sockets: Socket[] = [];
  const statuses = await Promise.all(
    Array.from(
      { length: count },
      () =>
        new Promise<number>((answered, failed) => {
          const socket = connect(Number(port), '127.0.0.1');
          sockets.push(socket);
          let head = '';
          socket.on('error', failed);
          socket.on('data', (chunk: Buffer) => {
            head += chunk.toString('latin1');
            if (head.includes('\r\n')) answered(Number(head.slice(9, 12)));
          });
          // As a page asks, with a page id and a claim of its own making: it has no secret to make it with.
          const query = `nonce=${randomBytes(32).toString('hex')}&page=${randomBytes(32).toString('hex')}&claim=${randomBytes(32).toString('hex')}`;
          socket.write(
            `GET /__talvo_alive__?${query} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\n` +
              `Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n\r\n`,
          );
        }),
    ),
  );
  return { statuses, close: () => sockets.forEach((socket) => socket.destroy()) };
}

/** Counts the proof sockets a page opens from its first load on. */
function countProofSockets(page: Page): () => number {
  let opened = 0;
  page.on('websocket', (socket) => {
    if (socket.url().includes('/__talvo_alive__')) opened += 1;
  });
  return () => opened;
}

/** Whether the page has ever offered to run work again, or called a run interrupted, since this was called. */
async function watchForOffers(page: Page): Promise<() => Promise<boolean>> {
  await page.evaluate(() => {
    const seen = () =>
      [...document.querySelectorAll('.plan button')].some((button) => ['Resume', 'Retry'].includes(button.textContent?.trim() ?? '')) ||
      (document.body.textContent?.includes('This run was interrupted.') ?? false);
    const state = window as unknown as { offered?: boolean };
    state.offered = seen();
    new MutationObserver(() => {
      state.offered ||= seen();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => (window as unknown as { offered?: boolean }).offered === true);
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
    const server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env(), failOnRetry: true });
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
      // Its step reads running, as in the tab that runs it, though only that tab hears how it goes.
      expect(await second.evaluate(() => document.querySelector('.plan .step-sub')?.textContent ?? null)).toBe('Running');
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

  test(
    "a stranger's flood of proof sockets ends neither tab's own, and no tab offers to run again a run that is still going",
    { timeout: 240_000 },
    async () => {
      const server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env(), failOnRetry: true });
      let context: BrowserContext | null = null;
      let flood: Awaited<ReturnType<typeof proofSocketFlood>> | null = null;
      try {
        await signInByCode(server);
        await server.call('onboarding_complete', { interests: [] });
        await plannedProject(server, 'Voiceover', 1);
        context = await browser.newContext({ viewport: { width: 1280, height: 860 }, reducedMotion: 'reduce' });
        const open = async () => {
          const page = await context!.newPage();
          const sockets = countProofSockets(page);
          await page.goto(server.url);
          await page.locator('.plan').waitFor();
          return { page, sockets };
        };
        const first = await open();
        const second = await open();
        await loadPageBridge(first.page);
        await first.page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key'));
        await fakes.queue({ path: `/v1/text-to-speech/${ELEVENLABS_VOICE}`, method: 'POST', provider: 'elevenlabs', gate: 'flooded', fixture: 'mp3' });
        await queueAgentReply(service, 'The voiceover is ready.');
        await first.page.getByRole('button', { name: /^Approve & run/ }).click();
        await first.page.locator('.plan .job-stop').waitFor();
        await expect.poll(async () => (await shown(second.page)).step, { timeout: 60_000, interval: 200 }).toBe('step running');
        const offered = await watchForOffers(second.page);
        const opened = [first.sockets(), second.sockets()];

        // Far more sockets than the program ever held for strangers, all at once, each kept open.
        flood = await proofSocketFlood(server, 100);
        // Each tab still holds the socket it had: the program never let one go for the flood, and
        // the runs stood throughout.
        const running = await server.call<{ id: string; status: string }[]>('list_nodes', {
          projectId: (await server.call<{ id: string }[]>('list_projects'))[0]!.id,
        });
        expect(running.map((node) => node.status)).toEqual(['running']);
        expect([first.sockets(), second.sockets()]).toEqual(opened);
        expect(await offered()).toBe(false);
        // None of the flood's sockets was held: each was refused.
        expect(new Set(flood.statuses)).toEqual(new Set([403]));
        expect(await shown(second.page)).toEqual({
          job: 'Step 1 of 1 · Voiceover',
          step: 'step running',
          timeline: ['tnode running'],
          buttons: [],
          interrupted: false,
        });

        await fakes.release('flooded');
        const ended = { job: 'Done · 1 step', step: 'step done', timeline: ['tnode head done'], buttons: [], interrupted: false };
        for (const { page } of [first, second]) await expect.poll(() => shown(page), { timeout: 60_000, interval: 200 }).toEqual(ended);
        expect(await offered()).toBe(false);
        expect([first.sockets(), second.sockets()]).toEqual(opened);
      } finally {
        flood?.close();
        await fakes.release('flooded');
        await context?.close();
        await server.stop();
      }
    },
  );

  test("agree on a live turn: while one tab's turn runs in a chat, the other shows it and sends nothing there", { timeout: 240_000 }, async () => {
    const server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env(), failOnRetry: true });
    let context: BrowserContext | null = null;
    try {
      await signInByCode(server);
      await server.call('onboarding_complete', { interests: [] });
      await server.call('create_project', { name: 'Poster' });
      context = await browser.newContext({ viewport: { width: 1280, height: 860 }, reducedMotion: 'reduce' });
      const open = async () => {
        const page = await context!.newPage();
        await page.goto(server.url);
        await page.locator('.project-row.active').filter({ hasText: 'Poster' }).waitFor();
        // Enter sends only once the workspace has its project: the Send button says when.
        await page.locator('.composer textarea').fill('a draft');
        await page.locator('.composer button[aria-label="Send"]:not([disabled])').waitFor();
        await page.locator('.composer textarea').fill('');
        return page;
      };
      const [first, second] = [await open(), await open()];
      const send = (page: Page) => page.locator('.composer button[aria-label="Send"]');

      // The first tab's turn waits on the agent's answer until the test lets it go.
      await queueAgentReply(service, 'Here is your poster plan.', 'answered');
      await first.locator('.composer textarea').fill('Make a poster of a fox');
      await first.locator('.composer textarea').press('Enter');
      await first.locator('.live').waitFor();

      // The second tab shows the turn, and with a draft of its own still offers no Send.
      await second.locator('.live-label').filter({ hasText: 'Working in another tab' }).waitFor();
      await second.locator('.composer textarea').fill('Make it a wolf instead');
      expect(await send(second).isDisabled()).toBe(true);
      await second.locator('.composer textarea').press('Enter');
      expect(await second.locator('.composer textarea').inputValue()).toBe('Make it a wolf instead');

      // The turn ends: the second tab reads it, and may send again.
      await service.release('answered');
      await second.locator('.messages').getByText('Here is your poster plan.').waitFor();
      await second.locator('.live').waitFor({ state: 'detached' });
      await second.locator('.composer button[aria-label="Send"]:not([disabled])').waitFor();
      // One turn ran in the chat, on the first tab's message alone; the second tab's draft waits.
      for (const page of [first, second]) expect(await page.locator('.msg.user .bubble').allTextContents()).toEqual(['Make a poster of a fox']);
      expect(await second.locator('.composer textarea').inputValue()).toBe('Make it a wolf instead');
    } finally {
      await service.release('answered');
      await context?.close();
      await server.stop();
    }
  });
});
