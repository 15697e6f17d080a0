// Large video and sound results in the real WebKitGTK window, used as a person uses them: a cut
// of a long upright video (over 8 MB) played to its end and round again, with its still in the
// timeline, and a long sound cut played to its end. From a blob URL the web view could not play
// video past 2 MiB: the players read them from the program's loopback media server instead.
// All of it beside a flood of connections from another local process that never shows the media
// server's secret: the window's own players still get their answers.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
// TALVO_LARGE_VIDEOS="<MB>:<width>x<height>:<seconds>,..." plays other sizes as well (by hand).
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startConnectionFlood, type ConnectionFlood } from './connectionFlood';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { writeLargeVideo, writeLongSound } from './largeMedia';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { workspaceScript } from './windowWorkspace';

interface VideoCase {
  megabytes: number;
  width: number;
  height: number;
  seconds: number;
}

const VIDEOS: VideoCase[] = (process.env.TALVO_LARGE_VIDEOS ?? '10:1080x1920:10').split(',').map((text) => {
  const [megabytes, size, seconds] = text.split(':');
  const [width, height] = size!.split('x').map(Number);
  return { megabytes: Number(megabytes), width: width!, height: height!, seconds: Number(seconds) };
});
const SOUND_SECONDS = 60;

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-large-'));
const inputs: Array<{ file: string; bytes: number }> = [];

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
  if (windowUnavailable) return;
  for (const [k, video] of VIDEOS.entries()) {
    const file = join(scratch, `large-${k + 1}.mp4`);
    inputs.push({ file, bytes: await writeLargeVideo(file, video) });
  }
  const sound = join(scratch, 'long.wav');
  inputs.push({ file: sound, bytes: writeLongSound(sound, SOUND_SECONDS) });
}, 600_000);

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

