import { describe, expect, it, vi } from 'vitest';
import type { Node } from '../bridge/records';
import { emptyModelCard } from '../core/modelCards';
import { CreditsError, CreditsUnreachableError } from '../providers/credits';
import type { RunResult } from '../providers/types';
import type { StepRunRequest } from './records';
import { resumeAllProjects, resumeForStep, resumeRuns, resumesInFlight, type ResumeParts } from './resume';
import { stepIdOf } from './memoryEnv';
import { runStepRequest, runsInFlight } from './stepRun';
import { nodeRecord } from '../bridge/testing/nodeRecord';
import { setPageRuns } from '../bridge/pageRuns';
import { fakePageRuns } from '../bridge/testing/fakePageRuns';
import { runsHere, shareRunsHere } from '../core/runsHere';

const card = { ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/poster', display_name: 'Poster Maker' };

function running(id: string, over: Partial<Node> = {}, params: Record<string, unknown> = {}): Node {
  return nodeRecord({
    id,
    project_id: 'p1',
    kind: 'generation',
    title: 'Poster',
    provider: 'fal',
    model_id: 'fal-ai/poster',
    params_json: JSON.stringify({
      prompt: 'a red poster',
      step_id: 's1',
      capability: 'text-to-image',
      resume: { run: `run-${id}`, card, want: 'image', planned: null, agent_set: [], input: { prompt: 'a red poster' } },
      ...params,
    }),
    output_kind: 'image',
    status: 'running',
    created_at: '2026-01-01T00:00:00.000000+00:00',
    ...over,
  });
}

const finished: RunResult = {
  outputs: [{ url: 'https://cdn.example/a.png', kind: 'image', content_type: 'image/png', field: 'images' }],
  text: null,
  raw: {},
  duration_ms: 900,
  model_version: null,
};

function harness(nodes: Node[], poll: (runId: string) => Promise<RunResult>) {
  const store = new Map(nodes.map((node) => [node.id, node]));
  const polls: string[] = [];
  const heads: string[] = [];
  const events: [string, unknown][] = [];
  const providerRuns: string[] = [];
  const parts: ResumeParts = {
    runKey: async () => 'user-key',
    ownKeys: async () => ({ fal: 'user-key', replicate: null }),
    getNode: async (id) => store.get(id) ?? null,
    readFields: async () => [],
    complete: async () => '{}',
    insertNode: async (node) => void store.set(node.id, node),
    updateNode: async (node) => void store.set(node.id, node),
    setHead: async (_p, id) => void heads.push(id),
    uploadInput: async () => 'https://uploads.example/x',
    runOnProvider: async (_p, _k, model) => {
      providerRuns.push(model);
      return finished;
    },
    importOutput: async (url) => ({ path: `projects/p1/artifacts/${url.length}.png`, hash: 'h', kind: 'image' }),
    storeText: async () => ({ path: 'x.txt', hash: 't', kind: 'text' }),
    readFile: async () => new Blob([]),
    loadTools: async () => async () => Promise.reject(new Error('no tools here')),
    storeBlob: async () => ({ path: 'x.bin', hash: 'b', kind: 'file' }),
    now: () => 0,
    pollRun: async (runId, onStatus) => {
      polls.push(runId);
      onStatus('running');
      return poll(runId);
    },
    listStepNodes: async (projectId, stepIds) => [...store.values()].filter((node) => node.project_id === projectId && stepIds.includes(stepIdOf(node)!)),
    listRunningNodes: async () => [...store.values()].filter((node) => node.status === 'running'),
  };
  parts.resumeStep = (request, emit) => resumeForStep(parts, request, emit);
  return { parts, store, polls, heads, events, providerRuns, emit: (name: string, detail: unknown) => void events.push([name, detail]) };
}

const settle = async () => {
  await Promise.all([...resumesInFlight.values()]);
};

describe('resume of interrupted credits runs', () => {
  it('finishes a running node with a resume record as a fresh run would', async () => {
    const h = harness([running('n1')], async () => finished);
    await resumeAllProjects(h.parts, h.emit);
    await settle();
    const node = h.store.get('n1')!;
    expect(node).toMatchObject({ status: 'done', output_url: 'https://cdn.example/a.png' });
    expect(JSON.parse(node.params_json).resume).toBeUndefined();
    expect(h.heads).toEqual(['n1']);
    expect(h.events.map(([name]) => name)).toEqual(['run-status', 'run-status', 'node-updated']);
  });

  it('holds the run as resumed by this page until its plan is closed, and lets go after', async () => {
    const h = harness([running('n1')], async () => finished);
    const seen: [string, boolean][] = [];
    const emit = (name: string) => {
      if (name === 'node-updated') seen.push(['node-updated', runsHere().resumes.has('n1')]);
    };
    let closed: () => void = () => {};
    const closing = new Promise<void>((resolve) => (closed = resolve));
    resumeRuns(h.parts, [...h.store.values()], emit, async () => {
      seen.push(['closing', runsHere().resumes.has('n1')]);
      await closing;
    });
    await vi.waitFor(() =>
      expect(seen).toEqual([
        ['node-updated', true],
        ['closing', true],
      ]),
    );
    expect(runsHere().resumes.has('n1')).toBe(true);
    closed();
    await vi.waitFor(() => expect(runsHere().resumes.has('n1')).toBe(false));
  });

  it.each([
    ['the service answering 503', new CreditsError({ error: 'busy' }, 503), 'running', null],
    ['a refused sign-in (401)', new CreditsError({ error: 'no' }, 401), 'running', null],
    [
      'the service out of reach',
      new CreditsUnreachableError({ error: "Talvo can't reach its servers. Check your connection and try again." }),
      'running',
      null,
    ],
    ['a 502 reply', new CreditsError({ error: 'Bad gateway' }, 502), 'failed', 'Bad gateway'],
    [
      'a failed run at the service',
      new Error('The run did not finish. Its credits were given back.'),
      'failed',
      'The run did not finish. Its credits were given back.',
    ],
    ['nobody signed in', new Error('Please sign in again.'), 'failed', 'Please sign in again.'],
  ])('handles %s', async (_name, failure, status, error) => {
    const h = harness([running('n1')], async () => Promise.reject(failure));
    resumeRuns(h.parts, [...h.store.values()], h.emit);
    await settle();
    expect(h.store.get('n1')).toMatchObject({ status, error });
  });

  it('leaves alone nodes without a record, finished ones and those this page is running', async () => {
    const own = running('n3');
    const h = harness(
      [running('n1', {}, { resume: undefined }), running('n2', { status: 'done' }), own, running('n4', { params_json: '{oops' })],
      async () => finished,
    );
    runsInFlight.add('n3');
    try {
      expect(resumeRuns(h.parts, [...h.store.values()], h.emit)).toBe(0);
    } finally {
      runsInFlight.delete('n3');
    }
  });

  it('learns what other tabs of the program carry out before it looks, and leaves their runs to them', async () => {
    const program = fakePageRuns();
    setPageRuns(program);
    shareRunsHere();
    try {
      const h = harness([running('n1'), running('n2')], async () => finished);
      let looked = false;
      const list = h.parts.listRunningNodes;
      h.parts.listRunningNodes = () => ((looked = true), list());
      const walk = resumeAllProjects(h.parts, h.emit);
      await Promise.resolve();
      expect(looked).toBe(false);
      program.say(['n1']);
      await walk;
      await settle();
      expect(h.polls).toEqual(['run-n2']);
      expect(h.store.get('n1')!.status).toBe('running');
      expect(h.store.get('n2')!.status).toBe('done');
    } finally {
      program.say([]);
      setPageRuns(null);
    }
  });

  it('finishes nothing when the node it read as running was finished meanwhile', async () => {
    const h = harness([running('n1')], async () => finished);
    const readEarlier = [...h.store.values()];
    // The page's own run wrote its outputs after the list was read.
    h.store.set('n1', running('n1', { status: 'done', output_url: 'https://cdn.example/own.png' }));
    expect(resumeRuns(h.parts, readEarlier, h.emit)).toBe(1);
    await settle();
    expect(h.store.get('n1')).toMatchObject({ status: 'done', output_url: 'https://cdn.example/own.png' });
    expect([...h.store.keys()]).toEqual(['n1']);
    expect(h.heads).toEqual([]);
  });

  it('starts one resume per node however often it is asked', async () => {
    let release: (result: RunResult) => void = () => undefined;
    const h = harness([running('n1')], () => new Promise<RunResult>((resolve) => (release = resolve)));
    expect(resumeRuns(h.parts, [...h.store.values()], h.emit)).toBe(1);
    await resumeAllProjects(h.parts, h.emit);
    expect(h.polls).toEqual(['run-n1']);
    release(finished);
    await settle();
    expect(resumesInFlight.size).toBe(0);
  });

  const request = (over: Partial<StepRunRequest> = {}): StepRunRequest => ({
    project_id: 'p1',
    step_id: 's1',
    step_title: 'Poster',
    capability: 'text-to-image',
    card,
    prompt: 'a red poster',
    input_node_ids: [],
    prepared: null,
    ...over,
  });

  it('a new run of the same step waits for the interrupted run instead of paying again', async () => {
    const h = harness([running('n1')], async () => finished);
    const nodes = await runStepRequest(h.parts, request(), h.emit);
    expect(nodes.map((node) => node.id)).toEqual(['n1']);
    expect(h.providerRuns).toEqual([]);
  });

  it.each([
    ['another prompt', request({ prompt: 'a blue poster' })],
    ['another model', request({ card: { ...card, model_id: 'fal-ai/other' } })],
  ])('a new run with %s starts anew and the old node is resumed on its own', async (_name, next) => {
    const h = harness([running('n1')], async () => finished);
    const nodes = await runStepRequest(h.parts, next, h.emit);
    await settle();
    expect(nodes[0]!.id).not.toBe('n1');
    expect(h.providerRuns).toHaveLength(1);
    expect(h.store.get('n1')!.status).toBe('done');
  });

  it('runs anew when the interrupted run failed', async () => {
    const h = harness([running('n1')], async () => Promise.reject(new Error('The run timed out after 30 minutes.')));
    const nodes = await runStepRequest(h.parts, request(), h.emit);
    expect(h.store.get('n1')!.status).toBe('failed');
    expect(nodes[0]!.status).toBe('done');
    expect(h.providerRuns).toHaveLength(1);
  });
});
