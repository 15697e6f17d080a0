// The page's web process ended under the real WebKitGTK window (killed, as a crash ends it): the
// window loads the page again by itself, and the person gets a working page instead of a blank one.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { dirname, join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';
import { webProcessOf } from './windowWorkspace';

let fake: FakeService;

beforeAll(async () => {
  fake = await startFakeService();
});

afterAll(async () => {
  await fake?.stop();
});

test('a page whose web process ends is loaded again in the window', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  let dataHome = '';
  let first: { file: string; pid: number } | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => {
      dataHome = dirname(dataDir);
      writeFileSync(join(dataDir, 'config.json'), fake.configJson);
    },
    ownKeyring: true,
    seconds: 300,
    shot: 'window-page-process',
    // The page stores a note each time it is up; after the first, its web process is killed.
    pick: (files) => {
      const notes = files.filter((name) => name.endsWith('.txt'));
      if (!first && notes[0]) {
        first = { file: notes[0], pid: webProcessOf(dataHome).pid };
        process.kill(first.pid, 'SIGKILL');
      }
      return notes.find((name) => name !== first?.file);
    },
    after: () => {
      // A new web process holds the page.
      expect(webProcessOf(dataHome).pid).not.toBe(first!.pid);
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  if (!(await signedIn())) return;
  await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
  // Notes are stored by their content: each load's note is its own.
  await finish({ up: true, load: performance.timeOrigin });
})();`,
  });
  expect(JSON.parse(stored!.bytes.toString('utf8'))).toMatchObject({ up: true });
});
