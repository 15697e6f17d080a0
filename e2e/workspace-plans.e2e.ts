// Plans in the chat in Chromium against talvo --serve, with plans and nodes seeded through
// insert_message and insert_node and the fake service answering as the included agent, with
// Talvo credits and no fal key.
import { beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { signInByCode, storeQuery } from './harness';
import { card, insertImageResult, insertMessage, step } from './planSeeds';
import { openWorkspacePage, useServiceSession } from './session';
import { expectLook, stillShot } from './start-support';

const session = useServiceSession({ credits: { enabled: true, balance: 1250, daily_limit: 100, daily_left: 80, run_max: 200 } });

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
});

const WIDE = { width: 1280, height: 860 };
const NARROW = { width: 860, height: 860 };
const LOOKS = [
  ['light', 'wide', WIDE],
  ['light', '860', NARROW],
  ['dark', 'wide', WIDE],
  ['dark', '860', NARROW],
] as const;

/** A new project, which the workspace opens on its next load (the newest comes first). */
async function newProject(name: string): Promise<string> {
  return (await session.server.call<{ id: string }>('create_project', { name })).id;
}

let clock = 0;
const at = () => new Date(Date.UTC(2026, 0, 1, 12, 0, ++clock)).toISOString();

async function insertPlan(projectId: string, plan: Record<string, unknown>, meta: Record<string, unknown> = {}): Promise<string> {
  const id = `plan-${++clock}`;
  await insertMessage(session.server, {
    id,
    project_id: projectId,
    content: 'Here is a plan.',
    plan: { planner: 'agent', notes: [], inputs: [], ...plan },
    meta: { kind: 'plan', ...meta },
    created_at: at(),
  });
  return id;
}

const insertResult = (projectId: string, id: string, stepId: string, title: string) => insertImageResult(session.server, projectId, id, stepId, title, at());

const sql = (query: string) => storeQuery(session.server, query);
const storedMeta = (id: string) => JSON.parse(sql(`SELECT meta_json FROM messages WHERE id = '${id}'`) || '{}');

async function openWorkspace(scheme: 'light' | 'dark' = 'light', viewport: { width: number; height: number } = WIDE): Promise<Page> {
  const page = await openWorkspacePage(session, { scheme, viewport });
  await page.locator('.plan').first().waitFor();
  return page;
}

const twoSteps = () => ({
  summary: 'A fox poster and its caption',
  steps: [step('s1', 'Poster'), step('s2', 'Caption', { candidates: [card('fal-ai/any-llm', 'Any LLM', null)] })],
});

test('a plan before its job: run button, tooltip and foot notes in Talvo credits; saved as a template', async () => {
  const projectId = await newProject('Fox poster');
  await insertPlan(projectId, twoSteps());
  for (const [scheme, size, viewport] of LOOKS) {
    const page = await openWorkspace(scheme, viewport);
    const run = page.locator('.plan .run-plan');
    await expect.poll(() => run.textContent()).toBe('Run plan · 4 credits');
    expect(await run.getAttribute('title')).toBe(
      'Approves this plan at about 4 Talvo credits; its steps then run without asking, up to a fifth more. Past that, or for a step with no price, it asks.',
    );
    expect(await page.locator('.plan-foot-notes').textContent()).toContain('Price not listed for “Caption”');
    expect(await page.locator('.plan .credits-note').textContent()).toBe('Uses about 4 of your 1250 Talvo credits. Nothing is charged to a card.');
    await stillShot(page, `plan-before-job-${scheme}-${size}`);
    await page.close();
  }

  const page = await openWorkspace();
  await page.getByRole('button', { name: 'Save as template' }).click();
  await page.getByRole('textbox', { name: 'Template name' }).fill('Fox set');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByText('Saved as a template').waitFor();
  await page.locator('.composer-box').getByRole('button', { name: 'Templates' }).click();
  const mine = page.locator('.template-card', { hasText: 'Fox set' });
  await mine.waitFor();
  expect(await mine.locator('.template-steps').textContent()).toBe('2 steps · yours');
  await page.close();
});

test('a job marked running with no live turn reads as stopped and offers Resume', async () => {
  const projectId = await newProject('Left running');
  await insertPlan(projectId, twoSteps(), { job: { status: 'running', estimate_usd: 0.04, budget_usd: 0.1, spent_usd: 0 } });
  const page = await openWorkspace();
  await expect.poll(() => page.locator('.job-head').textContent()).toContain('Stopped at');
  await page.locator('.job-head').getByRole('button', { name: 'Resume' }).waitFor();
  await page.close();
});

test('Run plan starts a job: the stored plan message gains it while the job runs', async () => {
  const projectId = await newProject('Run it');
  const planId = await insertPlan(projectId, twoSteps());
  const page = await openWorkspace();
  // The job's first step waits on the agent and the credits service, so it is seen running.
  for (const command of ['brain_complete', 'credits_call']) await page.route(`**/ipc/${command}`, () => undefined);
  await page.locator('.plan .run-plan').click();
  await expect.poll(() => storedMeta(planId).job?.status).toBe('running');
  expect(storedMeta(planId).job).toMatchObject({ estimate_usd: 0.04 });
  await page.locator('.job-head.running').waitFor();
  for (const [scheme, size, viewport] of LOOKS) {
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: scheme });
    await stillShot(page, `plan-running-job-${scheme}-${size}`);
  }
  await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
  await page.waitForFunction(() => !document.querySelector('.live'));
  await page.close();
});

