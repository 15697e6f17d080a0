// What the page holds per video result in the real WebKitGTK window (Xvfb, openbox, the fake
// service): the same walk as chromium.bench.ts here, driven by the window's test script. After
// each result is made and again after it is played, the page stores its holdings as a file; the
// bench reads the web process's resident memory (and the kinds of mapping it lies in: the C
// allocator's heaps, other anonymous memory, files) as that file appears. The web process is also sampled every second through the walk, so
// its drops show. WebKit offers the page no forced collection: the figures include garbage not yet
// collected. Not a test: it prints figures. See README.md here.
// Run: TALVO_SEAMS_BIN=build-tests/talvo scripts/with-test-session npx vitest run --config bench/vitest.config.ts bench/result_memory/window.bench.ts
// (RESULTS=N, default 21; WINDOW_ENV="NAME=value ..." adds environment, e.g. MALLOC_ARENA_MAX=2.)
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { test } from 'vitest';
import { startFakeService } from '../../e2e/fake-service';
import { ROOT } from '../../e2e/harness';
import { filesUnder, runInWindow, windowUnavailable } from '../../e2e/scriptedWindow';
import { webProcessOf, workspaceScript } from '../../e2e/windowWorkspace';
import { PAGE_HOLDINGS } from './pageHoldings';
import { memoryKinds } from './processMemory';
import { printSamples, type PageCounts, type Sample } from './samples';

const run = promisify(execFile);
const RESULTS = Number(process.env.RESULTS ?? 21);
/** How long the page rests after each reading, so the process is read while the page is quiet. */
const QUIET_MS = 1500;
/** More environment for the program and its web process, "NAME=value NAME=value" (e.g. MALLOC_ARENA_MAX=2). */
const WINDOW_ENV = Object.fromEntries(
  (process.env.WINDOW_ENV ?? '')
    .split(/\s+/)
    .filter((pair) => pair.includes('='))
    .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]),
);

