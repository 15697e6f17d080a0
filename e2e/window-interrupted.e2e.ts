// A run cut off with the page that ran it, in the real WebKitGTK window: the store keeps its node
// "running" (a run on the person's own key carries no resume record, so nothing finishes it), and
// every view of the window reads it as interrupted, none as running. Needs a build with the test
// seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { card, step } from './planSeeds';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

let fake: FakeService;

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
});

afterAll(async () => {
  await fake?.stop();
});

const POSTER = card('fal-ai/flux/dev', 'FLUX dev', 0.025);

/** The plan message and its node as a run on the own fal key leaves them when its page goes away. */
const PLAN = {
  id: 'plan-cut',
  role: 'assistant',
  content: 'Here is a plan.',
  created_at: new Date().toISOString(),
  plan_json: JSON.stringify({
    summary: 'A fox poster',
    planner: 'agent',
    notes: [],
    inputs: [],
    steps: [step('s1', 'Poster', { prompt: 'a fox poster', candidates: [POSTER], selected: POSTER.model_id })],
  }),
  meta_json: JSON.stringify({ kind: 'plan', job: { status: 'running', estimate_usd: 0.025, budget_usd: 0.03, spent_usd: 0 } }),
};
const NODE = nodeRecord({
  id: crypto.randomUUID(),
  project_id: '',
  kind: 'generation',
  title: 'Poster',
  provider: 'fal',
  model_id: POSTER.model_id,
  params_json: JSON.stringify({ prompt: 'a fox poster', step_id: 's1', capability: 'text-to-image' }),
  output_kind: 'image',
  status: 'running',
  created_at: new Date().toISOString().replace('Z', '000+00:00'),
});

interface Report {
  error?: string;
  job?: string;
  resume?: boolean;
  step?: string;
  row?: { className: string; status: string; title: string | null };
  running?: number;
  spinning?: number;
  retryFocus?: string;
}

test('a run cut off with its page reads interrupted in the window: job head, step card and timeline', { timeout: 300_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  let report: Report | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    ownKeyring: true,
    seconds: 240,
    shot: 'window-interrupted',
    pick: (names) => names.find((name) => name.endsWith('.txt')),
    after: (_, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as Report;
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  const report = {};
  try {
    if (!(await signedIn())) return;
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    const projectId = (await cmd('list_projects'))[0].id;
    if (!(await cmd('list_messages', { projectId })).some((message) => message.id === ${JSON.stringify(PLAN.id)})) {
      await cmd('insert_message', { message: { ...${JSON.stringify(PLAN)}, project_id: projectId } });
      await cmd('insert_node', { node: { ...${JSON.stringify(NODE)}, project_id: projectId } });
      // The page that ran it goes away, as it does when the program is killed.
      location.reload();
      return;
    }
    const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
    await until('the timeline row', () => document.querySelector('.timeline .tnode'));
    await until('the step card', () => text('.step-sub'));
    report.job = text('.job-head .job-text');
    report.resume = [...document.querySelectorAll('.job-head button')].some((button) => button.textContent.trim() === 'Resume');
    report.step = text('.step-sub');
    const row = document.querySelector('.timeline .tnode');
    const status = row.querySelector('.tnode-status');
    report.row = { className: row.className, status: status.textContent.trim(), title: status.getAttribute('title') };
    report.running = document.querySelectorAll('.tnode.running, .step.running').length;
    report.spinning = document.querySelectorAll('.plan .spin, .timeline .spin').length;
    // Retry takes its own button away as the job runs again: the focus goes to the job's head.
    const retry = [...document.querySelectorAll('.step button')].find((button) => button.textContent.trim() === 'Retry');
    retry.focus();
    retry.click();
    await until('the focus to leave Retry', () => document.activeElement !== retry);
    report.retryFocus = document.activeElement?.className ?? 'none';
  } catch (e) {
    report.error = String(e && e.message ? e.message + ' @ ' + e.stack : e);
  }
  await finish(report);
})();`,
  });
  expect(stored, 'the window stored no report').toBeDefined();
  expect(report).toEqual({
    job: 'Stopped at step 1 of 1',
    resume: true,
    step: 'This run was interrupted.',
    row: { className: 'tnode interrupted', status: 'interrupted', title: 'This run was interrupted.' },
    running: 0,
    spinning: 0,
    retryFocus: expect.stringMatching(/^job-head\b/),
  });
});
