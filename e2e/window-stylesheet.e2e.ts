// The stylesheet as the real WebKitGTK window applies it (the test-seams build runs a script in
// its page): what lies behind a dialog and a sign-in tile's caption is blurred, and in the
// narrowest window the desktop allows (960 px) the top bar keeps the project's name in view with
// nothing running past its column into the timeline's head.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';

let fake: FakeService;

beforeAll(async () => {
  fake = await startFakeService();
  // Without Talvo credits and with no key the top bar asks for a provider, in its longest words.
  await fake.setState({ credits: { enabled: false } });
});

afterAll(async () => {
  await fake?.stop();
});

interface Report {
  error?: string;
  signInCaption?: string[];
  dialogBackdrop?: string[];
  topBar?: { width: number; name: string; inside: boolean; clearOfTimeline: boolean; words: boolean };
}

test('the window blurs behind dialogs and captions, and at 960 px its top bar keeps the name in view', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  let resized = false;
  let report: Report | undefined;
  await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    ownKeyring: true,
    seconds: 300,
    shot: 'window-stylesheet',
    // The page stores a note once the workspace shows, and the report last; the note has the
    // window made as narrow as the desktop lets it.
    pick: (files) => {
      for (const file of files.filter((name) => name.endsWith('.txt'))) {
        const note = JSON.parse(readFileSync(file, 'utf8')) as Report & { ready?: boolean };
        if (note.topBar || note.error) return file;
        if (note.ready && !resized) {
          resized = true;
          const [window] = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'talvo'], { encoding: 'utf8' }).split('\n');
          execFileSync('xdotool', ['windowsize', window!, '960', '820']);
        }
      }
      return undefined;
    },
    after: (_, found) => {
      report = JSON.parse(found.bytes.toString('utf8'));
    },
    script: () => `(async () => {
${PAGE_HELPERS}
  // Both spellings, as the engine computes them.
  const blurOf = (element) => {
    const style = getComputedStyle(element);
    return [style.getPropertyValue('backdrop-filter'), style.getPropertyValue('-webkit-backdrop-filter')];
  };
  try {
    if (!(await cmd('account_state')).user) {
      // Signed out, the sign-in screen shows its tiles; what they say is kept for the next load.
      const caption = await until('a tile caption', () => document.querySelector('.tile-cap'));
      sessionStorage.setItem('signInCaption', JSON.stringify(blurOf(caption)));
    }
    if (!(await signedIn())) return;
    const report = { signInCaption: JSON.parse(sessionStorage.getItem('signInCaption') ?? 'null') };
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    await until('the connect button', () => document.querySelector('.topbar .connect-btn'));
    await until('the agent pill', () => document.querySelector('.topbar .brain-pill'));
    await finish({ ready: true });
    await until('a window 960 px wide', () => window.innerWidth === 960);
    await new Promise((settled) => requestAnimationFrame(() => requestAnimationFrame(settled)));
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const title = document.querySelector('.title-btn h1');
    const connect = document.querySelector('.connect-btn');
    const bar = box('.topbar');
    report.topBar = {
      width: window.innerWidth,
      name: title.scrollWidth <= title.clientWidth && title.clientWidth > 0 ? title.textContent : 'cut to ' + title.clientWidth + ' px',
      inside: [...document.querySelectorAll('.topbar > *, .topbar-right > *')]
        .filter((element) => element.getClientRects().length > 0)
        .every((element) => element.getBoundingClientRect().left >= bar.left && element.getBoundingClientRect().right <= bar.right),
      clearOfTimeline: box('.topbar-right').right <= box('.timeline-head').left,
      words: getComputedStyle(connect).fontSize !== '0px',
    };
    document.querySelector('.providers-btn').click();
    report.dialogBackdrop = blurOf(await until('the providers dialog', () => document.querySelector('.modal-backdrop')));
    await finish(report);
  } catch (e) {
    await finish({ error: String(e && e.message ? e.message : e) });
  }
})();`,
  });
  expect(report, 'the window stored no report').toBeDefined();
  expect(report!.error).toBeUndefined();
  expect(report!.signInCaption).toEqual(['blur(6px)', 'blur(6px)']);
  expect(report!.dialogBackdrop).toEqual(['blur(6px)', 'blur(6px)']);
  expect(report!.topBar).toEqual({ width: 960, name: 'First project', inside: true, clearOfTimeline: true, words: false });
});