test(`the page's holdings over ${RESULTS} video results in the window`, { timeout: 3_600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build (TALVO_SEAMS_BIN) and a display');
  const service = await startFakeService();
  await service.setState({ credits: { enabled: false } });
  const scratch = mkdtempSync(join(tmpdir(), 'talvo-result-memory-'));
  const windowManager: ChildProcess = spawn('openbox', [], { stdio: 'ignore' });
  try {
    for (;;) {
      const check = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
      if (check.stdout.includes('window id') || windowManager.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
      service.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action, ...extra }), label: 'Fake agent', remaining: 50 } });
    for (let k = 1; k <= RESULTS; k++) {
      await think('I will cut it.', {
        type: 'propose_plan',
        summary: `Cut number ${k} of the clip`,
        goal: ['a two-second cut'],
        steps: [{ title: `Cut ${k}`, capability: 'trim-video', prompt: `keep 0:0${k % 7} to 0:0${(k % 7) + 2} exactly`, inputs: ['A1'] }],
      });
      await think(`Cut ${k} is made.`, { type: 'reply' });
      await think(`Cut ${k} is made.`, { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'a cut of 2.0 s' }] });
    }
    const picked = join(scratch, 'ten.mp4');
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'ten.mp4'), picked);
    const answers = join(scratch, 'answers.jsonl');
    writeFileSync(answers, Array.from({ length: RESULTS }, () => JSON.stringify([picked])).join('\n') + '\n');

    const samples: Sample[] = [];
    const timeline: Array<{ at: number; mb: number; arenas: number; anon: number }> = [];
    const seen = new Set<string>();
    let dataHome = '';
    let walking = true;
    const started = Date.now();
    // Reads the web process as each holdings file appears, and once a second besides.
    const sampling = (async () => {
      let lastTick = 0;
      while (walking) {
        if (dataHome !== '') {
          try {
            for (const file of filesUnder(join(dataHome, 'app.talvo.desktop', 'artifacts'))) {
              if (!file.endsWith('.json') || seen.has(file)) continue;
              seen.add(file);
              const mark = JSON.parse(readFileSync(file, 'utf8')) as { result: number; phase: string; page: PageCounts };
              const web = webProcessOf(dataHome);
              samples.push({ result: mark.result, phase: mark.phase, residentMb: web.residentMb, parts: memoryKinds(web.pid), page: mark.page });
            }
            if (Date.now() - lastTick >= 1000) {
              lastTick = Date.now();
              const web = webProcessOf(dataHome);
              const parts = memoryKinds(web.pid);
              timeline.push({ at: Math.round((Date.now() - started) / 1000), mb: web.residentMb, arenas: parts.arenas, anon: parts.anon });
            }
          } catch {
            // no web process yet
          }
        }
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
    let report: { error?: string } | undefined;
    await runInWindow({
      prepare: (dataDir) => {
        dataHome = dirname(dataDir);
        writeFileSync(join(dataDir, 'config.json'), service.configJson);
      },
      env: { TALVO_TEST_DIALOG_ANSWERS: answers, ...WINDOW_ENV },
      ownKeyring: true,
      script: () =>
        workspaceScript(`
    ${PAGE_HOLDINGS}
    const mark = async (result, phase) => {
      const body = JSON.stringify({ result, phase, page: window.__holdings.counts() });
      await fetch(location.origin + '/__talvo_ipc__/store_artifact', {
        method: 'POST',
        headers: { 'content-type': 'application/octet-stream', 'x-talvo-ext': 'json', 'x-talvo-content-type': 'application/json' },
        body: new TextEncoder().encode(body),
      });
      await new Promise((r) => setTimeout(r, ${QUIET_MS}));
    };
    await mark(0, 'start');
    for (let k = 1; k <= ${RESULTS}; k++) {
      await runPlan('ten.mp4', 'cut piece ' + k, 'Cut number ' + k + ' of the clip');
      // Waits on the store: the chat may have scrolled its last rows out of the document.
      while (!(await cmd('list_messages', { projectId })).some((m) => m.content.includes('Cut ' + k + ' is made.'))) await new Promise((r) => setTimeout(r, 250));
      await mark(k, 'made');
      stage('playing cut ' + k);
      await window.__holdings.play('Cut ' + k);
      await mark(k, 'played');
    }
    // The editor's worker stops after a while without a job: what it held shows in the difference.
    stage('waiting for the editor to stop');
    await until('the editor to stop', () => window.__holdings.counts().workers === 0, 300);
    await mark(${RESULTS}, 'editor stopped');
    // The page cannot ask WebKit for a collection: garbage made on purpose brings full ones.
    stage('making garbage');
    await window.__holdings.churn();
    await mark(${RESULTS}, 'after garbage');`),
      pick: (files) => files.find((file) => file.endsWith('.txt')),
      seconds: 3000,
      shot: 'result-memory-window',
      after: async (dataDir, found) => {
        report = JSON.parse(found.bytes.toString('utf8')) as typeof report;
        // What the C allocator holds free but has not given back: its statistics (printed by the web
        // process on its standard error), then malloc_trim, through the debugger.
        const web = webProcessOf(dirname(dataDir));
        const last = samples.at(-1);
        const trim = await run('gdb', ['-p', String(web.pid), '-batch', '-ex', 'call (void)malloc_stats()', '-ex', 'call (int)malloc_trim(0)']).catch(
          (e: Error) => ({ stdout: e.message }),
        );
        console.log(
          `malloc_trim through gdb: ${trim.stdout
            .split('\n')
            .filter((line) => line.startsWith('$'))
            .join(' ')}`,
        );
        const trimmed = webProcessOf(dirname(dataDir));
        if (last) samples.push({ ...last, phase: 'malloc_trim', residentMb: trimmed.residentMb, parts: memoryKinds(trimmed.pid) });
      },
    });
    walking = false;
    await sampling;
    if (report?.error) console.log(`the walk stopped: ${report.error}`);
    console.log(
      `\nwindow, ${RESULTS} video results${process.env.WINDOW_ENV ? ` with ${process.env.WINDOW_ENV}` : ''} (load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`,
    );
    printSamples(samples, 'web process RSS');
    const peak = Math.max(...timeline.map((t) => t.mb));
    console.log(`\nweb process every second [s, RSS MB, arenas MB, other anonymous MB], peak ${peak} MB:`);
    console.log(JSON.stringify(timeline.map((t) => [t.at, t.mb, t.arenas, t.anon])));
  } finally {
    if (windowManager.exitCode === null) {
      const gone = new Promise((r) => windowManager.once('exit', r));
      windowManager.kill('SIGTERM');
      await gone;
    }
    await service.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