/** Queues the agent's answers for a one-step plan run to its end: proposed, run, goal checked. */
async function planOfOneStep(summary: string, step: { title: string; capability: string; prompt: string }): Promise<void> {
  await think('Here is the plan.', { type: 'propose_plan', summary, goal: ['made as asked'], steps: [{ ...step, inputs: ['A1'] }] });
  // The first reply brings the goal check, the second passes it and ends the job.
  await think('Made.', { type: 'reply' });
  await think('Made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'as asked' }] });
}

test('large video and sound results play to their end in the window, replay, and show their stills', { timeout: 900_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  for (const [k, video] of VIDEOS.entries()) {
    // A cut that keeps the whole length, by stream copy: the result is as large as the input.
    await planOfOneStep(`Large cut ${k + 1}`, {
      title: `Cut ${k + 1}`,
      capability: 'trim-video',
      prompt: `keep 0:00 to 0:${String(video.seconds).padStart(2, '0')}`,
    });
  }
  await planOfOneStep('Long sound', { title: 'Sound cut', capability: 'trim-audio', prompt: `keep 0:00 to 0:${SOUND_SECONDS - 2}` });
  const answers = join(scratch, 'answers.jsonl');
  writeFileSync(answers, inputs.map(({ file }) => JSON.stringify([file])).join('\n') + '\n');

  type Played = {
    title: string;
    src: string;
    bytes: number;
    duration: number;
    ended: boolean;
    replayed: boolean;
    poster: boolean;
    width: number;
    height: number;
  };
  let report: { error?: string; videos?: Played[]; sound?: { src: string; duration: number; ended: boolean }; stills?: number } | undefined;
  let resultSizes: number[] = [];
  let flood: ConnectionFlood | undefined;
  const stored = await runInWindow({
    prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
    env: { TALVO_TEST_DIALOG_ANSWERS: answers },
    ownKeyring: true,
    // The page names its media server's port before any still or player needs it.
    onLine: (line) => {
      const port = /media server port (\d+)/.exec(line)?.[1];
      if (port && !flood) flood = startConnectionFlood(Number(port));
    },
    script: () =>
      workspaceScript(`
    console.log('media server port ' + new URL((await cmd('media_base')).base).port);
    const names = ${JSON.stringify(inputs.map(({ file }) => file.split('/').pop()))};
    for (let k = 1; k < names.length; k++) await runPlan(names[k - 1], 'cut ' + k, 'Large cut ' + k);
    await runPlan(names.at(-1), 'cut the sound', 'Long sound');
    const event = (element, name, seconds) => new Promise((settle, fail) => {
      const timer = setTimeout(() => fail(new Error('no ' + name + ' in ' + seconds + ' s')), seconds * 1000);
      element.addEventListener(name, () => (clearTimeout(timer), settle()), { once: true });
      element.addEventListener('error', () => (clearTimeout(timer), fail(new Error('media error ' + (element.error && element.error.code)))), { once: true });
    });
    report.videos = [];
    for (let k = 1; k < names.length; k++) {
      stage('playing cut ' + k + ' to its end');
      const video = await resultOf('Cut ' + k, 'video.viewer-media');
      await until('the still of cut ' + k + ' as its poster', () => video.poster.startsWith('blob:'), 120);
      await startPlaying(video, 120, 'start of cut ' + k);
      await until(() => 'cut ' + k + ' to play on (' + mediaState(video) + ')', () => video.currentTime > 1, 120);
      // On from near its end, so a busy machine need not decode it all in real time: a jump far
      // into the large file, then its end.
      const ended = event(video, 'ended', 240);
      video.currentTime = video.duration - 1.5;
      await ended;
      // It starts over by itself, and plays on from its start.
      await until(() => 'cut ' + k + ' to play again (' + mediaState(video) + ')', () => !video.paused && video.currentTime > 0.5 && video.currentTime < video.duration - 0.5, 120);
      video.pause();
      const bytes = Number((await fetch(video.src, { method: 'HEAD' })).headers.get('content-length'));
      report.videos.push({ title: 'Cut ' + k, src: video.src.slice(0, 17), duration: video.duration, ended: true, replayed: true,
        poster: true, width: video.videoWidth, height: video.videoHeight, bytes });
    }
    stage('playing the sound to its end');
    const sound = await resultOf('Sound cut', '.audio-card audio');
    const heard = event(sound, 'playing', 60);
    await startPlaying(sound, 120, 'start of the sound');
    await heard;
    await until(() => 'the sound to advance (' + mediaState(sound) + ')', () => sound.currentTime > 0.3, 60);
    // Near its end, so the test does not wait its whole length: a jump far into a large file.
    sound.currentTime = sound.duration - 2;
    const soundEnded = event(sound, 'ended', 120);
    await startPlaying(sound, 120, 'start of the sound near its end');
    await soundEnded;
    report.sound = { src: sound.src.slice(0, 17), duration: sound.duration, ended: true };
    // Every video of the timeline, inputs and cuts alike, shows its still: a picture, not a tile.
    report.stills = await until('the stills in the timeline', () => {
      const still = [...document.querySelectorAll('.timeline .tnode')].filter((row) => row.querySelector('img.thumb-sq[src^="blob:"]'));
      return still.length >= 2 * (names.length - 1) ? still.length : null;
    }, 240);`),
    pick: (names) => names.find((name) => name.endsWith('.txt')),
    seconds: 840,
    shot: 'window-large-media',
    after: (dataDir, found) => {
      report = JSON.parse(found.bytes.toString('utf8')) as typeof report;
      const folders = readdirSync(join(dataDir, 'projects')).map((id) => join(dataDir, 'projects', id, 'artifacts'));
      resultSizes = folders.flatMap((folder) =>
        readdirSync(folder)
          .filter((name) => /\.(mp4|wav)$/.test(name))
          .map((name) => statSync(join(folder, name)).size),
      );
    },
  }).finally(() => flood?.stop());
  console.log(`inputs ${JSON.stringify(inputs.map((i) => i.bytes))}, stored media ${JSON.stringify(resultSizes)}: ${JSON.stringify(report)}`);
  console.log(`flood connections the media server closed: ${flood?.pushedOut}`);
  expect(flood, 'the page named no media server port').toBeDefined();
  expect(stored, 'the window stored no report').toBeDefined();
  expect(report?.error).toBeUndefined();
  expect(report?.videos).toHaveLength(VIDEOS.length);
  for (const [k, video] of VIDEOS.entries()) {
    const played = report!.videos![k]!;
    expect(played).toMatchObject({ ended: true, replayed: true, poster: true, width: video.width, height: video.height });
    expect(played.src).toMatch(/^http:\/\/127\.0\.0\.1:/);
    expect(played.bytes).toBeGreaterThan(video.megabytes * 0.8e6);
  }
  expect(report?.sound?.ended).toBe(true);
  expect(report?.sound?.src).toMatch(/^http:\/\/127\.0\.0\.1:/);
});
