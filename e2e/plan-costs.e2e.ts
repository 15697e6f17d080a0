// What a plan says it costs, in Chromium against talvo --serve with the fakes: a step without a
// price, runs whose cost nobody reported, and the places that say Talvo credits and those that keep
// dollars, and a credits run the user stopped.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, loadPageBridge, ROOT, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { card, insertMessage, SPEECH, speechGoAhead, step as planStep } from './planSeeds';
import { openWorkspacePage } from './session';
import { schemeShots as shots } from './start-support';

type Row = Record<string, unknown> & { id: string; status: string; error: string | null; duration_ms: number | null; params_json: string };

const EMAIL = 'ada@example.com';
const TRIM = card('trim', 'Trim', 0, { provider: 'local', category: 'trim-video' });
const FLUX = card('fal-ai/flux/dev', 'FLUX dev', 0.025);
const RECRAFT = card('fal-ai/recraft-v3', 'Recraft V3', 0.05);

let clock = 0;
const at = () => new Date(Date.UTC(2026, 0, 1, 12, 0, ++clock)).toISOString();

describe.skipIf(!TALVO_SEAMS_BIN)('plan costs (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  let browser: Browser;
  let server: TalvoServer;
  beforeAll(async () => {
    [fakes, service, browser] = await Promise.all([startProviderFakes(), startFakeService(), launchBrowser()]);
    server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: fakes.env() });
    await signInByCode(server, EMAIL);
    await server.call('onboarding_complete', { interests: [] });
  });
  afterAll(async () => {
    await Promise.all([server?.stop(), fakes?.stop(), service?.stop(), browser?.close()]);
  });

  const think = (text: Record<string, unknown>) =>
    service.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify(text), label: 'Fake agent', remaining: 50 } });

  const insertAssistant = (projectId: string, id: string, content: string, plan: unknown, meta: Record<string, unknown>) =>
    insertMessage(server, { id, project_id: projectId, content, plan, meta, created_at: at() });

  /** The workspace on the project of that name. */
  async function workspace(name: string): Promise<Page> {
    const page = await openWorkspacePage({ browser, server }, { scheme: 'light', viewport: { width: 1280, height: 860 } });
    await page.locator('.project-row').filter({ hasText: name }).click();
    await page.locator('.project-row.active').filter({ hasText: name }).waitFor();
    await page.locator('.plan').first().waitFor();
    await loadPageBridge(page);
    return page;
  }

  const nodes = (projectId: string) => server.call<Row[]>('list_nodes', { projectId });
  const jobCost = (page: Page) => page.locator('.job-head .job-cost').textContent();

  test('a plan with a step without a price says so while it waits and counts the run apart once done', { timeout: 150_000 }, async () => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Voiceover' })).id;
    // The free trim is made already; the voiceover has no price, so the plan's estimate is a zero that says nothing.
    const folder = join(server.dataDir, 'projects', projectId);
    mkdirSync(folder, { recursive: true });
    const clip = join(folder, 'cut.mp4');
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'ten.mp4'), clip);
    await server.call('insert_node', {
      node: {
        id: crypto.randomUUID(),
        project_id: projectId,
        parent_id: null,
        kind: 'generation',
        title: 'Trim',
        provider: 'local',
        model_id: 'trim',
        model_version: null,
        params_json: JSON.stringify({ step_id: 's1' }),
        input_node_ids: [],
        output_path: clip,
        output_url: null,
        output_hash: null,
        output_kind: 'video',
        cost_usd: 0,
        duration_ms: 900,
        status: 'done',
        error: null,
        created_at: at().replace('Z', '000+00:00'),
      },
    });
    const plan = {
      summary: 'A trimmed clip with a voiceover',
      planner: 'agent',
      notes: [],
      inputs: [],
      steps: [
        planStep('s1', 'Trim', { capability: 'trim-video', output_kind: 'video', candidates: [TRIM], selected: 'trim' }),
        planStep('s2', 'Voiceover', {
          capability: 'text-to-speech',
          capability_label: 'Text to speech',
          output_kind: 'audio',
          prompt: 'Welcome to the show.',
          candidates: [SPEECH],
          selected: SPEECH.model_id,
        }),
      ],
    };
    await insertAssistant(projectId, 'plan-voice', 'Here is a plan.', plan, {
      kind: 'plan',
      job: { status: 'paused', estimate_usd: 0, budget_usd: 0.05, spent_usd: 0 },
    });
    const approval = speechGoAhead('plan-voice', 1, 's2');
    await insertAssistant(projectId, 'approve-voice', 'Ready to run step 2, Voiceover, with ElevenLabs speech.', null, { kind: 'approval', approval });
    const page = await workspace('Voiceover');
    await page.evaluate(async () => {
      await window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key');
      await window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key');
    });

    expect(await page.locator('.job-head .job-text').textContent()).toBe('Paused · needs your go-ahead below');
    expect(await jobCost(page)).toBe('price not listed');
    await shots(page, 'plan-unpriced-waiting');

    await think({ say: 'Here is your voiceover.', action: { type: 'reply' }, fits: true });
    await page.getByRole('button', { name: /^Approve & run/ }).click();
    await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 90_000 }).toBe('Done · 2 steps');
    expect(await jobCost(page)).toBe('$0.00 spent, and 1 run without a price');
    expect((await nodes(projectId)).filter((row) => row.title === 'Voiceover').map((row) => [row.status, row.cost_usd])).toEqual([['done', null]]);
    await shots(page, 'plan-unpriced-done');
    await page.close();
  });

  test('a plan without listed prices asks before each step, and each go-ahead comes into view above the composer', { timeout: 150_000 }, async () => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Four voices' })).id;
    const lines = ['Welcome to the show.', 'Here is the news.', 'That was the news.', 'Goodbye.'];
    const steps = lines.map((prompt, k) =>
      planStep(`s${k + 1}`, `Line ${k + 1}`, { capability: 'text-to-speech', output_kind: 'audio', prompt, candidates: [SPEECH], selected: SPEECH.model_id }),
    );
    await insertAssistant(
      projectId,
      'plan-lines',
      'Here is a plan.',
      { summary: 'Four spoken lines', planner: 'agent', notes: [], inputs: [], steps },
      { kind: 'plan' },
    );
    const page = await workspace('Four voices');
    // Low enough that the plan's head is out of view by the third step.
    await page.setViewportSize({ width: 1280, height: 640 });
    await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('elevenlabs', 'el-e2e-key'));
    for (const step of [2, 3, 4]) await think({ say: '', action: { type: 'run_step', step } });
    await think({ say: 'Here are your lines.', action: { type: 'reply' }, fits: true });

    // The card asking for step n: whole inside the chat's viewport, its Approve & run the button a press there reaches.
    const goAhead = (n: number) =>
      page.evaluate((step) => {
        const card = [...document.querySelectorAll('.approval-card')].find((found) => found.textContent?.includes(`Step ${step} ·`));
        const button = card?.querySelector('.btn.primary');
        if (!card || !button) return 'not there';
        const [list, box, press] = [document.querySelector('.messages')!, card, button].map((element) => element.getBoundingClientRect());
        const reached = document.elementFromPoint(press!.x + press!.width / 2, press!.y + press!.height / 2)?.closest('.btn') === button;
        return box!.top >= list!.top && box!.bottom <= list!.bottom && reached
          ? 'in view'
          : JSON.stringify({ card: [box!.top, box!.bottom], list: [list!.top, list!.bottom], reached });
      }, n);
    await page.locator('.plan .run-plan').click();
    for (let n = 1; n <= lines.length; n++) {
      await expect.poll(() => goAhead(n), { timeout: 60_000, message: `the go-ahead for step ${n}` }).toBe('in view');
      await page
        .locator('.approval-card')
        .getByRole('button', { name: /^Approve & run/ })
        .click();
    }
    await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 90_000 }).toBe('Done · 4 steps');
    await page.close();
  });

  /** A project whose plan offers FLUX dev (2.5 cents an image) and Recraft V3, with no job yet. */
  async function posterPlan(name: string): Promise<string> {
    const projectId = (await server.call<{ id: string }>('create_project', { name })).id;
    const plan = {
      summary: 'A fox poster',
      planner: 'agent',
      notes: [],
      inputs: [],
      steps: [planStep('s1', 'Poster', { prompt: 'a fox poster', candidates: [FLUX, RECRAFT], selected: FLUX.model_id })],
    };
    await insertAssistant(projectId, `plan-${name}`, 'Here is a plan.', plan, { kind: 'plan' });
    return projectId;
  }

  describe('on Talvo credits', () => {
    beforeAll(async () => {
      await server.call('delete_provider_key', { provider: 'fal' });
    });

    test('the run button and the shelf say credits; the job head and the timeline keep dollars', { timeout: 120_000 }, async () => {
      await posterPlan('Credits poster');
      const page = await workspace('Credits poster');
      const run = page.locator('.plan .run-plan');
      await expect.poll(() => run.textContent(), { timeout: 30_000 }).toBe('Run plan · 3 credits');
      expect(await page.locator('.cards .price').allTextContents()).toEqual(['3 credits', '5 credits']);
      await shots(page, 'plan-credits-shelf');

      await think({ say: 'Here is your fox poster.', action: { type: 'reply' }, fits: true });
      await run.click();
      await page.locator('.job-head .job-cost').filter({ hasText: '$0.00 of ~$0.03' }).waitFor({ timeout: 30_000 });
      await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 90_000 }).toBe('Done · 1 step');
      expect(await jobCost(page)).toBe('$0.03 spent');
      const line = page.locator('.timeline .tnode.done .tnode-status').first();
      await expect.poll(() => line.textContent()).toMatch(/^Image · .+ · \$0\.03$/);
      expect(await page.locator('.timeline-head .muted').textContent()).toBe('1 artifact · $0.03');
      await shots(page, 'plan-credits-done');
      await page.close();
    });

    test('a stopped credits run is cancelled at the service and reads as a stop; the timeline says stopped', { timeout: 120_000 }, async () => {
      const projectId = await posterPlan('Stopped on credits');
      // The run stays queued at the service until it is stopped.
      await service.setState({ runQueued: 100_000 });
      try {
        const page = await workspace('Stopped on credits');
        const runs = (await service.requestsTo('managed/run')).length;
        const cancels = (await service.requestsTo('managed/cancel')).length;
        await page.locator('.plan .run-plan').click();
        await expect.poll(async () => (await service.requestsTo('managed/run')).length, { timeout: 30_000, interval: 100 }).toBe(runs + 1);
        await page.locator('.job-head').getByRole('button', { name: 'Stop' }).click();
        await expect
          .poll(async () => (await nodes(projectId)).map((row) => [row.status, row.error, row.cost_usd]), { timeout: 30_000, interval: 100 })
          .toEqual([['failed', 'The run was stopped.', null]]);
        expect((await service.requestsTo('managed/cancel')).length).toBe(cancels + 1);
        await expect.poll(() => page.locator('.job-head .job-text').textContent(), { timeout: 30_000 }).toBe('Stopped at step 1 of 1');
        await page.locator('.plan').getByText('The run was stopped.', { exact: true }).waitFor();
        await expect.poll(() => jobCost(page)).toBe('$0.00 spent');
        expect((await page.locator('.timeline .tnode-status').allTextContents()).map((text) => text.trim())).toEqual(['stopped']);
        await shots(page, 'plan-credits-stopped');
        await page.close();
      } finally {
        await service.setState({ runQueued: 1 });
      }
    });
  });
});
