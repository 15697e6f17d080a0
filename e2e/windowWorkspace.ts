// The workspace in the real window of a test-seams build, driven by a page script as a person
// uses it: signed in on the fake service, files attached through the scripted open dialog, plans
// run to the end. Also reads what the window's web process holds.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { PAGE_HELPERS } from './scriptedWindow';

export interface WebProcess {
  pid: number;
  threads: number;
  residentMb: number;
  /**
   * Live media pipelines: each has one streaming thread of its source element, which GStreamer
   * names after the element and its pad ("source:src"), cut to the 15 characters a thread's name
   * holds ("webkitwebsrc12:"). A player reading the media server has the source "source", one
   * reading a blob "webkitwebsrc<n>", a sound decoded for the page "appsrc<n>".
   */
  pipelines: number;
  /** The names of those source threads, as they are. */
  sources: string[];
  /** Threads by name, numbers left out: "multiqueue", "qtdemux", "source:src"... */
  byName: Record<string, number>;
}

/** A thread's name as GStreamer gives the streaming thread of a pipeline's source element. */
const SOURCE_THREAD = /^(source|webkitwebsrc\d*|appsrc\d*)(:|$)/;

/** Threads and resident memory of the web process of the window whose data home is `dataHome`. */
export function webProcessOf(dataHome: string): WebProcess {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const byName: Record<string, number> = {};
      const sources: string[] = [];
      for (const task of readdirSync(`/proc/${entry}/task`)) {
        let thread: string;
        try {
          thread = readFileSync(`/proc/${entry}/task/${task}/comm`, 'utf8').trim();
        } catch {
          // a thread that ended while the list was read (a player giving back its pipeline)
          continue;
        }
        if (SOURCE_THREAD.test(thread)) sources.push(thread);
        const name = thread.replace(/\d+(:\w*)?$/, '');
        byName[name] = (byName[name] ?? 0) + 1;
      }
      return {
        pid: Number(entry),
        threads: Number(/^Threads:\s+(\d+)/m.exec(status)![1]),
        residentMb: Math.round(Number(/^VmRSS:\s+(\d+)/m.exec(status)![1]) / 1024),
        pipelines: sources.length,
        sources,
        byName,
      };
    } catch {
      // a process that ended while it was read
    }
  }
  throw new Error('no web process of this window');
}