test('choosing a version, undoing and restoring change the stored current map; revert moves the head', async () => {
  const projectId = await newProject('Versions');
  await insertResult(projectId, 'v1', 's1', 'Poster, first try');
  await insertResult(projectId, 'v2', 's1', 'Poster, second try');
  const planId = await insertPlan(projectId, twoSteps());
  const page = await openWorkspace();
  await page.getByRole('button', { name: 'Show the result of Poster' }).click();
  await page.getByRole('button', { name: 'Use version 1' }).click();
  await expect.poll(() => storedMeta(planId).current).toEqual({ s1: 'v1' });
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect.poll(() => storedMeta(planId).current).toEqual({ s1: '' });
  await page.getByRole('button', { name: 'Restore version 2' }).click();
  await expect.poll(() => storedMeta(planId).current).toEqual({ s1: 'v2' });

  await page.getByRole('button', { name: 'Change the model for Poster' }).click();
  await page.getByRole('list', { name: 'Models for Poster' }).waitFor();
  await page.locator('.timeline .tgroup-toggle').click();
  await page.locator('.timeline .tgroup-list').waitFor();
  for (const [scheme, size, viewport] of LOOKS) {
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: scheme });
    await stillShot(page, `plan-step-shelf-and-timeline-${scheme}-${size}`);
  }

  await page.setViewportSize(WIDE);
  await page.getByRole('button', { name: 'Revert to Poster, first try' }).click();
  await expect.poll(() => sql(`SELECT head_node_id FROM projects WHERE id = '${projectId}'`)).toBe('v1');
  await page.close();
});

test('the settings panel of a model on the shelf', async () => {
  const projectId = await newProject('Settings');
  await insertPlan(projectId, twoSteps());
  const page = await openWorkspace();
  // A step not yet run shows its shelf from the start.
  await page.getByRole('list', { name: 'Models for Poster' }).waitFor();
  await page.getByRole('button', { name: 'Review settings for FLUX dev' }).click();
  const panel = page.getByRole('region', { name: 'Settings for FLUX dev' });
  await panel.waitFor();
  // Whatever the model's schema gives, the panel settles: its loading line goes.
  await page.waitForFunction(() => !document.querySelector('.params .params-loading'));
  for (const [scheme, size, viewport] of LOOKS) {
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: scheme });
    await panel.scrollIntoViewIfNeeded();
    await expectLook(page, '.params', scheme);
    await stillShot(page, `step-settings-${scheme}-${size}`);
  }
  await page.close();
});

test('a film plan shows its storyboard by scene', async () => {
  const projectId = await newProject('Fox film');
  await insertPlan(projectId, {
    summary: 'A two-scene fox film',
    scenes: [
      { title: 'Dawn', seconds: 5, narration: 'The fox wakes.' },
      { title: 'Hunt', seconds: 6, narration: 'It follows a scent through the snow.' },
    ],
    steps: [
      step('f1', 'Dawn keyframe', { scene: 1 }),
      step('f2', 'Dawn clip', { scene: 1, capability: 'image-to-video', capability_label: 'Image to video', output_kind: 'video', inputs: ['S1'] }),
      step('f3', 'Hunt keyframe', { scene: 2 }),
      step('f4', 'Hunt clip', { scene: 2, capability: 'image-to-video', capability_label: 'Image to video', output_kind: 'video', inputs: ['S3'] }),
    ],
  });
  for (const [scheme, size, viewport] of LOOKS) {
    const page = await openWorkspace(scheme, viewport);
    await page.locator('.plan .steps.storyboard').waitFor();
    expect(await page.locator('.plan').textContent()).toContain('“The fox wakes.”');
    await stillShot(page, `plan-film-storyboard-${scheme}-${size}`);
    await page.close();
  }
});

test("a template missing its required file shows the check's sentence and starts nothing", async () => {
  const projectId = await newProject('Ready-made');
  await insertPlan(projectId, twoSteps());
  const count = () => Number(sql(`SELECT count(*) FROM messages WHERE project_id = '${projectId}'`));
  const before = count();
  await session.service.clearRequests();
  for (const [scheme, size, viewport] of LOOKS) {
    const page = await openWorkspace(scheme, viewport);
    await page.locator('.composer-box').getByRole('button', { name: 'Templates' }).click();
    const dialog = page.getByRole('dialog', { name: 'Templates' });
    await dialog.locator('.template-card').first().waitFor();
    await stillShot(page, `templates-list-${scheme}-${size}`);
    await dialog.getByRole('button', { name: /^Product shot to ad/ }).click();
    await dialog.getByPlaceholder('NOVA perfume').fill('NOVA');
    await dialog.getByRole('button', { name: 'Make the plan' }).click();
    expect(await dialog.locator('.small.issue').textContent()).toBe('Pick product photo for this template.');
    await stillShot(page, `templates-form-${scheme}-${size}`);
    // Escape steps back from the form to the list, then closes.
    await page.keyboard.press('Escape');
    await dialog.locator('.templates-list').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  }
  expect(count()).toBe(before);
  // No turn started: the agent was never asked to think.
  expect((await session.service.requestsTo('brain')).filter((request) => request.method === 'POST')).toEqual([]);
});
