// Keys typed by a hand on the X server right after a click into the composer of the real
// WebKitGTK window: every character arrives, the first one too. The window runs the test-seams
// build, whose page script tells where the composer is on the screen and reads what arrived.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';

const ROUNDS = 8;
const TYPED = 'cut.';

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-keys-'));
const clickType = join(scratch, 'xtestClickType');

beforeAll(async () => {
  fake = await startFakeService();
  execFileSync('cc', ['-O2', '-o', clickType, join(ROOT, 'e2e', 'xtestClickType.c'), '-lX11', '-lXtst']);
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('the first key typed right after a click into the composer arrives', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const clicked = new Set<string>();
  let report: { arrived: string[]; error?: string } | undefined;
  await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    ownKeyring: true,
    seconds: 300,
    shot: 'window-keys',
    // The page stores a note with the composer's place before each round, and the report last.
    pick: (files) => {
      for (const file of files.filter((name) => name.endsWith('.txt') && !clicked.has(name))) {
        const note = JSON.parse(readFileSync(file, 'utf8')) as { at?: { x: number; y: number }; arrived?: string[] };
        if (note.arrived) return file;
        clicked.add(file);
        execFileSync(clickType, [String(Math.round(note.at!.x)), String(Math.round(note.at!.y)), TYPED]);
      }
      return undefined;
    },
    after: (_, found) => {
      report = JSON.parse(found.bytes.toString('utf8'));
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  const arrived = [];
  try {
    if (!(await signedIn())) return;
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    const box = document.querySelector('.composer-box textarea');
    const setDraft = (text) => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    };
    for (let round = 0; round < ${ROUNDS}; round++) {
      // The focus is elsewhere, as after a click on a result: the click below gives it back.
      box.blur();
      await until('the composer without the focus', () => document.activeElement !== box);
      const place = box.getBoundingClientRect();
      const top = window.screenY + window.outerHeight - window.innerHeight;
      // Stored files are named by their content: the round makes each note a file of its own.
      await finish({ round, at: { x: window.screenX + place.left + 20, y: top + place.top + place.height / 2 } });
      // The text ends with a period, so the whole of it is in once the period is.
      arrived.push(await until('the typed text', () => box.value.includes('.') && box.value));
      setDraft('');
    }
  } catch (e) {
    await finish({ arrived, error: String(e && e.message ? e.message : e) });
    return;
  }
  await finish({ arrived });
})();`,
  });
  expect(report, 'the window stored no report').toBeDefined();
  expect(report!.error).toBeUndefined();
  expect(report!.arrived).toEqual(Array(ROUNDS).fill(TYPED));
});
