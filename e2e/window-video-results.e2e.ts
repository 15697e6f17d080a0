// Many video results in one real WebKitGTK window, used as a person uses it: a plan of many
// on-device cuts run to the end, then every result played and saved through the real save
// dialog, the second save answered at its overwrite question, under a window manager. The page
// must still answer and reach the service afterwards, and the web process must not have piled
// up media pipelines: its threads and resident memory stay under bounds.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { webProcessOf, workspaceScript, type WebProcess } from './windowWorkspace';

const run = promisify(execFile);
const CUTS = 12;
const PLAN_CUTS = 6;

// Measured after this walk on a loaded machine (load 18 on 8 cores): before media elements were
// read one at a time and players gave their pipelines back, the web process held 235 to 368
// threads and 800 to 980 MB while the results were played (12 pipelines and more); after it,
// 21 to 23 threads and 567 to 578 MB (no pipeline, or the one on screen).
const MAX_PIPELINES = 3;
const MAX_THREADS = 60;
const MAX_RESIDENT_MB = 800;

let fake: FakeService;
let windowManager: ChildProcess | undefined;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-videos-'));

/** Polls a condition of the display (not the clock): answers its value once it holds. */
async function whenShown<T>(what: string, look: () => Promise<T | undefined>, stop: () => boolean, seconds = 120): Promise<T | undefined> {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const found = await look();
    if (found !== undefined || stop()) return found;
    if (Date.now() > deadline) throw new Error(`waited in vain for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The ids of the program's visible windows (dialogs included). */
async function visibleWindows(): Promise<string[]> {
  const found = await run('xdotool', ['search', '--onlyvisible', '--class', 'talvo']).catch(() => ({ stdout: '' }));
  return found.stdout.split('\n').filter((id) => id !== '');
}

async function windowNamed(name: string): Promise<string | undefined> {
  const found = await run('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).catch(() => ({ stdout: '' }));
  return found.stdout.split('\n').find((id) => id !== '');
}

async function press(window: string, key: string): Promise<void> {
  await run('xdotool', ['windowactivate', '--sync', window]);
  await run('xdotool', ['key', '--clearmodifiers', key]);
}

/**
 * Answers the save dialogs as a person does, until `stop`: Enter on the offered name; when GTK
 * asks whether to replace the file, Cancel (Escape) and then the dialog closed (Escape).
 * Answers what each dialog ended as.
 */
async function answerSaveDialogs(stop: () => boolean): Promise<string[]> {
  const outcomes: string[] = [];
  for (;;) {
    const chooser = await whenShown('a save dialog', () => windowNamed('Save File'), stop, Infinity);
    if (chooser === undefined) return outcomes;
    const gone = () =>
      whenShown(
        'the dialog to close',
        async () => ((await visibleWindows()).includes(chooser) ? undefined : true),
        () => false,
      );
    const before = await visibleWindows();
    await press(chooser, 'Return');
    const next = await whenShown(
      'the dialog to close or ask',
      async () => {
        const windows = await visibleWindows();
        if (!windows.includes(chooser)) return 'saved';
        return windows.find((id) => !before.includes(id));
      },
      () => false,
    );
    if (next === 'saved') {
      outcomes.push('saved');
      continue;
    }
    await press(next!, 'Escape');
    await whenShown(
      'the question to close',
      async () => ((await visibleWindows()).includes(next!) ? undefined : true),
      () => false,
    );
    await press(chooser, 'Escape');
    await gone();
    outcomes.push('kept');
  }
}

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
  if (windowUnavailable) return;
  // The save dialog and its question are real GTK windows: a window manager gives them focus.
  windowManager = spawn('openbox', [], { stdio: 'ignore' });
  await whenShown(
    'the window manager',
    async () => {
      const check = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
      return check.stdout.includes('window id') ? true : undefined;
    },
    () => windowManager!.exitCode !== null,
  );
});

afterAll(async () => {
  if (windowManager && windowManager.exitCode === null) {
    const gone = new Promise((r) => windowManager!.once('exit', r));
    windowManager.kill('SIGTERM');
    await gone;
  }
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

test(`${CUTS} video results played and saved in one window leave it answering and its media pipelines bounded`, { timeout: 900_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  // A plan holds at most eight steps: the cuts come as plans of six, one after the other.
  for (let plan = 0; plan < CUTS / PLAN_CUTS; plan++) {
    const steps = Array.from({ length: PLAN_CUTS }, (_, k) => ({
      title: `Cut ${plan * PLAN_CUTS + k + 1}`,
      capability: 'trim-video',
      prompt: `keep 0:0${k} to 0:0${k + 2} exactly`,
      inputs: ['A1'],
    }));
    await think('I will make the cuts.', { type: 'propose_plan', summary: `Cuts, part ${plan + 1}`, goal: ['two-second cuts'], steps });
    for (let k = 2; k <= PLAN_CUTS; k++) await think('', { type: 'run_step', step: k });
    // The first reply brings the goal check, the second passes it and ends the job.
    await think('The cuts are made.', { type: 'reply' });
    await think('The cuts are made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'cuts of 2.0 s' }] });
  }
  await think('Glad they help.', { type: 'reply' });

  const picked = join(scratch, 'ten.mp4');
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'ten.mp4'), picked);
  // The open dialogs are scripted; every save dialog opens for real.
  const answers = join(scratch, 'answers.jsonl');
  const opens = Array.from({ length: CUTS / PLAN_CUTS }, () => JSON.stringify([picked]));
  writeFileSync(answers, [...opens, ...Array.from({ length: 2 * CUTS }, () => '"show"')].join('\n') + '\n');
  let dialogsDone = false;
  const dialogs = answerSaveDialogs(() => dialogsDone);
  let report: { error?: string; played?: number; saves?: number; stills?: number; timelinePlayers?: number } | undefined;
  let web: WebProcess | undefined;
  let savedFiles: string[] = [];
  const stored = await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    env: { TALVO_TEST_DIALOG_ANSWERS: answers },
    ownKeyring: true,
    script: () =>
      workspaceScript(`
    // A modal dialog takes the focus from the page and gives it back when it closes.
    const focusEvent = (name) => new Promise((r) => window.addEventListener(name, r, { once: true }));
    report.played = 0;
    report.saves = 0;
    for (let plan = 1; plan <= ${CUTS / PLAN_CUTS}; plan++) await runPlan('ten.mp4', 'cut it in pieces', 'Cuts, part ' + plan);
    for (let k = 1; k <= ${CUTS}; k++) {
      stage('playing and saving cut ' + k);
      const thumb = await until('cut ' + k, () => document.querySelector('button[aria-label="Show the result of Cut ' + k + '"]'));
      const card = thumb.closest('li.step');
      card.scrollIntoView({ block: 'center' });
      if (!card.classList.contains('open')) thumb.click();
      const video = await until('the video of cut ' + k, () => { const v = card.querySelector('video.viewer-media'); return started(v); });
      video.muted = true;
      await startPlaying(video, 120, 'start of cut ' + k);
      // Played through its end and round again, as a result left playing does.
      let furthest = 0;
      await until('cut ' + k + ' to start over', () => {
        furthest = Math.max(furthest, video.currentTime);
        return furthest > 1 && video.currentTime > 0.2 && video.currentTime < furthest - 0.5;
      }, 120);
      video.pause();
      report.played++;
      for (let save = 0; save < 2; save++) {
        const away = focusEvent('blur');
        const back = away.then(() => focusEvent('focus'));
        [...card.querySelectorAll('button')].find((b) => b.textContent.includes('Save as')).click();
        await back;
        report.saves++;
      }
    }
    // Every video in the timeline shows its still frame, a picture and not a player.
    report.stills = await until('the stills in the timeline', () => {
      const rows = [...document.querySelectorAll('.timeline .tnode')];
      return rows.length > 0 && rows.every((row) => row.querySelector('img.thumb-sq[src^="blob:"]')) ? rows.length : null;
    }, 120);
    report.timelinePlayers = document.querySelectorAll('.timeline video').length;
    stage('a last message');
    await send('thanks');
    await until('the answer to the last message', () => [...document.querySelectorAll('.msg')].find((m) => m.textContent.includes('Glad they help.')), 120);`),
    pick: (files) => files.find((file) => file.endsWith('.txt')),
    seconds: 840,
    shot: 'window-video-results',
    after: (dataDir, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as typeof report;
      web = webProcessOf(dirname(dataDir));
      // The save dialog offers the home folder.
      savedFiles = readdirSync(dirname(dirname(dataDir))).filter((name) => name.endsWith('.mp4'));
    },
  });
  dialogsDone = true;
  const outcomes = await dialogs;
  console.log(`the web process after ${CUTS} video results: ${JSON.stringify(web)}`);
  expect(stored, 'the window stored no report').toBeDefined();
  expect(report?.error).toBeUndefined();
  expect(report).toMatchObject({ played: CUTS, saves: 2 * CUTS, timelinePlayers: 0 });
  expect(report?.stills).toBeGreaterThanOrEqual(CUTS);
  expect(outcomes).toEqual(Array.from({ length: 2 * CUTS }, (_, k) => (k % 2 === 0 ? 'saved' : 'kept')));
  expect(savedFiles).toHaveLength(CUTS);
  // The last message reached the service.
  const prompts = (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
  expect(prompts.at(-1)).toContain('thanks');
  // At most the players on screen and one reading keep a pipeline.
  expect(web!.pipelines, JSON.stringify(web!.byName)).toBeLessThanOrEqual(MAX_PIPELINES);
  expect(web!.threads, JSON.stringify(web!.byName)).toBeLessThan(MAX_THREADS);
  expect(web!.residentMb).toBeLessThan(MAX_RESIDENT_MB);
});
