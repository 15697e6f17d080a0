// A long session in the real WebKitGTK window: twenty sound results made, each shown with its
// length before it is played, and each played. Afterwards no animation of the page runs and the
// players hold at most one media pipeline between them, and the web process and the program that
// hosts the window both come back to rest (under half a percent of a core each).
// The web process's memory through the walk is measured and logged.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { hostProcessOf, memoryOf, restOf, webProcessOf, workspaceScript, type RestWindow, type WebProcess } from './windowWorkspace';

const PLANS = 4;
const PER_PLAN = 5;
const SOUNDS = PLANS * PER_PLAN;
const PLAYED = SOUNDS;

// Each process must rest under REST_PERCENT of a core over a whole window of REST_WINDOW_MS. On an
// idle machine both are there within a minute of the end of the walk; a machine busy with other
// work draws out the page's last frames and the players' teardown, so REST_WITHIN_MS only bounds a
// window that would never rest.
const REST_PERCENT = 0.5;
const REST_WINDOW_MS = 10_000;
const REST_WITHIN_MS = 180_000;

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-rest-'));

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

interface Report {
  error?: string;
  lengths?: string[];
  played?: number;
  animations?: string[];
  made?: number[];
}

test(
  `a window that made and played ${SOUNDS} sound results shows each one's length before play, keeps no pipeline after and comes to rest`,
  { timeout: 900_000 },
  async (context) => {
    context.skip(windowUnavailable, 'needs the test-seams build and a display');
    for (let plan = 1; plan <= PLANS; plan++) {
      const steps = Array.from({ length: PER_PLAN }, (_, k) => ({
        title: `Sound ${(plan - 1) * PER_PLAN + k + 1}`,
        capability: 'trim-audio',
        prompt: `keep 0:0${k % 3} to 0:0${(k % 3) + 2}`,
        inputs: ['A1'],
      }));
      await think('Here is the plan.', { type: 'propose_plan', summary: `Sound cuts ${plan}`, goal: ['made as asked'], steps });
      for (let k = 2; k <= PER_PLAN; k++) await think('', { type: 'run_step', step: k });
      // The first reply brings the goal check, the second passes it and ends the job.
      await think('Made.', { type: 'reply' });
      await think('Made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'as asked' }] });
    }
    const picked = join(scratch, 'tone.mp3');
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'tone.mp3'), picked);
    const answers = join(scratch, 'answers.jsonl');
    writeFileSync(answers, Array.from({ length: PLANS }, () => JSON.stringify([picked])).join('\n') + '\n');

    // The web process's memory through the walk, against when each result was made.
    const memory: Array<{ at: number; residentMb: number; threads: number; parts: ReturnType<typeof memoryOf> }> = [];
    let walking = true;
    let dataHome = '';
    const sampling = (async () => {
      while (walking) {
        try {
          if (dataHome === '') throw new Error('no window yet');
          const seen = webProcessOf(dataHome);
          memory.push({ at: Date.now(), residentMb: seen.residentMb, threads: seen.threads, parts: memoryOf(seen.pid) });
        } catch {
          // not started yet
        }
        await new Promise((done) => setTimeout(done, 1000));
      }
    })();
    let report: Report | undefined;
    let web: WebProcess | undefined;
    let rest: Array<Record<'web' | 'host', RestWindow>> = [];
    let restedAt = 0;
    const stored = await runInWindow({
      prepare: (dataDir) => {
        dataHome = dirname(dataDir);
        writeFileSync(join(dataDir, 'config.json'), fake.configJson);
      },
      env: { TALVO_TEST_DIALOG_ANSWERS: answers },
      ownKeyring: true,
      script: () =>
        workspaceScript(`
    for (let plan = 1; plan <= ${PLANS}; plan++) await runPlan('tone.mp3', 'cut the sound ' + plan, 'Sound cuts ' + plan);
    report.lengths = [];
    report.played = 0;
    for (let k = 1; k <= ${SOUNDS}; k++) {
      stage('looking at sound ' + k);
      const thumb = await until('sound ' + k, () => document.querySelector('button[aria-label="Show the result of Sound ' + k + '"]'));
      const card = thumb.closest('li.step');
      card.scrollIntoView({ block: 'center' });
      if (!card.classList.contains('open')) thumb.click();
      // Opened, the card grows: its player is brought into view as a person scrolls to it.
      (await until('the sound card of sound ' + k, () => card.querySelector('.audio-card'))).scrollIntoView({ block: 'center' });
      const length = await until('the length of sound ' + k, () => card.querySelector('.audio-card .audio-length'), 120);
      const sound = await until('the player of sound ' + k, () => card.querySelector('.audio-card audio'), 60);
      report.lengths.push(sound.readyState === 0 ? length.textContent : 'loaded before play');
      if (k > ${SOUNDS - PLAYED}) {
        sound.muted = true;
        // The first play only gives the player its source, which ends that call; it plays on.
        sound.play().catch(() => undefined);
        await until('sound ' + k + ' to play', () => sound.currentTime > 0.3, 60);
        sound.pause();
        report.played++;
      }
    }
    stage('at rest');
    // What still moves once nothing is asked of the page.
    report.animations = document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
      const target = a.effect && a.effect.target;
      return (a.animationName || a.constructor.name) + ' on ' + (target ? target.tagName + '.' + String(target.className.baseVal ?? target.className).trim().replace(/ +/g, '.') : '?');
    });
    report.made = (await cmd('list_nodes', { projectId })).filter((n) => n.kind === 'generation' && n.status === 'done').map((n) => Date.parse(n.created_at));`),
      pick: (names) => names.find((name) => name.endsWith('.txt')),
      seconds: 840,
      shot: 'window-rest',
      after: async (dataDir, found) => {
        report = JSON.parse(found.bytes.toString('utf8')) as Report;
        web = webProcessOf(dirname(dataDir));
        rest = await restOf({ web: web.pid, host: hostProcessOf(dirname(dataDir)) }, REST_PERCENT, REST_WINDOW_MS, REST_WITHIN_MS);
        restedAt = Date.now();
        web = webProcessOf(dirname(dataDir));
      },
    });
    walking = false;
    await sampling;
    const made = (report?.made ?? []).sort((a, b) => a - b);
    const memoryAt = (at: number) => {
      const sample = memory.filter((seen) => seen.at <= at).at(-1);
      return sample && { mb: sample.residentMb, ...sample.parts };
    };
    console.log(`resident MB as each result was made: ${JSON.stringify(made.map(memoryAt))}`);
    console.log(
      `peak ${Math.max(...memory.map((s) => s.residentMb))} MB; every sample: ${JSON.stringify(memory.map((s) => [s.residentMb, s.parts.cage, s.parts.heap, s.threads]))}`,
    );
    console.log(`the web process after ${SOUNDS} sound results: ${JSON.stringify(web)}`);
    console.log(`at rest ${Math.round((restedAt - Math.max(...(report?.made ?? [0]))) / 1000)} s after the last result was made: ${JSON.stringify(rest)}`);
    console.log(`the page at rest: ${JSON.stringify({ animations: report?.animations })}`);
    expect(stored, 'the window stored no report').toBeDefined();
    expect(report?.error).toBeUndefined();
    expect(report?.played).toBe(PLAYED);
    // Every sound showed its length while its player had loaded nothing.
    expect(report?.lengths).toHaveLength(SOUNDS);
    for (const length of report!.lengths!) expect(length).toMatch(/^0:0[1-3]$/);
    expect(report?.animations).toEqual([]);
    expect(web!.pipelines, JSON.stringify(web!.byName)).toBeLessThanOrEqual(1);
    expect(rest[0]!.web.percent, JSON.stringify(rest)).toBeLessThan(REST_PERCENT);
    expect(rest[0]!.host.percent, JSON.stringify(rest)).toBeLessThan(REST_PERCENT);
  },
);
