// Other kinds of results in the real WebKitGTK window, used as a person uses them: sound results
// played one after another, and a long video result played through its end. The page must still
// answer afterwards and the web process must not keep a media pipeline per result played.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { webProcessOf, workspaceScript, type WebProcess } from './windowWorkspace';

const SOUNDS = 6;

// Measured after the walk below on a loaded machine (load 18 on 8 cores): 15 threads and 492 MB,
// the players out of view having given their pipelines back (a played one keeps about seven
// threads until then).
const MAX_PIPELINES = 3;
const MAX_THREADS = 60;
const MAX_RESIDENT_MB = 800;

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-kinds-'));

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

/** Queues the agent's answers for one plan run to its end: proposed, each step run, goal checked. */
async function planRunToItsEnd(summary: string, steps: Array<{ title: string; capability: string; prompt: string }>): Promise<void> {
  await think('Here is the plan.', { type: 'propose_plan', summary, goal: ['made as asked'], steps: steps.map((step) => ({ ...step, inputs: ['A1'] })) });
  for (let k = 2; k <= steps.length; k++) await think('', { type: 'run_step', step: k });
  // The first reply brings the goal check, the second passes it and ends the job.
  await think('Made.', { type: 'reply' });
  await think('Made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'as asked' }] });
}

test('sound results and a long video played in one window leave it answering and give their pipelines back', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  await planRunToItsEnd(
    'Sound cuts',
    Array.from({ length: SOUNDS }, (_, k) => ({ title: `Sound ${k + 1}`, capability: 'trim-audio', prompt: `keep 0:0${k % 3} to 0:0${(k % 3) + 2}` })),
  );
  await planRunToItsEnd('A long cut', [{ title: 'Long cut', capability: 'trim-video', prompt: 'keep 0:02 to 0:14' }]);
  await think('Glad they help.', { type: 'reply' });
  const files = ['tone.mp3', 'long.mp4'].map((name) => {
    const picked = join(scratch, name);
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', name), picked);
    return picked;
  });
  const answers = join(scratch, 'answers.jsonl');
  writeFileSync(answers, files.map((file) => JSON.stringify([file])).join('\n') + '\n');

  let report: { error?: string; heard?: number; longPlayed?: number } | undefined;
  let web: WebProcess | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    env: { TALVO_TEST_DIALOG_ANSWERS: answers },
    ownKeyring: true,
    script: () =>
      workspaceScript(`
    await runPlan('tone.mp3', 'cut the sound', 'Sound cuts');
    await runPlan('long.mp4', 'a long cut', 'A long cut');
    report.heard = 0;
    for (let k = 1; k <= ${SOUNDS}; k++) {
      stage('playing sound ' + k);
      const sound = await resultOf('Sound ' + k, '.audio-card audio');
      await sound.play();
      await until('sound ' + k + ' to play', () => sound.currentTime > 0.3, 60);
      sound.pause();
      report.heard++;
    }
    stage('playing the long cut through');
    const long = await resultOf('Long cut', 'video.viewer-media');
    const ended = new Promise((r) => long.addEventListener('ended', r, { once: true }));
    await long.play();
    await ended;
    report.longPlayed = long.duration;
    long.pause();
    stage('a last message');
    await send('thanks');
    await until('the answer to the last message', () => [...document.querySelectorAll('.msg')].find((m) => m.textContent.includes('Glad they help.')), 120);`),
    pick: (names) => names.find((name) => name.endsWith('.txt')),
    seconds: 540,
    shot: 'window-result-kinds',
    after: (dataDir, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as typeof report;
      web = webProcessOf(dirname(dataDir));
    },
  });
  console.log(`the web process after the walk: ${JSON.stringify(web)}`);
  expect(stored, 'the window stored no report').toBeDefined();
  expect(report?.error).toBeUndefined();
  expect(report?.heard).toBe(SOUNDS);
  expect(report?.longPlayed).toBeCloseTo(12, 0);
  const prompts = (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
  expect(prompts.at(-1)).toContain('thanks');
  // At most the players on screen and one reading keep a pipeline.
  expect(web!.pipelines, JSON.stringify(web!.byName)).toBeLessThanOrEqual(MAX_PIPELINES);
  expect(web!.threads, JSON.stringify(web!.byName)).toBeLessThan(MAX_THREADS);
  expect(web!.residentMb).toBeLessThan(MAX_RESIDENT_MB);
});
