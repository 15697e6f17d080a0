// A long chat of video results in the real WebKitGTK window, used as a person uses it: twenty
// cuts of videos of four shapes, each made in a plan of its own (the cuts of the large videos play
// from the media server), each result opened and played, then the chat wheeled back to its first
// results with the mouse wheel on the X server while the results' stills and players load and
// resize as they come into view, and a message typed with real keys and sent with Enter. The sent
// message comes into view, then the reply, and they stay there once the results drawn around them
// have settled. The web process holds a media pipeline while a result plays, and gives it back.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { queueAgentAnswer, queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { ROOT } from './harness';
import { writeLargeVideo } from './largeMedia';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { webProcessOf, workspaceScript, type WebProcess } from './windowWorkspace';

/**
 * Twenty requests, each cutting one video: the inputs' shapes differ. The large videos are cut from
 * their start, where the cut copies the stream rather than encoding 720p again: their cuts stay
 * large, and the run's time goes to the chat rather than to the encoder.
 */
const INPUTS = [
  { file: 'ten.mp4', cut: (k: number) => `keep 0:0${k % 5} to 0:0${(k % 5) + 2} exactly` },
  { file: 'wide.mp4', cut: (k: number) => `keep 0:00 to 0:0${7 + (k % 3)}` },
  { file: 'tall.mp4', cut: (k: number) => `keep 0:00 to 0:0${1 + (k % 2)} exactly` },
  { file: 'upright.mp4', cut: (k: number) => `keep 0:00 to 0:0${7 + (k % 3)}` },
];
/** Made at test time, large enough that their cuts play from the media server. */
const LARGE: Record<string, { width: number; height: number }> = { 'wide.mp4': { width: 1280, height: 720 }, 'upright.mp4': { width: 720, height: 1280 } };
const RESULTS = 20;
const inputOf = (k: number) => INPUTS[(k - 1) % INPUTS.length]!;
const MESSAGE = 'one more cut please';
const REPLY = 'Here is one more cut.';
/** At most the players on screen and one reading keep a pipeline. */
const MAX_PIPELINES = 3;

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-scroll-'));

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
  if (windowUnavailable) return;
  for (const { file } of INPUTS) {
    const large = LARGE[file];
    if (large) await writeLargeVideo(join(scratch, file), { ...large, seconds: 10, megabytes: 6 });
    else copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', file), join(scratch, file));
  }
}, 300_000);

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

/** What the page notes as it goes: where to wheel and type, and when it is ready for the next hand. */
interface Note {
  stage?: 'playing' | 'at the first results' | 'sent in view';
  chat?: { x: number; y: number };
  composer?: { x: number; y: number };
}

interface Report {
  error?: string;
  played?: string;
  wheeled?: number;
  sent?: { distance: number; inView: boolean };
  settled?: { distance: number; sentInView: boolean; replyInView: boolean };
}

