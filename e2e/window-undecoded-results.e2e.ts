// Windows Media results in the real WebKitGTK window, as a provider answers them: a 10 MB WMV
// film and a 10 MB WMA sound made by the fake fal on the person's own key, run from a plan, then
// the chat goes on. The window's player has no decoder for either: handed one (as a blob, to
// measure it, to describe it for the agent, or for its still), its threads and the page's own
// thread wait on each other and the page hangs for good. So the page must never hand them over:
// each card says the format cannot be played, under its title, and every message after the
// results is answered.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { queueAgentAnswer, startFakeService, type FakeService } from './fake-service';
import { writeWindowsMedia } from './largeMedia';
import { card, step } from './planSeeds';
import { runInWindow, windowUnavailable } from './scriptedWindow';
import { workspaceScript } from './windowWorkspace';

const FILM = card('fal-ai/kling-video/v2/text-to-video', 'Kling video', 0.05, { category: 'text-to-video', unit: 'second' });
const SONG = card('fal-ai/stable-audio', 'Stable Audio', 0.01, { category: 'music', unit: 'second' });
const MEDIA = 'https://v3.fal.media';
const FILES = [
  { title: 'Windows film', path: '/files/wm/film.wmv', type: 'video/x-ms-wmv', kind: 'video' as const, model: FILM },
  { title: 'Windows song', path: '/files/wm/song.wma', type: 'audio/x-ms-wma', kind: 'audio' as const, model: SONG },
];
/** Messages sent once the results are in, each answered by the agent (more answers are queued than the job takes). */
const AFTER = ['Thanks, and the next one?', 'Can you make it longer?', 'One more question.'];

let fake: FakeService;
let providers: ProviderFakes;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-undecoded-'));
const made: number[] = [];

beforeAll(async () => {
  [fake, providers] = await Promise.all([startFakeService(), startProviderFakes()]);
  await fake.setState({ credits: { enabled: false } });
  if (windowUnavailable) return;
  for (const file of FILES) {
    const local = join(scratch, file.path.split('/').pop()!);
    made.push(await writeWindowsMedia(local, file.kind === 'video' ? 'wmv' : 'wma', 10));
    await providers.setDefault({
      host: 'v3.fal.media',
      path: file.path,
      status: 200,
      headers: { 'content-type': file.type },
      base64: readFileSync(local).toString('base64'),
    });
  }
  await providers.setState({
    fal: {
      results: Object.fromEntries(
        FILES.map((file) => [file.model.model_id, { [file.kind === 'video' ? 'video' : 'audio']: { url: `${MEDIA}${file.path}`, content_type: file.type } }]),
      ),
    },
  });
}, 300_000);

afterAll(async () => {
  await Promise.all([fake?.stop(), providers?.stop()]);
  rmSync(scratch, { recursive: true, force: true });
});

const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) => queueAgentAnswer(fake, say, action, extra);

const PLAN = {
  id: 'plan-windows-media',
  role: 'assistant',
  content: 'Here is a plan.',
  created_at: new Date().toISOString(),
  plan_json: JSON.stringify({
    summary: 'A film and its song',
    planner: 'agent',
    notes: [],
    inputs: [],
    steps: FILES.map((file, k) =>
      step(`s${k + 1}`, file.title, {
        capability: file.kind === 'video' ? 'text-to-video' : 'music',
        capability_label: file.kind === 'video' ? 'Text to video' : 'Music',
        output_kind: file.kind,
        prompt: `${file.title.toLowerCase()} of a fox`,
        candidates: [file.model],
        selected: file.model.model_id,
      }),
    ),
  }),
  meta_json: JSON.stringify({ kind: 'plan' }),
};

interface Report {
  error?: string;
  cards?: Array<{ title: string; text: string; players: number }>;
  answered?: string[];
}

