// A stopped step stays stopped in every view and its provider request ends; a credits run held at
// the service when the program is killed is counted and closed in its plan after the restart.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { launchBrowser, loadPageBridge, signInByCode, startTalvo, storeQuery, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { card, insertMessage, SPEECH, speechGoAhead, step as planStep } from './planSeeds';
import { openWorkspacePage } from './session';
import { schemeShots as shots } from './start-support';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

type Row = Record<string, unknown> & { id: string; status: string; error: string | null; params_json: string };

const EMAIL = 'ada@example.com';
const ELEVENLABS_VOICE = 'JBFqnCBsd6RMkjVDRZzb';

const POSTER = card('fal-ai/flux/dev', 'FLUX dev', 0.025);

/** A step offering only `model`, chosen. */
const step = (id: string, title: string, capability: string, output_kind: string, model: ReturnType<typeof card>, prompt: string) =>
  planStep(id, title, { capability, capability_label: capability, output_kind, prompt, candidates: [model], selected: model.model_id });

let clock = 0;
const at = () => new Date(Date.UTC(2026, 0, 1, 12, 0, ++clock)).toISOString();

describe.skipIf(!TALVO_SEAMS_BIN)('stop and resume (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  let browser: Browser;
  beforeAll(async () => {
    [fakes, service, browser] = await Promise.all([startProviderFakes(), startFakeService(), launchBrowser()]);
  });
  afterAll(async () => {
    await Promise.all([fakes?.stop(), service?.stop(), browser?.close()]);
  });

  const start = (home?: string) => startTalvo(home ? {} : { 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env(), home });

  async function signedIn(server: TalvoServer): Promise<void> {
    await signInByCode(server, EMAIL);
    await server.call('onboarding_complete', { interests: [] });
  }

  const insertAssistant = (server: TalvoServer, projectId: string, id: string, content: string, plan: unknown, meta: Record<string, unknown>) =>
    insertMessage(server, { id, project_id: projectId, content, plan, meta, created_at: at() });

  async function workspace(server: TalvoServer): Promise<Page> {
    const page = await openWorkspacePage({ browser, server }, { scheme: 'light', viewport: { width: 1280, height: 860 } });
    await page.locator('.plan').first().waitFor();
    return page;
  }

  test('a stop ends the provider request, and the step reads stopped on its card, in the job and in the timeline', { timeout: 150_000 }, async () => {
    const server = await start();
    try {
      await signedIn(server);
      const projectId = (await server.call<{ id: string }>('create_project', { name: 'Voiceover' })).id;
      const plan = {
        summary: 'A voiceover',
        planner: 'agent',
        notes: [],
        inputs: [],
        steps: [step('s1', 'Voiceover', 'text-to-speech', 'audio', SPEECH, 'Welcome to the show.')],
      };
      await insertAssistant(server, projectId, 'plan-voice', 'Here is a plan.', plan, {
        kind: 'plan',
        job: { status: 'paused', estimate_usd: null, budget_usd: 0, spent_usd: 0 },
      });
      const approval = speechGoAhead('plan-voice', 0, 's1');
      await insertAssistant(server, projectId, 'approve-voice', 'Ready to run step 1, Voiceover, with ElevenLabs speech.', null, {
        kind: 'approval',
        approval,
      });
      const page = await workspace(server);
      await loadPageBridge(page);
      await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key'));
      await fakes.clearRequests();
      // The provider holds its reply far past the stop.
      await fakes.queue({ path: `/v1/text-to-speech/${ELEVENLABS_VOICE}`, method: 'POST', provider: 'elevenlabs', delayMs: 120_000, fixture: 'mp3' });
      const speech = async () => (await fakes.requests()).filter((r) => r.pathname.startsWith('/v1/text-to-speech/'));

      await page.getByRole('button', { name: /^Approve & run/ }).click();
      await expect.poll(async () => (await speech()).length, { timeout: 60_000, interval: 100 }).toBe(1);
      await page.locator('.job-head').getByRole('button', { name: 'Stop' }).click();

      // The native transfer ended: the provider saw its request closed before it answered.
      await expect.poll(async () => (await speech())[0]?.endedEarly, { timeout: 30_000, interval: 100 }).toBe(true);
      const nodes = () => server.call<Row[]>('list_nodes', { projectId });
      await expect
        .poll(async () => (await nodes()).map((node) => [node.status, node.error]), { timeout: 30_000, interval: 100 })
        .toEqual([['failed', 'The run was stopped.']]);
      await page.locator('.step-card, .plan').getByText('The run was stopped.').first().waitFor();
      await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 30_000 }).toMatch(/^(Stopped|Paused) at /);
      const timeline = page.locator('.tnode.failed');
      await timeline.waitFor();
      // The timeline says what the card says: stopped, not failed.
      expect((await timeline.locator('.tnode-status').textContent())?.trim()).toBe('stopped');
      expect(await page.locator('.tnode.running').count()).toBe(0);
      expect(await page.getByText('This run was interrupted.').count()).toBe(0);
      await shots(page, 'step-stopped');
      // Nothing turns it back: the store still holds one stopped run and no result.
      expect((await nodes()).map((node) => node.status)).toEqual(['failed']);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  test(
    'a run on the own fal key cut off by a kill reads interrupted in every view, after a reload too, and Resume runs it again',
    { timeout: 240_000 },
    async () => {
      let server = await start();
      try {
        await signedIn(server);
        const projectId = (await server.call<{ id: string }>('create_project', { name: 'Cut off' })).id;
        const plan = {
          summary: 'A fox poster',
          planner: 'agent',
          notes: [],
          inputs: [],
          steps: [step('s1', 'Poster', 'text-to-image', 'image', POSTER, 'a fox poster')],
        };
        await insertAssistant(server, projectId, 'plan-cut', 'Here is a plan.', plan, { kind: 'plan' });
        const first = await workspace(server);
        await loadPageBridge(first);
        await first.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key'));
        // fal keeps the job in progress until the program is gone.
        await fakes.setState({ fal: { pollsBeforeDone: 1_000_000 } });
        await fakes.clearRequests();
        await queueAgentReply(service, 'Here is your fox poster.');
        const falStatus = async () => (await fakes.requests()).filter((r) => r.host === 'queue.fal.run' && r.pathname.endsWith('/status'));
        await first.locator('.plan .run-plan').click();
        await expect.poll(async () => (await falStatus()).length, { timeout: 60_000, interval: 100 }).toBeGreaterThan(0);
        // While this page runs it, it runs everywhere.
        await first.locator('.timeline .tnode.running').waitFor();
        expect(await first.locator('.step.running').count()).toBe(1);
        await server.stop({ keepHome: true, kill: true });
        await first.close();

        const nodes = () => server.call<Row[]>('list_nodes', { projectId });
        server = await start(server.home);
        await signedIn(server);
        const [cut] = await nodes();
        expect([cut!.status, JSON.parse(cut!.params_json).resume]).toEqual(['running', undefined]);
        // fal has long finished the job by now.
        await fakes.setState({ fal: { pollsBeforeDone: 0 } });
        const page = await workspace(server);
        const interrupted = async () => {
          await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 30_000 }).toBe('Stopped at step 1 of 1');
          await page.locator('.step-sub').filter({ hasText: 'This run was interrupted.' }).waitFor();
          const row = page.locator('.timeline .tnode.interrupted');
          await row.waitFor();
          expect((await row.locator('.tnode-status').textContent())?.trim()).toBe('interrupted');
          expect(await row.locator('.tnode-status').getAttribute('title')).toBe('This run was interrupted.');
          expect(await page.locator('.tnode.running').count()).toBe(0);
          expect(await page.locator('.plan .spin, .timeline .spin').count()).toBe(0);
        };
        await interrupted();
        await shots(page, 'own-key-run-interrupted');
        await page.reload();
        await page.locator('.plan').first().waitFor();
        await interrupted();

        // Resume runs the step again, as for any stopped step; the cut-off run stays interrupted.
        await loadPageBridge(page);
        await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key'));
        await queueAgentReply(service, 'Here is your fox poster.');
        await page.locator('.job-head').getByRole('button', { name: 'Resume' }).click();
        await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 90_000 }).toBe('Done · 1 step');
        expect((await nodes()).map((node) => node.status)).toEqual(['running', 'done']);
        await page.locator('.timeline').getByRole('button', { name: '2 versions' }).click();
        expect((await page.locator('.timeline .tnode-status').allTextContents()).map((text) => text.trim())).toEqual([
          expect.stringMatching(/^Image · /),
          'interrupted',
        ]);
        expect(await page.locator('.tnode.running').count()).toBe(0);
        await page.close();
      } finally {
        await fakes.setState({ fal: { pollsBeforeDone: 1 } });
        // The key stays in the session's keyring: the tests after this one run fal on credits.
        await server.call('delete_provider_key', { provider: 'fal' }).catch(() => undefined);
        await server.stop();
      }
    },
  );

  test('a credits run held when the program is killed is counted and closed in its plan after the restart', { timeout: 180_000 }, async () => {
    let server = await start();
    try {
      await signedIn(server);
      const projectId = (await server.call<{ id: string }>('create_project', { name: 'Crash' })).id;
      const plan = {
        summary: 'A fox poster',
        planner: 'agent',
        notes: [],
        inputs: [],
        steps: [step('s1', 'Poster', 'text-to-image', 'image', POSTER, 'a fox poster')],
      };
      await insertAssistant(server, projectId, 'plan-crash', 'Here is a plan.', plan, {
        kind: 'plan',
        job: { status: 'running', estimate_usd: 0.025, budget_usd: 0.03, spent_usd: 0 },
      });
      // The run is under way at the service and its node remembers it, as the job had left them when the program died.
      const started = await server.call<{ body: { id: string } }>('credits_call', {
        op: 'run',
        query: '',
        body: { endpoint_id: POSTER.model_id, input: { prompt: 'a fox poster' } },
      });
      const nodeId = crypto.randomUUID();
      await server.call('insert_node', {
        node: nodeRecord({
          id: nodeId,
          project_id: projectId,
          kind: 'generation',
          title: 'Poster',
          provider: 'fal',
          model_id: POSTER.model_id,
          params_json: JSON.stringify({
            prompt: 'a fox poster',
            step_id: 's1',
            capability: 'text-to-image',
            resume: { run: started.body.id, card: POSTER, want: 'image', planned: null, agent_set: [], input: { prompt: 'a fox poster' } },
          }),
          output_kind: 'image',
          status: 'running',
          created_at: at().replace('Z', '000+00:00'),
        }),
      });
      await server.stop({ keepHome: true, kill: true });
      server = await start(server.home);
      await signedIn(server);
      // The service holds its answer on the run: until the resume has it, the card is checking on it.
      const polls = (await service.requestsTo('managed/poll')).length;
      await service.queue({ route: 'managed/poll', gate: 'away', body: { status: 'COMPLETED' } });
      const page = await workspace(server);
      await expect.poll(async () => (await service.requestsTo('managed/poll')).length, { timeout: 60_000, interval: 250 }).toBeGreaterThan(polls);
      expect(await page.locator('.job-head .job-text').textContent()).toBe('Checking on step 1 of 1');
      expect(await page.locator('.job-head').getByRole('button', { name: 'Resume' }).count()).toBe(0);
      expect(await page.getByText('This run was interrupted.').count()).toBe(0);
      await shots(page, 'resumed-run-checking');
      // Every text the job head's live region takes from here on, as the page draws it.
      await page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { jobTexts: string[] }).jobTexts = seen;
        const read = () => {
          // A head not drawn at that moment says nothing: only the texts it takes count.
          const text = document.querySelector('.job-head .job-text')?.textContent ?? '';
          if (text !== '' && seen.at(-1) !== text) seen.push(text);
        };
        read();
        new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await service.release('away');

      await expect.poll(async () => (await server.call<Row>('get_node', { id: nodeId })).status, { timeout: 60_000, interval: 250 }).toBe('done');
      const meta = () => JSON.parse(storeQuery(server, "SELECT meta_json FROM messages WHERE id = 'plan-crash'") || '{}');
      await expect.poll(() => meta().job?.status, { timeout: 30_000, interval: 250 }).toBe('done');
      expect(meta().job.spent_usd).toBe(0.025);
      expect(meta().current).toEqual({ s1: nodeId });
      const line = 'The result of step 1 (Poster) arrived while Talvo was away: an image. Done.';
      await page.locator('.messages').getByText(line).waitFor({ timeout: 30_000 });
      await expect.poll(() => page.locator('.job-head .job-text').textContent()).toBe('Done · 1 step');
      // The head went from checking to done without reading stopped in between.
      expect(await page.evaluate(() => (window as unknown as { jobTexts: string[] }).jobTexts)).toEqual(['Checking on step 1 of 1', 'Done · 1 step']);
      expect(await page.locator('.job-head .job-cost').textContent()).toBe('$0.03 spent');
      expect(await page.locator('.job-head').getByRole('button', { name: 'Resume' }).count()).toBe(0);
      await shots(page, 'resumed-run-closed');
      await page.close();
    } finally {
      await server.stop();
    }
  });
});
