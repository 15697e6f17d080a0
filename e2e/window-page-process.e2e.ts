// The page's web process ends or stops answering under the real WebKitGTK window, as a person
// meets it: a draft typed with real keys, the process killed (as a crash ends it) once and again
// right after the window loaded the page again, then a page whose main thread never returns while
// the person clicks and types into it. The window loads the page again after the first end; after
// the second, and once the page has not answered for several seconds, it shows a notice in the
// page's place whose button (clicked on the X server) loads the page again, ending the stuck
// process first. The draft comes back each time.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page and
// says where the notice's button is on the screen.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { ARTIFACTS, ROOT } from './harness';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';
import { webProcessOf } from './windowWorkspace';

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-process-'));
const clickType = join(scratch, 'xtestClickType');

beforeAll(async () => {
  fake = await startFakeService();
  execFileSync('cc', ['-O2', '-o', clickType, join(ROOT, 'e2e', 'xtestClickType.c'), '-lX11', '-lXtst']);
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

/** What the page notes at each load, and once the keys it waited for arrived. */
interface Note {
  load: number;
  /** The composer's text once the project opened (with the kept draft, if one was kept). */
  draft?: string;
  /** Where the composer is on the screen. */
  at?: { x: number; y: number };
  /** The composer's text once the keys typed arrived. */
  typed?: string;
}

/**
 * The window's web process, if it has one just now that has started: one whose IPC threads are
 * there. WebKit's launcher aborts the whole program when a web process ends before it has sent
 * the window its pid, its very first step, so a test that ends one must let it get that far.
 */
function startedWebProcess(dataHome: string): number | undefined {
  try {
    const now = webProcessOf(dataHome);
    return now.byName.EventDispatcher && now.byName.ReceiveQueue ? now.pid : undefined;
  } catch {
    return undefined;
  }
}

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** The window shows its notice some 6 s after a click goes unanswered; this bound leaves room for a loaded machine. */
const MAX_NOTICE_MS = 40_000;

type Phase =
  'first draft' | 'second end' | 'ended notice' | 'second draft' | 'stopped notice' | 'answering again' | 'third draft' | 'not answering notice' | 'last load';

test(
  'a page that ends twice or stops answering is covered by a notice that goes when it answers again, and whose button loads it again with its draft',
  { timeout: 600_000 },
  async (context) => {
    context.skip(windowUnavailable, 'needs the test-seams build and a display');
    let dataHome = '';
    const seen = new Set<string>();
    // What happened, in order, as the test saw it: the assertions read this.
    const steps: string[] = [];
    let phase: Phase = 'first draft';
    let killed: number | undefined;
    let stopped: number | undefined;
    let stuck: number | undefined;
    // Where the composer was on the screen at the last load.
    let place: { x: number; y: number } | undefined;
    // The notice's button, once the window says where it is; and what the window said of the page.
    let button: { x: number; y: number } | undefined;
    const said: string[] = [];
    // From a click into a page that does not answer to the notice, in ms.
    let clickedStuckAt = 0;
    const noticeAfter: number[] = [];
    const click = (at: { x: number; y: number }, text: string) => execFileSync(clickType, [String(Math.round(at.x)), String(Math.round(at.y)), text]);
    const type = (text: string) => execFileSync(clickType, ['-', '-', text]);
    const shoot = (name: string) => execFileSync('import', ['-window', 'root', join(ARTIFACTS, `window-page-process-${name}.png`)]);
    const stored = await runInWindow({
      prepare: (dataDir) => {
        dataHome = dirname(dataDir);
        writeFileSync(join(dataDir, 'config.json'), fake.configJson);
      },
      ownKeyring: true,
      seconds: 400,
      shot: 'window-page-process',
      onLine: (line) => {
        const at = /^talvo: test: the notice's button is at (\d+),(\d+)$/.exec(line);
        if (at) button = { x: Number(at[1]), y: Number(at[2]) };
        if (at && clickedStuckAt) noticeAfter.push(Date.now() - clickedStuckAt);
        else if (/^talvo: (the page's web process|loading the page again)/.test(line)) said.push(line);
      },
      pick: (files) => {
        switch (phase) {
          case 'second end': {
            // The second end comes right after the window loaded the page again, in its new
            // process's first moments: that process is killed as soon as it has started.
            const pid = startedWebProcess(dataHome);
            if (pid !== undefined && pid !== killed) {
              process.kill(pid, 'SIGKILL');
              steps.push('killed again');
              phase = 'ended notice';
            }
            return undefined;
          }
          case 'ended notice':
          case 'not answering notice':
            if (!button) return undefined;
            shoot(phase.replaceAll(' ', '-'));
            steps.push(`${phase} clicked`);
            click(button, '');
            button = undefined;
            phase = phase === 'ended notice' ? 'second draft' : 'last load';
            clickedStuckAt = 0;
            return undefined;
          case 'stopped notice':
            // The stopped process goes on before the button is clicked: the notice goes by itself.
            if (!button) return undefined;
            button = undefined;
            process.kill(stopped!, 'SIGCONT');
            clickedStuckAt = 0;
            steps.push('continued');
            phase = 'answering again';
            return undefined;
          case 'answering again':
            // The page under the notice takes the keys again, with no click: the notice gave
            // back the focus it took.
            if (!said.at(-1)?.endsWith('answers again')) return undefined;
            type('x.');
            phase = 'third draft';
            return undefined;
        }
        for (const file of files.filter((name) => name.endsWith('.txt') && !seen.has(name))) {
          seen.add(file);
          const note = JSON.parse(readFileSync(file, 'utf8')) as Note & { error?: string };
          if (note.error) return file;
          if (note.draft !== undefined) steps.push(`loaded with ${JSON.stringify(note.draft)}`);
          if (note.typed !== undefined) steps.push(`typed ${JSON.stringify(note.typed)}`);
          if (note.at) place = note.at;
          if (phase === 'first draft' && note.draft === '') click(place!, 'cut.');
          else if (phase === 'first draft' && note.typed) {
            killed = webProcessOf(dataHome).pid;
            process.kill(killed, 'SIGKILL');
            steps.push('killed');
            phase = 'second end';
          } else if (phase === 'second draft' && note.draft === 'cut.') click(place!, 'two.');
          else if (phase === 'second draft' && note.typed) {
            // The web process stands still, as one whose threads wait on each other; the person clicks into it.
            stopped = webProcessOf(dataHome).pid;
            process.kill(stopped, 'SIGSTOP');
            // Away from where the keys are typed next, so the two clicks make no double click.
            click({ x: place!.x - 100, y: place!.y }, '');
            clickedStuckAt = Date.now();
            steps.push('stopped');
            phase = 'stopped notice';
          } else if (phase === 'third draft' && note.typed) {
            // The page's main thread no longer returns; the person clicks into it and types.
            stuck = webProcessOf(dataHome).pid;
            click(place!, 'y');
            clickedStuckAt = Date.now();
            steps.push('clicked into the stuck page');
            phase = 'not answering notice';
          } else if (note.draft !== undefined) {
            // The last load, or one the test did not bring about: the run ends with it.
            return file;
          }
        }
        return undefined;
      },
      after: () => {
        // The process that went on was left alone; the stuck one was ended, and a new one holds the page.
        expect(stopped).toBe(stuck);
        expect(alive(stuck!), 'the stuck web process is still there').toBe(false);
        expect(webProcessOf(dataHome).pid).not.toBe(stuck);
      },
      script: () => `(async () => {
${PAGE_HELPERS}
  const load = performance.timeOrigin;
  try {
    if (!(await signedIn())) return;
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    const box = document.querySelector('.composer-box textarea');
    // A draft kept for the tab comes back once the project has opened.
    if (sessionStorage.getItem('talvo.unsentDrafts')) await until('the kept draft in the composer', () => box.value !== '', 60);
    let text = box.value;
    const place = box.getBoundingClientRect();
    const top = window.screenY + window.outerHeight - window.innerHeight;
    // Toward the box's right end, past the draft: the keys typed there go on from its end.
    await finish({ load, draft: text, at: { x: window.screenX + place.left + place.width * 0.8, y: top + place.top + place.height / 2 } });
    for (;;) {
      // The keys typed end with a period.
      text = await until('the typed keys', () => box.value !== text && box.value.endsWith('.') && box.value);
      await finish({ load, typed: text });
      // Then the page stops answering: its main thread never returns.
      if (text.endsWith('x.')) for (;;) {}
    }
  } catch (e) {
    await finish({ load, error: String(e && e.message ? e.message : e) });
  }
})();`,
    });
    expect(stored, 'the window stored no report').toBeDefined();
    expect(steps).toEqual([
      'loaded with ""',
      'typed "cut."',
      'killed',
      'killed again',
      'ended notice clicked',
      'loaded with "cut."',
      'typed "cut.two."',
      'stopped',
      'continued',
      'typed "cut.two.x."',
      'clicked into the stuck page',
      'not answering notice clicked',
      'loaded with "cut.two.x."',
    ]);
    // The notice came seconds after the click, as the window promises, both times: a click alone
    // does not make WebKit itself see a process that stands still for minutes (112 s, measured).
    expect(noticeAfter).toHaveLength(2);
    for (const wait of noticeAfter) expect(wait).toBeLessThan(MAX_NOTICE_MS);
    expect(said).toEqual([
      "talvo: the page's web process ended (it crashed); loading the page again",
      "talvo: the page's web process ended (it crashed), again soon after it was loaded again: the window shows a notice in its place",
      'talvo: loading the page again from the notice',
      "talvo: the page's web process is not answering: the window shows a notice in its place",
      "talvo: the page's web process answers again",
      "talvo: the page's web process is not answering: the window shows a notice in its place",
      'talvo: loading the page again from the notice',
      "talvo: the page's web process ended (it was ended)",
    ]);
  },
);

/** The window asks a shown page for an answer every few seconds and gives it 6 s more; this bound leaves room for a loaded machine. */
const MAX_UNTOUCHED_NOTICE_MS = 40_000;

test('a page that stops answering while nobody touches the window is covered by the notice within seconds', { timeout: 300_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  let hungAt = 0;
  let noticeAfter: number | undefined;
  let button: { x: number; y: number } | undefined;
  let clicked = false;
  const said: string[] = [];
  const seen = new Set<string>();
  const stored = await runInWindow({
    seconds: 200,
    shot: 'window-page-process-untouched',
    onLine: (line) => {
      const at = /^talvo: test: the notice's button is at (\d+),(\d+)$/.exec(line);
      if (at) {
        button = { x: Number(at[1]), y: Number(at[2]) };
        if (hungAt && noticeAfter === undefined) noticeAfter = Date.now() - hungAt;
      } else if (/^talvo: (the page's web process|loading the page again)/.test(line)) said.push(line);
    },
    pick: (files) => {
      if (button && !clicked) {
        execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'window-page-process-untouched-notice.png')]);
        clicked = true;
        execFileSync(clickType, [String(button.x), String(button.y), '']);
      }
      for (const file of files.filter((name) => name.endsWith('.txt') && !seen.has(name))) {
        seen.add(file);
        const note = JSON.parse(readFileSync(file, 'utf8')) as { loads: number; error?: string };
        if (note.error || note.loads > 1) return file;
        hungAt = Date.now();
      }
      return undefined;
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  try {
    // Counted in the store: a write to the page's own storage may not leave it before it hangs.
    const loads = Number((await cmd('get_setting', { key: 'test.loads' })) ?? 0) + 1;
    await cmd('set_setting', { key: 'test.loads', value: String(loads) });
    await until('the first screen', () => document.querySelector('[data-screen]'), 120);
    await finish({ loads });
    // The first time, the page's main thread never returns, and nobody clicks or types.
    if (loads === 1) for (;;) {}
  } catch (e) {
    await finish({ loads: 0, error: String(e && e.message ? e.message : e) });
  }
})();`,
  });
  expect(stored, 'the window stored no report').toBeDefined();
  expect(JSON.parse(stored!.bytes.toString('utf8'))).toEqual({ loads: 2 });
  expect(noticeAfter, 'no notice came').toBeDefined();
  expect(noticeAfter!).toBeLessThan(MAX_UNTOUCHED_NOTICE_MS);
  expect(said).toEqual([
    "talvo: the page's web process is not answering: the window shows a notice in its place",
    'talvo: loading the page again from the notice',
    "talvo: the page's web process ended (it was ended)",
  ]);
  console.log(`the notice came ${noticeAfter} ms after the page stopped answering`);
});
