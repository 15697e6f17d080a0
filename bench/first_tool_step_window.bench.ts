// The first on-device step in the real WebKitGTK window, taken apart: a fresh user attaches a clip,
// the fake service's agent proposes one trim-video step, Run plan is clicked, and the page records
// when each command to the app, each message to and from the FFmpeg worker and each media element
// it opens began and ended, until the agent's last answer is shown. Not a test: the figures depend
// on the machine. Needs the test-seams build and a display:
// TALVO_SEAMS_BIN=build-tests/talvo scripts/with-test-session npx vitest run --config bench/vitest.config.ts bench/first_tool_step_window.bench.ts
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'vitest';
import { startFakeService } from '../e2e/fake-service';
import { ROOT } from '../e2e/harness';
import { runInWindow, windowUnavailable } from '../e2e/scriptedWindow';

test('the first on-device step in the window, part by part', { timeout: 900_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const clip = process.env.STEP_CLIP ?? 'clip.mp4';
  const fake = await startFakeService();
  const scratch = mkdtempSync(join(tmpdir(), 'talvo-step-window-'));
  try {
    await fake.setState({ credits: { enabled: false } });
    const think = (say: string, action: Record<string, unknown>) =>
      fake.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action }), label: 'Fake agent', remaining: 50 } });
    await think('I will cut it.', {
      type: 'propose_plan',
      summary: 'The middle of the clip',
      goal: ['runs two seconds'],
      steps: [{ title: 'Cut', capability: 'trim-video', prompt: 'keep 0:01 to 0:03 exactly', inputs: ['A1'] }],
    });
    await think('Here is the cut.', { type: 'reply' });
    const picked = join(scratch, clip);
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', clip), picked);
    const answers = join(scratch, 'answers.jsonl');
    writeFileSync(answers, `${JSON.stringify([picked])}\n`);
    let marks: { at: number; what: string }[] = [];
    let error: string | undefined;
    await runInWindow({
      prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
      env: { TALVO_TEST_DIALOG_ANSWERS: answers },
      ownKeyring: true,
      seconds: 600,
      shot: 'bench-first-tool-step-window',
      pick: (files) => files.find((file) => file.endsWith('.txt')),
      after: (_, found) => {
        const report = JSON.parse(found.bytes.toString('utf8')) as { marks: typeof marks; error?: string };
        marks = report.marks;
        error = report.error;
      },
      script: () => `(async () => {
  const marks = [];
  const mark = (what) => marks.push({ at: performance.now(), what });
  const ipc = location.origin + '/__talvo_ipc__/';
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(ipc)) return pageFetch(input, init);
    const began = performance.now();
    try { return await pageFetch(input, init); }
    finally { marks.push({ at: began, what: 'command ' + url.slice(ipc.length) + ' (' + Math.round(performance.now() - began) + ' ms)' }); }
  };
  const cmd = async (name, args = {}) => {
    const answer = await pageFetch(ipc + name, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) });
    if (!answer.ok) throw new Error(name + ': ' + await answer.text());
    return answer.json();
  };
  const finish = (report) => pageFetch(ipc + 'store_artifact', {
    method: 'POST',
    headers: { 'content-type': 'application/octet-stream', 'x-talvo-ext': 'txt', 'x-talvo-content-type': 'text/plain' },
    body: new TextEncoder().encode(JSON.stringify(report)),
  });
  const until = (what, find, seconds = 500) => new Promise((settle, fail) => {
    const deadline = Date.now() + seconds * 1000;
    const look = () => {
      let found = null;
      try { found = find(); } catch (e) { return fail(e); }
      if (found) return settle(found);
      if (Date.now() > deadline) return fail(new Error('waited in vain for ' + what));
      setTimeout(look, 20);
    };
    look();
  });
  const click = async (selector) => (await until(selector, () => { const b = document.querySelector(selector); return b && !b.disabled ? b : null; })).click();
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(address, options) {
      super(address, options);
      if (!String(address).includes('/ffmpeg/')) return;
      mark('editor worker made');
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        mark('editor -> ' + message.type + ' #' + message.id + (message.data && message.data.args ? ' ' + message.data.args.join(' ').slice(0, 80) : ''));
        return post(message, transfer);
      };
      this.addEventListener('message', ({ data }) => {
        if (data.type !== 'LOG' && data.type !== 'PROGRESS') mark('editor <- ' + data.type + ' #' + data.id);
      });
    }
  };
  const make = document.createElement.bind(document);
  let media = 0;
  document.createElement = (name, options) => {
    const element = make(name, options);
    if (name === 'video' || name === 'audio') {
      const n = ++media;
      mark(name + ' ' + n + ' made');
      for (const event of ['loadedmetadata', 'loadeddata', 'seeked', 'error', 'emptied']) element.addEventListener(event, () => mark(name + ' ' + n + ' ' + event));
    }
    return element;
  };
  try {
    const account = await cmd('account_state');
    if (!account.user) {
      await cmd('auth_send_code', { email: 'ada@example.com' });
      await cmd('auth_verify_code', { email: 'ada@example.com', code: '123456' });
      await cmd('onboarding_complete', { interests: [] });
      await cmd('set_setting', { key: 'local_tools', value: 'allowed' });
      location.reload();
      return;
    }
    await until('the first project', () => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project');
    await click('button[aria-label="Attach files"]');
    await until('the attached file', () => document.querySelector('button[aria-label="Remove ${clip}"]'));
    const box = document.querySelector('.composer-box textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'cut the middle two seconds');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    await click('.composer-box button[aria-label="Send"]');
    await until('the plan', () => document.querySelector('.plan .run-plan:not([disabled])'));
    marks.length = 0;
    const begun = performance.now();
    mark('Run plan');
    await click('.plan .run-plan');
    const seen = new Set();
    const watch = () => {
      for (const row of document.querySelectorAll('.timeline .tnode')) {
        const text = row.className + ' ' + (row.querySelector('.status, .tnode-status')?.textContent ?? '');
        if (!seen.has(text)) { seen.add(text); mark('timeline ' + text); }
      }
    };
    const observer = new MutationObserver(watch);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    await until('the answer', () => [...document.querySelectorAll('.msg')].find((m) => m.textContent.includes('Here is the cut.')));
    mark('answer shown');
    observer.disconnect();
    await finish({ marks: marks.sort((a, b) => a.at - b.at).map((m) => ({ at: m.at - begun, what: m.what })) });
  } catch (e) {
    await finish({ marks: marks.map((m) => ({ at: m.at, what: m.what })), error: String(e && e.message ? e.message : e) });
  }
})();`,
    });
    console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}${error ? `; stopped: ${error}` : ''}`);
    let last = 0;
    for (const m of marks) {
      console.log(
        `${(m.at / 1000).toFixed(3).padStart(8)} s  +${Math.round(m.at - last)
          .toString()
          .padStart(5)} ms  ${m.what}`,
      );
      last = m.at;
    }
  } finally {
    await fake.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