/** The pid of the program (the window's host) whose data home is `dataHome`. */
export function hostProcessOf(dataHome: string): number {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'talvo') continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`)) return Number(entry);
    } catch {
      // a process that ended while it was read
    }
  }
  throw new Error('no program of this window');
}

/**
 * The page script: signs a fresh user in (through the app's own commands, then a reload), waits
 * for the first project, runs `body` and stores `report` as the run's text file. In scope for
 * the body: `cmd`, `until`, `click`, `stage`, `send`, `report`, `resultOf(title, selector)` (a
 * result's player, started), and `runPlan(file, request, summary)`, which attaches `file` with
 * the open dialog, sends `request`, runs the plan whose summary is `summary` and waits for its
 * job to finish.
 */
export function workspaceScript(body: string): string {
  return `(async () => {
${PAGE_HELPERS}
  // Where the script is, on screen, so the kept screenshot shows where a run stopped.
  const stage = (text) => {
    let line = document.getElementById('test-stage');
    if (!line) {
      line = document.createElement('div');
      line.id = 'test-stage';
      line.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99;background:#000;color:#fff;font:12px monospace;padding:2px 6px;pointer-events:none';
      document.documentElement.appendChild(line);
    }
    if (line.textContent !== text) console.log('stage: ' + text);
    line.textContent = text;
  };
  const report = {};
  try {
    if (!(await signedIn({ local_tools: 'allowed' }))) return;
    stage('waiting for the first project');
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    const projectId = (await cmd('list_projects'))[0].id;
    const send = async (text) => {
      const box = document.querySelector('.composer-box textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await click('.composer-box button[aria-label="Send"]');
    };
    // Waits on the store, not the screen: a job is over when its plan message says so. The
    // deadline only ends a run that would hang, so that it still reports where it stopped.
    const jobDone = async (summary) => {
      const deadline = Date.now() + 600_000;
      for (;;) {
        const failed = document.querySelector('.timeline .tnode.failed');
        if (failed) throw new Error('a step failed: ' + failed.textContent);
        const plan = (await cmd('list_messages', { projectId })).find((m) => m.plan_json && JSON.parse(m.plan_json).summary === summary);
        const status = plan ? JSON.parse(plan.meta_json || '{}').job?.status : undefined;
        stage(summary + ': ' + (status ?? 'waiting') + ', results: ' + document.querySelectorAll('.timeline .tnode.done').length);
        // Done in the store, then on the page: what the script does next does not race the
        // page's own drawing of the job's end.
        if (status === 'done') {
          await until(summary + ' shown as done', () => [...document.querySelectorAll('.plan.job-done')].some((p) => p.textContent.includes(summary)), 120);
          return;
        }
        if (Date.now() > deadline) throw new Error('the job of ' + summary + ' did not end: ' + (status ?? 'no plan message'));
        await new Promise((r) => setTimeout(r, 250));
      }
    };
    const runPlan = async (file, request, summary) => {
      await click('button[aria-label="Attach files"]');
      await until('the attached ' + file, () => document.querySelector('button[aria-label="Remove ' + file + '"]'));
      await send(request);
      const run = await until('the plan ' + summary, () => {
        const card = [...document.querySelectorAll('.plan')].find((p) => p.textContent.includes(summary));
        const button = card && card.querySelector('.run-plan');
        return button && !button.disabled ? button : null;
      });
      run.click();
      await jobDone(summary);
    };
    // A result's player, muted, once the person opened its step and started it.
    const resultOf = async (title, selector) => {
      const thumb = await until(title, () => document.querySelector('button[aria-label="Show the result of ' + title + '"]'));
      const card = thumb.closest('li.step');
      card.scrollIntoView({ block: 'center' });
      if (!card.classList.contains('open')) thumb.click();
      const player = await until('the player of ' + title, () => { const p = card.querySelector(selector); return started(p); });
      player.muted = true;
      return player;
    };
    ${body}
  } catch (e) {
    report.error = String(e && e.message ? e.message + ' @ ' + e.stack : e);
  }
  await finish(report);
})();`;
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

/** CPU seconds a process (or one of its threads) has used, from its stat line. */
function cpuSeconds(statPath: string): number {
  const stat = readFileSync(statPath, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime, the 14th and 15th fields of the line.
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

/** CPU seconds of the process and of each of its threads, by thread name (numbers left out). */
function cpuOf(pid: number): { total: number; byName: Record<string, number> } {
  const byName: Record<string, number> = {};
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8')
        .trim()
        .replace(/\d+(:\w*)?$/, '');
      byName[name] = (byName[name] ?? 0) + cpuSeconds(`/proc/${pid}/task/${task}/stat`);
    } catch {
      // a thread that ended while it was read
    }
  }
  return { total: cpuSeconds(`/proc/${pid}/stat`), byName };
}

export interface RestWindow {
  /** Share of one core the process used over the window, in percent. */
  percent: number;
  /** The same by thread name, for the threads that used any. */
  byName: Record<string, number>;
}

/**
 * Watches processes at rest (by name) in windows of `windowMs`, until in one window each of them
 * uses less than `underPercent` of a core, or `withinMs` passed; answers every window watched,
 * the last one first, each with what every process used in it.
 */
export async function restOf<Name extends string>(
  pids: Record<Name, number>,
  underPercent: number,
  windowMs: number,
  withinMs: number,
): Promise<Array<Record<Name, RestWindow>>> {
  const names = Object.keys(pids) as Name[];
  const windows: Array<Record<Name, RestWindow>> = [];
  const end = Date.now() + withinMs;
  while (Date.now() < end) {
    const at = process.hrtime.bigint();
    const before = names.map((name) => cpuOf(pids[name]));
    await new Promise((done) => setTimeout(done, windowMs));
    const after = names.map((name) => cpuOf(pids[name]));
    const seconds = Number(process.hrtime.bigint() - at) / 1e9;
    const share = (used: number) => Math.round((used / seconds) * 1000) / 10;
    const window = {} as Record<Name, RestWindow>;
    names.forEach((name, k) => {
      const byName: Record<string, number> = {};
      for (const [thread, used] of Object.entries(after[k]!.byName)) {
        const spent = used - (before[k]!.byName[thread] ?? 0);
        if (spent > 0) byName[thread] = share(spent);
      }
      window[name] = { percent: share(after[k]!.total - before[k]!.total), byName };
    });
    windows.unshift(window);
    if (names.every((name) => window[name].percent < underPercent)) break;
  }
  return windows;
}

/**
 * Resident memory of a process in MB by where it lies: `cage` in the very large reservations that
 * JavaScriptCore makes for its heap and the backing stores of ArrayBuffers, `heap` in the C
 * allocator's heap and its other anonymous mappings (the engine's caches, decoded pictures, media
 * buffers), `files` in mapped files.
 */
export function memoryOf(pid: number): { cage: number; heap: number; files: number } {
  const sums = { cage: 0, heap: 0, files: 0 };
  let where: keyof typeof sums = 'heap';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (header) {
      const size = Number(BigInt(`0x${header[2]}`) - BigInt(`0x${header[1]}`));
      const file = header[3] !== '0' && header[4]!.startsWith('/');
      where = file ? 'files' : size >= 4 * 2 ** 30 ? 'cage' : 'heap';
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) sums[where] += Number(rss[1]);
  }
  return { cage: Math.round(sums.cage / 1024), heap: Math.round(sums.heap / 1024), files: Math.round(sums.files / 1024) };
}
