// On-device tools in the real WebKitGTK window, used as the app uses them: a clip attached
// through the scripted open dialog, the fake service's agent proposing a step, and the step run
// by the app's own lazily loaded chunks from the embedded bundle (no test bridge in the page).
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { mp4Seconds, PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-tools-'));

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
});

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>) =>
  fake.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action }), label: 'Fake agent', remaining: 50 } });

interface Report {
  error?: string;
  timeline?: string[];
  nodes?: Array<{ kind: string; provider: string | null; status: string; output_path: string | null; error: string | null }>;
  /** The bundle files the page linked, as "rel path". */
  loaded?: string[];
  texts?: string[];
}

/**
 * Signs a fresh user in on the fake service (through the app's own commands, then a reload),
 * attaches `media` with the scripted open dialog, sends `request`, and runs `steps` (page
 * script statements with `until`, `click`, `report` and `cmd` in scope) on the workspace. The
 * report also names every bundle file the page loaded.
 */
async function inWindow(media: string, request: string, steps: string, shot: string, after?: (report: Report) => void): Promise<Report> {
  const picked = join(scratch, media);
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', media), picked);
  const answers = join(scratch, `${shot}-answers.jsonl`);
  writeFileSync(answers, `${JSON.stringify([picked])}\n`);
  let report: Report | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    env: { TALVO_TEST_DIALOG_ANSWERS: answers },
    ownKeyring: true,
    script: () => `(async () => {
${PAGE_HELPERS}
  const report = {};
  // What the page asks of the video editor and the last lines it logged, so that a step that
  // fails in the editor says which command it was running.
  const editor = { asked: [], log: [] };
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(address, options) {
      super(address, options);
      if (!String(address).includes('/ffmpeg/')) return;
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        editor.asked.push(message.type + (message.data && message.data.args ? ' ' + message.data.args.join(' ') : ''));
        return post(message, transfer);
      };
      this.addEventListener('message', ({ data }) => {
        if (data.type === 'LOG') editor.log = [...editor.log.slice(-39), data.data.message];
        else if (data.type === 'ERROR') editor.asked.push('-> ERROR ' + data.data);
      });
    }
  };
  // Where the script is, on screen, so the kept screenshot shows where a run stopped.
  const stage = (text) => {
    let line = document.getElementById('test-stage');
    if (!line) {
      line = document.createElement('div');
      line.id = 'test-stage';
      line.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99;background:#000;color:#fff;font:12px monospace;padding:2px 6px;pointer-events:none';
      document.documentElement.appendChild(line);
    }
    line.textContent = text;
  };
  try {
    stage('asking for the account');
    if (!(await signedIn({ local_tools: 'allowed' }))) return;
    stage('waiting for the first project');
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    stage('attaching');
    await click('button[aria-label="Attach files"]');
    await until('the attached file', () => document.querySelector('button[aria-label="Remove ${media}"]'));
    const box = document.querySelector('.composer-box textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, ${JSON.stringify(request)});
    box.dispatchEvent(new Event('input', { bubbles: true }));
    await click('.composer-box button[aria-label="Send"]');
    stage('sent');
    ${steps}
    const projects = await cmd('list_projects');
    report.nodes = await cmd('list_nodes', { projectId: projects[0].id });
  } catch (e) {
    report.error = String(e && e.message ? e.message + ' @ ' + e.stack : e);
  }
  report.timeline = [...document.querySelectorAll('.timeline .tnode')].map((row) => row.className + ' | ' + row.textContent);
  // What the app's preload helper put in the page for its lazy chunks.
  report.loaded = [...document.querySelectorAll('link[href*="/assets/"]')].map((link) => link.rel + ' ' + new URL(link.href).pathname);
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));
  await finish(report);
})();`,
    pick: (files) => files.find((file) => file.endsWith('.txt')),
    seconds: 480,
    shot,
    after: (_, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as Report;
      after?.(report);
    },
  });
  expect(stored, 'the window stored no report').toBeDefined();
  return report!;
}

test('Run plan trims an attached clip on the device and the cut shows in the timeline', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  await think('I will cut it.', {
    type: 'propose_plan',
    summary: 'The middle of the clip',
    goal: ['runs two seconds'],
    steps: [{ title: 'Cut', capability: 'trim-video', prompt: 'keep 0:01 to 0:03 exactly', inputs: ['A1'] }],
  });
  let seconds = 0;
  const report = await inWindow(
    'clip.mp4',
    'cut the middle two seconds',
    `await click('.plan .run-plan');
    await until('the cut in the timeline', () => {
      const failed = document.querySelector('.timeline .tnode.failed');
      if (failed) throw new Error('the step failed: ' + (failed.querySelector('.error-text')?.title ?? failed.textContent) + '\\nthe editor was asked:\\n' + editor.asked.join('\\n') + '\\nand logged:\\n' + editor.log.join('\\n'));
      return [...document.querySelectorAll('.timeline .tnode.done')].find((row) => row.textContent.includes('On this device'));
    });`,
    'window-tools-trim',
    (found) => {
      const cut = found.nodes?.find((node) => node.provider === 'local' && node.status === 'done');
      if (cut?.output_path) seconds = mp4Seconds(readFileSync(cut.output_path));
    },
  );
  expect(report.error).toBeUndefined();
  expect(report.nodes?.filter((node) => node.kind === 'generation')).toMatchObject([{ provider: 'local', status: 'done', error: null }]);
  expect(report.timeline?.find((row) => row.includes('On this device'))).toMatch(/\bdone\b.*free/);
  expect(seconds).toBeCloseTo(2, 1);
  // The tool ran from the app's own chunks (the page has one stylesheet, inlined, so they name none).
  expect(report.loaded).toEqual(expect.arrayContaining([expect.stringMatching(/^modulepreload \/assets\/runTool-.*\.js$/)]));
  expect(report.loaded?.filter((link) => link.startsWith('stylesheet'))).toEqual([]);
});

test('the agent examines an attached sound on the device and hears what it measured', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  await fake.clearRequests();
  await think('Let me listen first.', { type: 'examine', input: 'A1', for: 'sound' });
  await think('It is a steady tone.', { type: 'reply' });
  const report = await inWindow(
    'stereo.wav',
    'how loud is this?',
    `await until('the answer', () => [...document.querySelectorAll('.msg')].find((m) => m.textContent.includes('It is a steady tone.')));`,
    'window-tools-examine',
  );
  expect(report.error).toBeUndefined();
  const prompts = (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
  expect(prompts).toHaveLength(2);
  // The findings reach the agent in its next request, measured by the examination chunk.
  expect(prompts[1]).toMatch(/Sound: \d+\.\d s long, average level -?\d+ dBFS\./);
  // The sound decoder came as a lazy chunk.
  expect(report.loaded).toEqual(expect.arrayContaining([expect.stringMatching(/^modulepreload \/assets\/audio-.*\.js$/)]));
});
