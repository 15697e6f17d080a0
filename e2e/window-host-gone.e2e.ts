// The overlay of a page whose program is gone, in the real WebKitGTK window of the test-seams
// build: the page's commands fail there as requests that reach nothing, and a hand on the X
// server clicks where the composer is and types. The overlay holds the focus and the keys; the
// page behind it is inert and takes neither.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';

// Two Tabs, then letters: none may reach the page behind the overlay.
const TYPED = '\t\tcut.';

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-gone-'));
const clickType = join(scratch, 'xtestClickType');

beforeAll(async () => {
  fake = await startFakeService();
  execFileSync('cc', ['-O2', '-o', clickType, join(ROOT, 'e2e', 'xtestClickType.c'), '-lX11', '-lXtst']);
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

interface Report {
  before?: { inert: boolean; focus: string };
  after?: { inert: boolean; focus: string; composer: string; keys: string; alerts: string[] };
  error?: string;
}

test('with its program gone, the overlay holds the focus and the keys and the page behind it is inert', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  let clicked = false;
  let report: Report | undefined;
  await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    ownKeyring: true,
    seconds: 300,
    shot: 'window-host-gone',
    // The page stores a note with the composer's place once the overlay shows, and the report last.
    pick: (files) => {
      for (const file of files.filter((name) => name.endsWith('.txt'))) {
        const note = JSON.parse(readFileSync(file, 'utf8')) as { at?: { x: number; y: number } } & Report;
        if (note.after || note.error) return file;
        if (note.at && !clicked) {
          clicked = true;
          execFileSync(clickType, [String(Math.round(note.at.x)), String(Math.round(note.at.y)), TYPED]);
        }
      }
      return undefined;
    },
    after: (_, found) => {
      report = JSON.parse(found.bytes.toString('utf8'));
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  // The page's own commands fail as they do once the program is gone; the notes still get through.
  const reach = window.fetch.bind(window);
  // Wrapped from the start, so a command already on its way when the program goes finds it gone
  // too: an answer arriving after that would tell the page the program is back, and it would reload.
  let gone = false;
  const isCommand = (input) => String(input instanceof Request ? input.url : input).includes('/__talvo_ipc__/');
  window.fetch = async (input, init) => {
    if (gone && isCommand(input)) throw new TypeError('Load failed');
    const answer = await reach(input, init);
    if (gone && isCommand(input)) throw new TypeError('Load failed');
    return answer;
  };
  const note = (report) => reach(location.origin + '/__talvo_ipc__/store_artifact', {
    method: 'POST',
    headers: { 'content-type': 'application/octet-stream', 'x-talvo-ext': 'txt', 'x-talvo-content-type': 'text/plain' },
    body: new TextEncoder().encode(JSON.stringify(report)),
  });
  try {
    if (!(await signedIn())) return;
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    const app = document.querySelector('[data-screen="workspace"]');
    const box = document.querySelector('.composer-box textarea');
    box.focus();
    const state = () => ({ inert: app.closest('[inert]') !== null, focus: document.activeElement === box ? 'composer' : String(document.activeElement?.className) });
    const before = state();
    gone = true;
    // A command the user sets off finds the program gone.
    document.querySelector('.rail-new button').click();
    await until('the overlay', () => document.querySelector('.host-gone'));
    const keys = [];
    window.addEventListener('keydown', (event) => keys.push(event.key), true);
    const place = box.getBoundingClientRect();
    const top = window.screenY + window.outerHeight - window.innerHeight;
    await note({ at: { x: window.screenX + place.left + 20, y: top + place.top + place.height / 2 } });
    // Whether the period reached the overlay or the composer, the report says where the keys went.
    await until('the typed keys', () => keys.includes('.') || box.value.includes('.'), 120).catch(() => undefined);
    const alerts = [...document.querySelectorAll('[role="alert"]')].map((alert) => alert.textContent);
    await note({ before, after: { ...state(), composer: box.value, keys: keys.join(' '), alerts } });
  } catch (e) {
    await note({ error: String(e && e.message ? e.message : e) });
  }
})();`,
  });
  expect(report, 'the window stored no report').toBeDefined();
  expect(report!.error).toBeUndefined();
  expect(report!.before).toEqual({ inert: false, focus: 'composer' });
  expect(report!.after).toEqual({
    inert: true,
    focus: 'host-gone',
    composer: '',
    keys: 'Tab Tab c u t .',
    alerts: ['Talvo has stopped. Start it again; this page reconnects by itself.'],
  });
});
