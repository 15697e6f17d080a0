// Video and sound results of many formats in the workspace of the real WebKitGTK window: the agent
// answers a question about them (its turn opens the videos to learn their length and size), and
// each is played as a person plays it: to its end (a video starts over) and paused. Afterwards the
// web process and the program that hosts the window both come back to rest (under half a percent
// of a core each), as a fresh window does.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { encodeMedia, writeLargeVideo, writeLargeWebm } from './largeMedia';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { hostProcessOf, restOf, webProcessOf, workspaceScript, type RestWindow } from './windowWorkspace';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

// As in window-rest: each process under REST_PERCENT of a core over a whole window of
// REST_WINDOW_MS; REST_WITHIN_MS only bounds a window that would never rest.
const REST_PERCENT = 0.5;
const REST_WINDOW_MS = 10_000;
const REST_WITHIN_MS = 180_000;

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-rest-videos-'));

interface Made {
  title: string;
  kind: 'video' | 'audio';
  file: string;
}
const made: Made[] = [];

/** Test pictures and a tone, past 2 MiB, so that the window plays each from its media server. */
const PATTERN = ['-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30', '-f', 'lavfi', '-i', 'sine=f=440', '-t', '8'];

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
  if (windowUnavailable) return;
  const at = (name: string) => join(scratch, name);
  await writeLargeWebm(at('vp8.webm'), { seconds: 6, megabytes: 4 });
  await writeLargeVideo(at('h264.mp4'), { width: 1280, height: 720, seconds: 6, megabytes: 4 });
  await encodeMedia(at('h264.mov'), [...PATTERN, '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '4M', '-pix_fmt', 'yuv420p', '-c:a', 'aac']);
  await encodeMedia(at('vp8.mkv'), [...PATTERN, '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '4M', '-c:a', 'libvorbis']);
  await encodeMedia(at('theora.ogv'), [...PATTERN, '-c:v', 'libtheora', '-b:v', '4M', '-c:a', 'libvorbis']);
  await encodeMedia(at('tone.flac'), ['-f', 'lavfi', '-i', 'anoisesrc=a=0.3', '-t', '30', '-c:a', 'flac']);
  for (const [file, kind] of [
    ['vp8.webm', 'video'],
    ['h264.mp4', 'video'],
    ['h264.mov', 'video'],
    ['vp8.mkv', 'video'],
    ['theora.ogv', 'video'],
    ['tone.flac', 'audio'],
  ] as const) {
    made.push({ title: `Result ${file}`, kind, file: at(file) });
  }
}, 600_000);

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const ANSWER = 'The sound is the longest of them.';

test('a window that played video and sound results of many formats comes to rest', { timeout: 900_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  await queueAgentAnswer(fake, ANSWER, { type: 'reply' });
  let rest: Array<Record<'web' | 'host', RestWindow>> = [];
  let report: { error?: string; played?: string[]; animations?: string[]; media?: string[] } | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => {
      writeFileSync(join(dataDir, 'config.json'), fake.configJson);
      mkdirSync(join(dataDir, 'artifacts'), { recursive: true });
      made.forEach(({ file }, k) => copyFileSync(file, join(dataDir, 'artifacts', `${k.toString(16).padStart(16, '0')}.${file.split('.').pop()}`)));
    },
    ownKeyring: true,
    seconds: 780,
    shot: 'window-rest-videos',
    pick: (names) => names.find((name) => name.endsWith('.txt')),
    script: (dataDir) => {
      const results = made.map(({ title, kind, file }, k) => ({
        node: nodeRecord({
          id: `result-${k}`,
          project_id: '',
          kind: 'step',
          title,
          output_kind: kind,
          output_path: join(dataDir, 'artifacts', `${k.toString(16).padStart(16, '0')}.${file.split('.').pop()}`),
          created_at: new Date(Date.UTC(2026, 0, 1, 12, 0, k)).toISOString(),
        }),
        message: {
          id: `done-${k}`,
          role: 'assistant',
          content: `${title} is ready.`,
          plan_json: null,
          meta_json: JSON.stringify({ kind: 'done', final_node_id: `result-${k}` }),
        },
      }));
      return workspaceScript(`
    if (!(await cmd('list_messages', { projectId })).some((message) => message.id === 'done-0')) {
      for (const { node, message } of ${JSON.stringify(results)}) {
        await cmd('insert_node', { node: { ...node, project_id: projectId } });
        await cmd('insert_message', { message: { ...message, project_id: projectId, created_at: node.created_at } });
      }
      location.reload();
      return;
    }
    stage('asking the agent');
    await send('Which of these is the longest?');
    await until('the answer', () => document.querySelector('.messages')?.textContent.includes(${JSON.stringify(ANSWER)}), 120);
    report.played = [];
    for (const { node } of ${JSON.stringify(results)}) {
      stage('playing ' + node.title);
      const card = await until(node.title, () => [...document.querySelectorAll('.job-result')].find((r) => r.querySelector('.job-result-title')?.textContent.includes(node.title)), 60);
      card.scrollIntoView({ block: 'center' });
      const player = await until('the player of ' + node.title, () => started(card.querySelector('video, audio')), 60);
      player.muted = true;
      await startPlaying(player, 60, 'the start of ' + node.title);
      await until(() => node.title + ' to play on (' + mediaState(player) + ')', () => player.currentTime > 1, 60);
      // To its end from near it: a video starts over by itself, a sound stops.
      const ended = new Promise((r) => player.addEventListener('ended', r, { once: true }));
      player.currentTime = player.duration - 1;
      await within(ended, 60, () => 'the end of ' + node.title + ' (' + mediaState(player) + ')');
      if (node.output_kind === 'video') await until(() => node.title + ' to start over (' + mediaState(player) + ')', () => !player.paused && player.currentTime > 0.3 && player.currentTime < player.duration - 1, 60);
      player.pause();
      report.played.push(node.title);
    }
    stage('resting');
    // For the log: what still moves as the page is left alone, and each media element's state.
    // Whether it comes to rest is measured from outside, over whole windows of time.
    report.animations = document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
      const target = a.effect && a.effect.target;
      return (a.animationName || a.constructor.name) + ' on ' + (target ? target.tagName + '.' + String(target.className.baseVal ?? target.className).trim().replace(/ +/g, '.') : '?');
    });
    report.media = [...document.querySelectorAll('video, audio')].map((m) => mediaState(m));`);
    },
    after: async (dataDir, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as typeof report;
      const dataHome = dirname(dataDir);
      rest = await restOf({ web: webProcessOf(dataHome).pid, host: hostProcessOf(dataHome) }, REST_PERCENT, REST_WINDOW_MS, REST_WITHIN_MS);
    },
  });
  console.log(
    `at rest after playing, newest first: ${JSON.stringify(rest)}; the page: ${JSON.stringify({ animations: report?.animations, media: report?.media })}`,
  );
  expect(stored, 'the window stored no report').toBeDefined();
  expect(report?.error).toBeUndefined();
  expect(report?.played).toEqual(made.map(({ title }) => title));
  expect(report?.animations).toEqual([]);
  const last = rest[0]!;
  expect(last.web.percent, JSON.stringify(last.web.byName)).toBeLessThan(REST_PERCENT);
  expect(last.host.percent, JSON.stringify(last.host.byName)).toBeLessThan(REST_PERCENT);
});