test(
  'Windows Media results from a provider leave the window answering: each card says so, every later message is answered',
  { timeout: 900_000 },
  async (context) => {
    context.skip(windowUnavailable, 'needs the test-seams build and a display');
    console.log(`made ${JSON.stringify(made)} bytes`);
    // The job's second step, then its goal check (the first reply brings it, the second passes it).
    await think('', { type: 'run_step', step: 2 });
    await think('Made.', { type: 'reply' });
    await think('Made.', { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'as asked' }] });
    for (const [k] of AFTER.entries()) await think(`Answer ${k + 1}.`, { type: 'reply' });

    let report: Report | undefined;
    const stored = await runInWindow({
      prepare: (dataDir) => writeFileSync(join(dataDir, 'config.json'), fake.configJson),
      env: providers.env(),
      ownKeyring: true,
      seconds: 780,
      shot: 'window-undecoded-results',
      pick: (names) => names.find((name) => name.endsWith('.txt')),
      after: (_, found) => {
        report = JSON.parse(found.bytes.toString('utf8')) as Report;
      },
      script: () =>
        workspaceScript(`
    if (!(await cmd('list_messages', { projectId })).some((message) => message.id === ${JSON.stringify(PLAN.id)})) {
      await cmd('set_provider_key', { provider: 'fal', key: 'fal-e2e-key' });
      await cmd('insert_message', { message: { ...${JSON.stringify(PLAN)}, project_id: projectId } });
      location.reload();
      return;
    }
    stage('running the plan');
    await click('.plan .run-plan');
    // Each step past the approved estimate asks for the go-ahead, which the person gives.
    const approving = setInterval(() => {
      const go = document.querySelector('.approval-card.pending .agent-card-actions button.primary:not(:disabled)');
      if (go) go.click();
    }, 500);
    await jobDone('A film and its song');
    clearInterval(approving);
    report.cards = [];
    for (const { title, kind } of ${JSON.stringify(FILES.map(({ title, kind }) => ({ title, kind })))}) {
      stage('the card of ' + title);
      const thumb = await until(title, () => document.querySelector('button[aria-label="Show the result of ' + title + '"]'));
      const card = thumb.closest('li.step');
      card.scrollIntoView({ block: 'center' });
      if (!card.classList.contains('open')) thumb.click();
      const said = kind === 'video' ? "Talvo can't play this video's format." : "Talvo can't play this sound's format.";
      await until('the message of ' + title, () => card.textContent.includes(said), 60);
      report.cards.push({ title, text: card.querySelector('.viewer').textContent, players: card.querySelectorAll('video, audio').length });
    }
    // Time for whatever the page does with new results by itself: stills, lengths, checks.
    stage('letting the results rest');
    await new Promise((r) => setTimeout(r, 20000));
    report.answered = [];
    const answers = async () => (await cmd('list_messages', { projectId })).filter((m) => m.role === 'assistant' && !m.plan_json).length;
    for (const [k, text] of ${JSON.stringify(AFTER)}.entries()) {
      stage('message ' + (k + 1));
      const before = await answers();
      await send(text);
      await until('the message ' + text + ' in the chat', () => [...document.querySelectorAll('.msg')].some((m) => m.textContent.includes(text)), 60);
      // Answered in the store, then the composer ready for the next one.
      for (const deadline = Date.now() + 120_000; (await answers()) === before; await new Promise((r) => setTimeout(r, 250))) {
        if (Date.now() > deadline) throw new Error('no answer to ' + text);
      }
      await until('the turn after ' + text + ' to end', () => !document.querySelector('.live'), 60);
      report.answered.push(text);
    }`),
    });
    expect(stored, 'the window stored no report').toBeDefined();
    expect(report?.error).toBeUndefined();
    expect(report?.cards).toEqual([
      { title: 'Windows film', text: expect.stringContaining("Talvo can't play this video's format."), players: 0 },
      { title: 'Windows song', text: expect.stringContaining("Talvo can't play this sound's format."), players: 0 },
    ]);
    expect(report?.cards?.[0]?.text).toContain('Windows film');
    expect(report?.answered).toEqual(AFTER);
    const prompts = (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
    expect(prompts.at(-1)).toContain(AFTER.at(-1));
    // Both files were stored as the provider named them.
    const fetched = (await providers.requests()).filter((r) => r.host === 'v3.fal.media').map((r) => r.pathname);
    expect(fetched).toEqual(expect.arrayContaining(FILES.map((file) => file.path)));
  },
);
