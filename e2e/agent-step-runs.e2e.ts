// Plan steps run for real in the served page: the fake service is the included agent and the
// credits service, the fake providers answer fal, and on-device tools run on FFmpeg WebAssembly.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { type FakeService } from './fake-service';
import { loadPageBridge, openBareBridgePage, ROOT, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { useFakeProvidersSession } from './providerSession';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

type Row = Record<string, unknown> & { id: string; status: string; params_json: string };
type Event = Record<string, unknown>;

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');
const TINY_PNG = readFileSync(join(ROOT, 'fakes', 'fixtures', 'tiny.png'));
const CLIPS = join(ROOT, 'e2e', 'fixtures', 'media');
const POSTER_CARD = { provider: 'fal', model_id: 'fal-ai/flux/dev', display_name: 'FLUX dev', unit_price: 0.025, unit: 'image' };

describe.skipIf(!TALVO_SEAMS_BIN)('plan step runs (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ service: true });
  const call = <T>(command: string, args: Record<string, unknown> = {}) => session.server.call<T>(command, args);

  async function signedIn(server: TalvoServer = session.server): Promise<void> {
    await signInByCode(server);
  }

  async function openPage(server: TalvoServer = session.server): Promise<Page> {
    const page = await session.browser.newPage();
    await page.goto(server.url);
    await loadPageBridge(page);
    return page;
  }

  const think = (text: Record<string, unknown>) =>
    session.service.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify(text), label: 'Fake agent', remaining: 50 } });
  const brainRequests = async () =>
    (await session.service.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => r.json as { prompt: string; images?: string[] | null });

  /** The model search answers one fal model, priced per image. */
  async function oneModel(page: Page): Promise<void> {
    await call('cache_clear');
    await page.evaluate((card) => {
      const { catalogue } = window.__talvoTestBridge;
      catalogue.connectCatalogueSources(
        window.__talvoTestBridge.fakeCatalogueSources({
          fal: {
            runKey: async () => 'fal-e2e-key',
            search: async (_key, _filter, category) => [{ ...catalogue.emptyModelCard(), ...card, category }],
            prices: async (_key, ids) => new Map(ids.map((id) => [id, [card.unit_price, card.unit] as [number, string]])),
          },
        }),
      );
    }, POSTER_CARD);
  }

  /** Starts a turn with `start` in the page and collects its agent events and the run events until its "done". */
  function turn(page: Page, start: { send?: [string, string, string[]?]; approve?: [string, string] }) {
    return page.evaluate(async (start) => {
      const { webApi, appEvents } = window.__talvoTestBridge;
      const events: Array<Record<string, unknown>> = [];
      const runs: Array<[string, Record<string, unknown>]> = [];
      let turnId = '';
      let finished!: () => void;
      const done = new Promise<void>((resolve) => (finished = resolve));
      const offs = [
        appEvents.on('agent://event', (event) => {
          events.push(event as unknown as Record<string, unknown>);
          if (event.kind === 'done' && event.turn_id === turnId) finished();
        }),
        appEvents.on('node-updated', (node) => void runs.push(['node-updated', { ...node }])),
        appEvents.on('run-status', (status) => void runs.push(['run-status', { ...status }])),
      ];
      const answer = start.send
        ? await webApi.agentSend!(start.send[0], start.send[1], start.send[2] ?? [])
        : await webApi.agentApprove!(start.approve![0], start.approve![1], true);
      turnId = (answer as { turn_id: string }).turn_id;
      if (events.some((event) => event.kind === 'done' && event.turn_id === turnId)) finished();
      await done;
      for (const off of offs) off();
      return { events: events.filter((event) => event.turn_id === turnId), runs };
    }, start);
  }

  /** Stores a clip of e2e/fixtures/media (the ten-second one unless named) in the project as an input node; answers the node's id. */
  async function videoInput(page: Page, projectId: string, clip = 'ten.mp4'): Promise<string> {
    await page.route('**/__clips/*', (route) =>
      route.fulfill({ status: 200, contentType: 'video/mp4', body: readFileSync(join(CLIPS, new URL(route.request().url()).pathname.split('/').pop() ?? '')) }),
    );
    return page.evaluate(
      async ({ projectId, clip }) => {
        const { adapter } = window.__talvoTestBridge;
        const blob = await (await fetch(`/__clips/${clip}`)).blob();
        const stored = await adapter.files.put(blob, 'mp4', 'video/mp4', projectId);
        const input = {
          id: crypto.randomUUID(),
          project_id: projectId,
          parent_id: null,
          kind: 'input',
          title: clip,
          provider: null,
          model_id: null,
          model_version: null,
          params_json: '{}',
          input_node_ids: [],
          output_path: stored.path,
          output_url: null,
          output_hash: stored.hash,
          output_kind: 'video',
          cost_usd: null,
          duration_ms: null,
          status: 'done',
          error: null,
          created_at: new Date().toISOString().replace('Z', '000+00:00'),
        };
        await adapter.store.insertNode(input);
        return input.id;
      },
      { projectId, clip },
    );
  }

  const nodes = (projectId: string) => call<Row[]>('list_nodes', { projectId });
  const projectHead = async (projectId: string) => (await call<{ head_node_id: string | null }>('get_project', { id: projectId })).head_node_id;

  test('an approved plan step runs on the fake fal and lands its result node', { timeout: 120_000 }, async () => {
    await signedIn();
    const page = await openPage();
    await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key'));
    await oneModel(page);
    const projectId = (await call<{ id: string }>('create_project', { name: 'Poster' })).id;
    await think({
      say: 'Here is a plan.',
      action: {
        type: 'propose_plan',
        summary: 'A fox poster',
        goal: ['shows a fox'],
        steps: [{ title: 'Poster', capability: 'text-to-image', prompt: 'a fox poster' }],
      },
    });
    await turn(page, { send: [projectId, 'make a fox poster'] });

    await think({ say: '', action: { type: 'run_step', step: 1 } });
    const asked = await turn(page, { send: [projectId, 'run it'] });
    expect(asked.events.at(-1)).toMatchObject({ kind: 'done', status: 'awaiting_approval' });
    const messages = await call<Array<{ id: string; content: string; meta_json: string | null }>>('list_messages', { projectId });
    const card = messages.find((message) => JSON.parse(message.meta_json ?? '{}').kind === 'approval')!;
    expect(card.content).toBe('Ready to run step 1, Poster, with FLUX dev.');
    expect(JSON.parse(card.meta_json!).approval).toMatchObject({
      reason: 'Auto-run is off, so each run waits for your go-ahead.',
      status: 'pending',
      step_index: 0,
      card: { model_id: 'fal-ai/flux/dev' },
      estimate_usd: 0.025,
    });

    await session.fakes.reset();
    await think({ say: 'Here is your fox poster.', action: { type: 'reply' }, fits: true });
    const ran = await turn(page, { approve: [projectId, card.id] });
    expect(ran.events.at(-1)).toMatchObject({ kind: 'done', status: 'done' });

    const [node, ...others] = (await nodes(projectId)).filter((row) => row.kind === 'generation');
    expect(others).toEqual([]);
    expect(node).toMatchObject({
      status: 'done',
      provider: 'fal',
      model_id: 'fal-ai/flux/dev',
      output_kind: 'image',
      output_hash: sha256(TINY_PNG),
      cost_usd: 0.025,
      title: 'Poster',
    });
    expect(String(node!.output_path).startsWith(`${session.server.dataDir}/projects/${projectId}/artifacts/`)).toBe(true);
    const params = JSON.parse(node!.params_json);
    expect(params).toMatchObject({
      prompt: 'a fox poster',
      capability: 'text-to-image',
      input: { prompt: 'a fox poster' },
      outputs: [expect.stringMatching(/^https:\/\/v3\.fal\.media\//)],
    });
    expect(params.resume).toBeUndefined();
    expect(await projectHead(projectId)).toBe(node!.id);

    const ownRuns = ran.runs.filter(([, detail]) => detail.id === node!.id || detail.node_id === node!.id);
    expect(ownRuns[0]).toEqual(['node-updated', expect.objectContaining({ status: 'running' })]);
    expect(ownRuns.at(-1)).toEqual(['node-updated', expect.objectContaining({ status: 'done' })]);
    const statuses = ownRuns.filter(([name]) => name === 'run-status').map(([, detail]) => detail.status);
    expect(statuses[0]).toBe('uploading inputs');
    expect(statuses).toContain('starting');
    expect(statuses.at(-1)).toBe('saving');

    // The fake fal saw the user's key on every keyed request, and the run's input.
    const log = await session.fakes.requests();
    const queued = log.filter((r) => r.host === 'queue.fal.run');
    expect(queued.length).toBeGreaterThan(0);
    expect(queued.every((r) => r.headers.authorization === 'Key fal-e2e-key')).toBe(true);
    expect(log.some((r) => r.host === 'v3.fal.media')).toBe(true);

    // The brain heard about the run before its reply, which the plan message keeps.
    const last = (await brainRequests()).at(-1)!;
    expect(last.prompt).toContain('ran step 1 (Poster) with FLUX dev');
    const saved = await call<Array<{ role: string; content: string }>>('list_messages', { projectId });
    expect(saved.at(-1)).toMatchObject({ role: 'assistant', content: 'Here is your fox poster.' });

    const again = await page.evaluate(
      ({ projectId, id }) =>
        window.__talvoTestBridge.webApi.agentApprove!(projectId, id, true).then(
          () => 'approved',
          (error: Error) => error.message,
        ),
      { projectId, id: card.id },
    );
    expect(again).toBe('This run was already answered.');
    await page.close();
  });

  test('an on-device trim runs on FFmpeg WebAssembly and stores the cut as a free node', { timeout: 180_000 }, async () => {
    const page = await openPage();
    const projectId = (await call<{ id: string }>('create_project', { name: 'Trim' })).id;
    const inputId = await videoInput(page, projectId);
    const outcome = await page.evaluate(
      async ({ projectId, inputId }) => {
        const { webApi, adapter, appEvents, tools } = window.__talvoTestBridge;
        const input = { id: inputId };
        const statuses: string[] = [];
        const off = appEvents.on('run-status', (status) => void statuses.push(status.status));
        const card = tools.localToolCard('trim-video')!;
        const runStep = webApi.runStep as unknown as (request: unknown) => Promise<Array<{ id: string; output_path: string | null; params_json: string }>>;
        const made = await runStep({
          project_id: projectId,
          step_id: 's-trim',
          step_title: 'Cut',
          capability: 'trim-video',
          card,
          prompt: 'keep 0:02 to 0:05 exactly',
          input_node_ids: [input.id],
          prepared: null,
        });
        off();
        const out = await adapter.files.get(made[0]!.output_path!);
        const probe = await tools.probeMedia({ name: 'out.mp4', blob: out });
        return { made, statuses, inputId: input.id, seconds: probe.duration };
      },
      { projectId, inputId },
    );
    expect(outcome.made).toHaveLength(1);
    const [node] = outcome.made;
    expect(node).toMatchObject({
      provider: 'local',
      model_id: 'local/trim-video',
      status: 'done',
      cost_usd: 0,
      output_kind: 'video',
      parent_id: outcome.inputId,
      error: null,
    });
    expect(JSON.parse(node!.params_json)).toMatchObject({
      settings: { start: 2, end: 5, mode: 'exact' },
      media: { video: [outcome.inputId] },
      capability: 'trim-video',
    });
    expect(outcome.seconds).toBeGreaterThan(2.5);
    expect(outcome.seconds).toBeLessThan(3.5);
    expect(outcome.statuses[0]).toBe('reading inputs');
    expect(outcome.statuses.at(-1)).toBe('saving');
    expect(await projectHead(projectId)).toBe(node!.id);
    expect(await call<Row>('get_node', { id: node!.id })).toMatchObject({ status: 'done', output_path: node!.output_path });
    await page.close();
  });

  test('an on-device captions step times its words by a connected transcriber that hears the sound', { timeout: 180_000 }, async () => {
    await signedIn();
    await session.fakes.reset();
    await call('set_provider_key', { provider: 'deepgram', key: 'dg-e2e' });
    const page = await openPage();
    const projectId = (await call<{ id: string }>('create_project', { name: 'Captions' })).id;
    // Four seconds with sound; the fake transcriber hears "Hello there friend." from 0.1 s to 1.6 s.
    const inputId = await videoInput(page, projectId, 'clip.mp4');
    const outcome = await page.evaluate(
      async ({ projectId, inputId }) => {
        const { webApi, adapter, tools } = window.__talvoTestBridge;
        const runStep = webApi.runStep as unknown as (request: unknown) => Promise<Array<{ id: string; output_path: string | null; params_json: string }>>;
        const made = await runStep({
          project_id: projectId,
          step_id: 's-captions',
          step_title: 'Captions',
          capability: 'add-captions',
          card: tools.localToolCard('add-captions')!,
          prompt: 'Add captions. style=boxed',
          input_node_ids: [inputId],
          prepared: null,
        });
        const source = await adapter.store.getNode(inputId);
        const clip = { blob: await adapter.files.get(source!.output_path!), name: 'in0.mp4', kind: 'video', slot: null };
        const captioned = await adapter.files.get(made[0]!.output_path!);
        // The caption band (bottom of a landscape frame) against the same frame without captions.
        const band = async (blob: Blob, time: number) => {
          const frame = await tools.runTool('extract-frame', [{ ...clip, blob }], { time: String(time) });
          const img = await tools.loadImage(frame.blob);
          const canvas = tools.drawFrame(img.source, img);
          img.close();
          return tools.drawingContext(canvas).getImageData(0, Math.round(0.6 * img.height), img.width, Math.round(0.22 * img.height)).data as Uint8ClampedArray;
        };
        const difference = async (time: number) => {
          const [a, b] = [await band(captioned, time), await band(clip.blob, time)];
          let sum = 0;
          for (let k = 0; k < a.length; k += 4) sum += Math.abs(a[k]! - b[k]!) + Math.abs(a[k + 1]! - b[k + 1]!) + Math.abs(a[k + 2]! - b[k + 2]!);
          return sum / (a.length / 4) / 3;
        };
        return { made, said: await difference(1), after: await difference(3) };
      },
      { projectId, inputId },
    );
    expect(outcome.made).toHaveLength(1);
    const [node] = outcome.made;
    expect(node).toMatchObject({
      provider: 'local',
      model_id: 'local/add-captions',
      status: 'done',
      cost_usd: 0,
      output_kind: 'video',
      parent_id: inputId,
      error: null,
    });
    expect(JSON.parse(node!.params_json).settings).not.toHaveProperty('timings');
    expect(await call<Row>('get_node', { id: node!.id })).toMatchObject({ status: 'done', output_kind: 'video', output_path: node!.output_path });
    expect(await projectHead(projectId)).toBe(node!.id);
    // Shown while the words are said, gone after the last one.
    expect(outcome.said).toBeGreaterThan(20);
    expect(outcome.after).toBeLessThan(8);
    // The transcriber got the video's sound as an MP3.
    const heard = (await session.fakes.requests()).filter((r) => r.provider === 'deepgram');
    expect(heard).toHaveLength(1);
    expect(heard[0]!.headers['content-type']).toBe('audio/mpeg');
    const bytes = heard[0]!.bodyBase64 ? Buffer.from(heard[0]!.bodyBase64, 'base64') : Buffer.from(heard[0]!.body, 'latin1');
    expect(bytes.subarray(0, 3).toString('latin1')).toMatch(/^(ID3|\xff)/);
    await call('delete_provider_key', { provider: 'deepgram' });
    await page.close();
  });

  test('under auto-run a plan of one on-device step starts as a job and the agent runs it for free', { timeout: 180_000 }, async () => {
    await signedIn();
    const page = await openPage();
    const projectId = (await call<{ id: string }>('create_project', { name: 'Auto trim' })).id;
    const inputId = await videoInput(page, projectId);
    await page.evaluate(async (projectId) => {
      const { webApi } = window.__talvoTestBridge;
      await webApi.setLocalToolsAllowed!(true);
      await webApi.setAgentSettings!(projectId, { auto_run: true, budget_usd: 0.5 });
    }, projectId);
    await think({
      say: 'I will cut it.',
      action: {
        type: 'propose_plan',
        summary: 'The middle of the clip',
        goal: ['runs three seconds'],
        steps: [{ title: 'Cut', capability: 'trim-video', prompt: 'keep 0:02 to 0:05 exactly', inputs: ['A1'] }],
      },
    });
    const record = (await turn(page, { send: [projectId, 'cut the middle three seconds', [inputId]] })).events;
    expect(record.at(-1)).toMatchObject({ kind: 'done', status: 'done' });
    const made = (await nodes(projectId)).filter((row) => row.kind === 'generation');
    expect(made).toHaveLength(1);
    expect(made[0]).toMatchObject({ provider: 'local', model_id: 'local/trim-video', status: 'done', cost_usd: 0, parent_id: inputId, output_kind: 'video' });
    expect(await projectHead(projectId)).toBe(made[0]!.id);
    const ran = record.find((event) => event.kind === 'tool_result' && event.tool === 'run_step');
    expect(String(ran?.summary)).toMatch(/^Made a video in \d+\.\d s · free$/);
    const messages = await call<Array<{ plan_json: string | null; meta_json: string | null }>>('list_messages', { projectId });
    const plan = messages.find((message) => message.plan_json);
    expect(JSON.parse(plan!.meta_json!).job).toMatchObject({ status: 'done', spent_usd: 0 });
    await page.close();
  });

  test('a run priced by the second costs what its stored sound measures', { timeout: 120_000 }, async () => {
    await signedIn();
    await session.fakes.setState({
      fal: { results: { 'fal-ai/flux/dev': { audio: { url: 'https://v3.fal.media/files/song/out.wav', content_type: 'audio/wav' } } } },
    });
    const page = await openPage();
    const projectId = (await call<{ id: string }>('create_project', { name: 'Jingle' })).id;
    const made = await page.evaluate(
      async ({ projectId, card }) => {
        const { webApi, catalogue } = window.__talvoTestBridge;
        await webApi.setProviderKey!('fal', 'fal-e2e-key');
        return (webApi.runStep as unknown as (request: unknown) => Promise<Array<{ status: string; output_kind: string; cost_usd: number | null }>>)({
          project_id: projectId,
          step_id: 's-music',
          step_title: 'Jingle',
          capability: 'music',
          card: { ...catalogue.emptyModelCard(), ...card, unit_price: 0.1, unit: 'second' },
          prompt: 'a happy jingle',
          input_node_ids: [],
          prepared: null,
        });
      },
      { projectId, card: POSTER_CARD },
    );
    // The fixture sound lasts 0.1 s; unmeasured, the 30 s a music run is planned for would cost $3.
    expect(made).toEqual([expect.objectContaining({ status: 'done', output_kind: 'audio', cost_usd: 0.01 })]);
    await session.fakes.reset();
    await page.close();
  });

  describe('credits runs', () => {
    // Runs here go through the bridge's own copy of the page modules, so the page holds that copy
    // alone: with the app loaded beside it, the app's start-up resume would not see the bridge's
    // runs in flight and could finish one a second time.
    const openPage = (server: TalvoServer = session.server, beforeLoad?: (page: Page) => void) => openBareBridgePage(session.browser, server.url, beforeLoad);

    /** A credits run started at the service and a "running" node that remembers it, as a closed page leaves them. */
    async function interruptedRun(projectId: string, prompt: string): Promise<{ node: Row; run: string }> {
      const started = await call<{ status: number; body: { id: string } }>('credits_call', {
        op: 'run',
        query: '',
        body: { endpoint_id: 'fal-ai/flux/dev', input: { prompt } },
      });
      const run = started.body.id;
      const card = { ...POSTER_CARD, category: 'text-to-image' };
      const node = nodeRecord({
        id: crypto.randomUUID(),
        project_id: projectId,
        kind: 'generation',
        title: 'Poster',
        provider: 'fal',
        model_id: 'fal-ai/flux/dev',
        params_json: JSON.stringify({
          prompt,
          step_id: 's1',
          capability: 'text-to-image',
          resume: { run, card, want: 'image', planned: null, agent_set: [], input: { prompt } },
        }),
        output_kind: 'image',
        status: 'running',
        created_at: new Date().toISOString().replace('Z', '000+00:00'),
      });
      await call('insert_node', { node });
      return { node: node as unknown as Row, run };
    }

    test('a run cut off by a restart is finished from its resume record about 5 s after load', { timeout: 90_000 }, async () => {
      await signedIn();
      await call('delete_provider_key', { provider: 'fal' });
      const projectId = (await call<{ id: string }>('create_project', { name: 'Resume' })).id;
      const { node } = await interruptedRun(projectId, 'a red poster');
      const loaded = Date.now();
      const page = await openPage();
      await expect.poll(async () => (await call<Row>('get_node', { id: node.id })).status, { timeout: 30_000, interval: 250 }).toBe('done');
      expect(Date.now() - loaded).toBeGreaterThan(4_500);
      // The resume keeps the page busy until it has moved the head and told the workspace.
      await expect.poll(() => page.evaluate(() => window.__talvoTestBridge.isBusy()), { timeout: 10_000, interval: 100 }).toBe(false);
      const finished = await call<Row>('get_node', { id: node.id });
      expect(finished).toMatchObject({ output_hash: sha256(TINY_PNG), output_kind: 'image' });
      expect(JSON.parse(finished.params_json).resume).toBeUndefined();
      expect(await projectHead(projectId)).toBe(node.id);
      await page.close();
    });

    test('a run held at the service when the program is killed is finished after a restart without paying twice', { timeout: 150_000 }, async () => {
      const start = (home?: string) =>
        startTalvo(home ? {} : { 'config.json': session.service.configJson }, { bin: TALVO_SEAMS_BIN, env: session.fakes.env(), home });
      let server = await start();
      try {
        await signedIn(server);
        const projectId = (await server.call<{ id: string }>('create_project', { name: 'Crash' })).id;
        await session.service.clearRequests();
        // The first poll is held: the run stays in progress at the service until the program is gone.
        await session.service.queue({ route: 'managed/poll', gate: 'held-poll', body: { status: 'IN_PROGRESS' } });
        const before = await openPage(server);
        void before
          .evaluate(
            ({ projectId, card }) =>
              (window.__talvoTestBridge.webApi.runStep as unknown as (request: unknown) => Promise<unknown>)({
                project_id: projectId,
                step_id: 's1',
                step_title: 'Poster',
                capability: 'text-to-image',
                card: { ...window.__talvoTestBridge.catalogue.emptyModelCard(), ...card },
                prompt: 'a fox poster',
                input_node_ids: [],
                prepared: null,
              }),
            { projectId, card: POSTER_CARD },
          )
          .catch(() => 'the page went with the program');
        const remembered = async () => {
          const [row] = await server.call<Row[]>('list_nodes', { projectId });
          return row?.status === 'running' && JSON.parse(row.params_json).resume?.run ? row.id : null;
        };
        await expect.poll(remembered, { timeout: 30_000, interval: 100 }).not.toBeNull();
        await expect.poll(async () => (await session.service.requestsTo('managed/poll')).length, { timeout: 30_000, interval: 100 }).toBeGreaterThan(0);
        const nodeId = (await remembered())!;
        expect(await session.service.requestsTo('managed/run')).toHaveLength(1);

        await server.stop({ keepHome: true, kill: true });
        await before.close();
        server = await start(server.home);
        // The sign-in lives in the keyring, which the test keyring session keeps for one run of the program only.
        await signedIn(server);
        const after = await openPage(server);
        await expect.poll(async () => (await server.call<Row>('get_node', { id: nodeId })).status, { timeout: 30_000, interval: 250 }).toBe('done');
        await expect.poll(() => after.evaluate(() => window.__talvoTestBridge.isBusy()), { timeout: 10_000, interval: 100 }).toBe(false);
        const finished = await server.call<Row>('get_node', { id: nodeId });
        expect(finished).toMatchObject({ output_hash: sha256(TINY_PNG), output_kind: 'image', error: null });
        expect(JSON.parse(finished.params_json).resume).toBeUndefined();
        expect((await server.call<{ head_node_id: string | null }>('get_project', { id: projectId })).head_node_id).toBe(nodeId);
        expect(await session.service.requestsTo('managed/run')).toHaveLength(1);
        await after.close();
      } finally {
        await session.service.release('held-poll');
        await server.stop();
      }
    });

    test.each([
      ['the credits service answering 503', { route: 'managed/poll', status: 503, body: { error: 'Busy.' } }],
      ['the credits service out of reach', { route: 'managed/poll', drop: 'before-headers' as const }],
    ])('a resume with %s leaves the node running', { timeout: 90_000 }, async (_name, reply) => {
      await signedIn();
      const projectId = (await call<{ id: string }>('create_project', { name: 'Later' })).id;
      const { node, run } = await interruptedRun(projectId, 'a blue poster');
      await session.service.queue({ ...reply, times: 50 } as Parameters<FakeService['queue']>[0]);
      await session.service.clearRequests();
      const page = await openPage();
      const polled = async () => (await session.service.requestsTo('managed/poll')).filter((r) => r.path.endsWith(`?id=${encodeURIComponent(run)}`)).length;
      await expect.poll(polled, { timeout: 30_000, interval: 250 }).toBeGreaterThan(0);
      await expect.poll(() => page.evaluate(() => window.__talvoTestBridge.isBusy()), { timeout: 30_000, interval: 250 }).toBe(false);
      expect(await call<Row>('get_node', { id: node.id })).toMatchObject({ status: 'running', error: null });
      await session.service.reset();
      await page.close();
    });

    test('a resume while nobody is signed in fails the node with the sign-in text', { timeout: 90_000 }, async () => {
      await signedIn();
      const projectId = (await call<{ id: string }>('create_project', { name: 'Signed out' })).id;
      const { node } = await interruptedRun(projectId, 'a grey poster');
      await call('auth_sign_out');
      const page = await openPage();
      await expect.poll(async () => (await call<Row>('get_node', { id: node.id })).status, { timeout: 30_000, interval: 250 }).toBe('failed');
      expect(await call<Row>('get_node', { id: node.id })).toMatchObject({ error: 'Please sign in again.' });
      await page.close();
    });

    test('a new run of an interrupted step waits for it when it is the same run, and pays anew when the prompt changed', { timeout: 120_000 }, async () => {
      await signedIn();
      await call('delete_provider_key', { provider: 'fal' });
      const projectId = (await call<{ id: string }>('create_project', { name: 'Again' })).id;
      // The interrupted runs are made after the page's start-up resume has read the running
      // nodes, so that it is the step that finds them.
      let startupResumeListed = false;
      const page = await openPage(session.server, (page) =>
        page.on('requestfinished', (request) => {
          if (new URL(request.url()).pathname === '/ipc/list_running_nodes') startupResumeListed = true;
        }),
      );
      await expect.poll(() => startupResumeListed, { timeout: 60_000, interval: 100 }).toBe(true);
      const runStep = (prompt: string) =>
        page.evaluate(
          ({ projectId, card, prompt }) =>
            (window.__talvoTestBridge.webApi.runStep as unknown as (request: unknown) => Promise<Array<{ id: string; status: string }>>)({
              project_id: projectId,
              step_id: 's1',
              step_title: 'Poster',
              capability: 'text-to-image',
              card: { ...window.__talvoTestBridge.catalogue.emptyModelCard(), ...card },
              prompt,
              input_node_ids: [],
              prepared: null,
            }),
          { projectId, card: POSTER_CARD, prompt },
        );
      const runsStarted = async () => (await session.service.requestsTo('managed/run')).length;

      const same = await interruptedRun(projectId, 'a red poster');
      const before = await runsStarted();
      const shared = await runStep('a red poster');
      expect(shared.map((row) => [row.id, row.status])).toEqual([[same.node.id, 'done']]);
      expect(await runsStarted()).toBe(before);

      const other = await interruptedRun(projectId, 'a red poster');
      const fresh = await runStep('a green poster');
      expect(fresh).toHaveLength(1);
      expect(fresh[0]).toMatchObject({ status: 'done' });
      expect(fresh[0]!.id).not.toBe(other.node.id);
      expect(await runsStarted()).toBe(before + 2);
      // The old run is finished on its own.
      await expect.poll(async () => (await call<Row>('get_node', { id: other.node.id })).status, { timeout: 30_000, interval: 250 }).toBe('done');
      await page.close();
    });

    test('a run on Talvo credits that makes three images gives three nodes, and fal never sees the stand-in key', { timeout: 120_000 }, async () => {
      await signedIn();
      await call('delete_provider_key', { provider: 'fal' });
      await session.service.setState({ runImages: 3 });
      await session.fakes.reset();
      const page = await openPage();
      const projectId = (await call<{ id: string }>('create_project', { name: 'Three' })).id;
      const made = await page.evaluate(
        ([projectId, card]) =>
          (window.__talvoTestBridge.webApi.runStep as unknown as (request: unknown) => Promise<Array<{ id: string; title: string; status: string }>>)({
            project_id: projectId,
            step_id: 's1',
            step_title: 'Poster',
            capability: 'text-to-image',
            card: { ...window.__talvoTestBridge.catalogue.emptyModelCard(), ...card },
            prompt: 'three fox posters',
            input_node_ids: [],
            prepared: null,
          }),
        [projectId, POSTER_CARD] as const,
      );
      expect(made.map((row) => [row.title, row.status])).toEqual([
        ['Poster', 'done'],
        ['Poster · 2', 'done'],
        ['Poster · 3', 'done'],
      ]);
      const listed = (await nodes(projectId)).map((row) => row.title);
      expect(listed).toEqual(['Poster', 'Poster · 2', 'Poster · 3']);
      expect(await projectHead(projectId)).toBe(made[0]!.id);
      expect((await session.service.requestsTo('managed/run')).length).toBeGreaterThan(0);
      const log = await session.fakes.requests();
      expect(log.filter((r) => Object.values(r.headers).some((value) => String(value).includes('uwtfq-xwmezio')))).toEqual([]);
      await session.service.setState({ runImages: 1 });
      await page.close();
    });
  });
});