test(
  'a message sent after the chat was wheeled back through twenty video results comes into view, and so does the reply',
  // Twenty cuts on the device take about twelve minutes on two cores, and twice that beside a
  // sanitizer build on the same cores; the bounds only end a run that hangs.
  { timeout: 2_460_000 },
  async (context) => {
    context.skip(windowUnavailable, 'needs the test-seams build and a display');
    for (let k = 1; k <= RESULTS; k++) {
      const step = { title: `Cut ${k}`, capability: 'trim-video', prompt: inputOf(k).cut(k), inputs: ['A1'] };
      await think('I will make the cut.', { type: 'propose_plan', summary: `Cut number ${k}`, goal: ['the cut'], steps: [step] });
      // The first reply brings the goal check, the second passes it and ends the job.
      await think('The cut is made.', { type: 'reply' });
      await think('The cut is made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'the cut' }] });
    }
    await queueAgentReply(fake, REPLY, 'reply');
    const answers = join(scratch, 'answers.jsonl');
    const picks = Array.from({ length: RESULTS }, (_, k) => JSON.stringify([join(scratch, inputOf(k + 1).file)]));
    writeFileSync(answers, picks.join('\n') + '\n');

    let dataHome = '';
    const seen = new Set<string>();
    let wheeled = 0;
    let chat: { x: number; y: number } | undefined;
    let whilePlaying: WebProcess | undefined;
    let atEnd: WebProcess | undefined;
    let report: Report | undefined;
    const xdotool = (...args: string[]) => execFileSync('xdotool', args);
    const stored = await runInWindow({
      prepare: (dataDir) => {
        dataHome = dirname(dataDir);
        writeFileSync(join(dataDir, 'config.json'), fake.configJson);
      },
      env: { TALVO_TEST_DIALOG_ANSWERS: answers },
      ownKeyring: true,
      seconds: 2_400,
      shot: 'window-chat-scroll',
      pick: (files) => {
        for (const file of files.filter((name) => name.endsWith('.txt') && !seen.has(name))) {
          seen.add(file);
          const note = JSON.parse(readFileSync(file, 'utf8')) as Note;
          if (note.stage === undefined) return file;
          if (note.stage === 'playing') {
            // A result plays from the media server: its pipeline is counted before the hand moves on.
            whilePlaying = webProcessOf(dataHome);
            chat = note.chat;
          } else if (note.stage === 'at the first results') {
            chat = undefined;
            // Into the composer, the message typed, Enter.
            xdotool('mousemove', String(Math.round(note.composer!.x)), String(Math.round(note.composer!.y)), 'click', '1');
            xdotool('type', '--delay', '30', MESSAGE);
            xdotool('key', 'Return');
          } else if (note.stage === 'sent in view') {
            void fake.release('reply');
          }
        }
        // Back up the chat, a turn of the wheel at a time, until the page says its first results are in view.
        if (chat) {
          xdotool('mousemove', String(Math.round(chat.x)), String(Math.round(chat.y)), 'click', '--repeat', '8', '--delay', '40', '4');
          wheeled += 8;
        }
        return undefined;
      },
      after: (dataDir, found) => {
        report = JSON.parse(found.bytes.toString('utf8')) as Report;
        atEnd = webProcessOf(dirname(dataDir));
      },
      script: () =>
        workspaceScript(`
    const inputs = ${JSON.stringify(Array.from({ length: RESULTS }, (_, k) => inputOf(k + 1).file))};
    for (let k = 1; k <= ${RESULTS}; k++) await runPlan(inputs[k - 1], 'cut it, number ' + k, 'Cut number ' + k);
    const list = document.querySelector('.messages');
    // Each result opened in its plan and played, as a person does; the list draws only the rows near its view.
    const thumbOf = (k) => list.querySelector('button[aria-label="Show the result of Cut ' + k + '"]');
    list.scrollTop = 0;
    let video;
    for (let k = 1; k <= ${RESULTS}; k++) {
      stage('playing cut ' + k);
      await until('the result of cut ' + k, () => thumbOf(k) || void (list.scrollTop += list.clientHeight / 3));
      video = await resultOf('Cut ' + k, 'video.viewer-media');
      await startPlaying(video, 120, 'cut ' + k);
      await until(() => 'cut ' + k + ' to play: ' + mediaState(video), () => video.currentTime > 0.3, 120);
      video.pause();
    }
    report.played = video.currentSrc.slice(0, 22);
    const inView = (element) => {
      if (!element) return false;
      const box = element.getBoundingClientRect();
      const view = list.getBoundingClientRect();
      return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    };
    const distance = () => Math.round(list.scrollHeight - list.scrollTop - list.clientHeight);
    const screenPoint = (element, across = 0.5) => {
      const box = element.getBoundingClientRect();
      const top = window.screenY + window.outerHeight - window.innerHeight;
      return { x: window.screenX + box.left + box.width * across, y: top + box.top + box.height / 2 };
    };
    await finish({ stage: 'playing', chat: screenPoint(list) });

    stage('wheeled back to the first results');
    const startedAt = list.scrollTop;
    const firstResult = () => document.querySelector('button[aria-label="Show the result of Cut 1"]');
    await until(() => 'the first result in view (the chat is at ' + Math.round(list.scrollTop) + ')', () => inView(firstResult()), 600);
    report.wheeled = Math.round(startedAt - list.scrollTop);
    await finish({ stage: 'at the first results', composer: screenPoint(document.querySelector('.composer-box textarea'), 0.3) });

    stage('the message typed and sent');
    const bubble = () => [...document.querySelectorAll('.msg.user .bubble')].find((b) => b.textContent === ${JSON.stringify(MESSAGE)});
    await until('the sent message', bubble, 120);
    await until(() => 'the sent message in view: the list is ' + distance() + ' px short of its end', () => inView(bubble()), 60);
    report.sent = { distance: distance(), inView: inView(bubble()) };
    await finish({ stage: 'sent in view' });

    stage('the reply');
    const reply = () => [...document.querySelectorAll('.msg.assistant')].find((m) => m.textContent.includes(${JSON.stringify(REPLY)}));
    await until(() => 'the reply in view: the list is ' + distance() + ' px short of its end', () => inView(reply()), 60);
    // The rows drawn about the end, their stills and players, stand still: the list's height holds
    // across two drawn frames. The deadline only ends a run that would hang.
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const deadline = Date.now() + 60_000;
    for (let height = -1; list.scrollHeight !== height; await frames()) {
      if (Date.now() > deadline) throw new Error('the list did not stand still');
      height = list.scrollHeight;
    }
    report.settled = { distance: distance(), sentInView: inView(bubble()), replyInView: inView(reply()) };`),
    });
    console.log(`the chat: ${JSON.stringify({ wheelTurns: wheeled, ...report })}`);
    console.log(`the web process while the result played: ${JSON.stringify(whilePlaying)}; at the end: ${JSON.stringify(atEnd)}`);
    expect(stored, 'the window stored no report').toBeDefined();
    expect(report?.error).toBeUndefined();
    expect(report?.played).toMatch(/^http:\/\/127\.0\.0\.1:/);
    expect(report?.wheeled).toBeGreaterThan(0);
    expect(report?.sent?.inView).toBe(true);
    expect(report?.settled).toMatchObject({ sentInView: true, replyInView: true });
    // The count reads the pipeline of a result that plays, and that it was given back after.
    expect(whilePlaying!.pipelines, JSON.stringify(whilePlaying!.byName)).toBeGreaterThanOrEqual(1);
    expect(atEnd!.pipelines, JSON.stringify(atEnd!.byName)).toBeLessThanOrEqual(MAX_PIPELINES);
  },
);
