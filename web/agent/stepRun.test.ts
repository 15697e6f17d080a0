import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Node, StoredArtifact } from '../bridge/records';
import { CREDITS_PSEUDO_KEY } from '../catalogue/modelFields';
import { emptyInputField, emptyModelCard, type InputField, type ModelCard } from '../core/modelCards';
import type { RunOutput, RunResult } from '../providers/types';
import type { StepRunRequest } from './records';
import type { ToolInput, ToolOptions, ToolResult, ToolSettings } from '../tools/conventions';
import { ToolError } from '../tools/errors';
import { localToolCard } from '../catalogue/localTools';
import { outputCost, pickOutputs, runStepRequest, runsInFlight, type Measured, type StepRunParts } from './stepRun';
import { toolRunsInFlight } from './toolRun';
import { runsHere } from '../core/runsHere';
import {
  INSTRUMENTAL_NOTE,
  NO_SCHEMA_NOTE,
  SETTINGS_LATE_NOTE,
  SETTINGS_UNREADABLE_NOTE,
  TOOL_SETTINGS_SYSTEM,
  prepareModelRun,
  prepareToolRun,
  readJsonObject,
} from './stepPrepare';

function card(over: Partial<ModelCard> = {}): ModelCard {
  return { ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/poster', display_name: 'Poster Maker', ...over };
}

function field(name: string, kind: InputField['kind'], over: Partial<InputField> = {}): InputField {
  return { ...emptyInputField(name, name, kind), ...over };
}

function inputNode(id: string, kind: string): Node {
  return {
    id,
    project_id: 'p1',
    parent_id: null,
    kind: 'input',
    title: id,
    provider: null,
    model_id: null,
    model_version: null,
    params_json: '{}',
    input_node_ids: [],
    output_path: `projects/p1/artifacts/${id}.png`,
    output_url: null,
    output_hash: id,
    output_kind: kind,
    cost_usd: null,
    duration_ms: null,
    status: 'done',
    error: null,
    created_at: '2026-01-01T00:00:00.000000+00:00',
  };
}

const image = (url: string, over: Partial<RunOutput> = {}): RunOutput => ({ url, kind: 'image', content_type: 'image/png', field: 'images', ...over });
const result = (outputs: RunOutput[], over: Partial<RunResult> = {}): RunResult => ({
  outputs,
  text: null,
  raw: { outputs: outputs.length },
  duration_ms: 1200,
  model_version: 'v1',
  ...over,
});

/** An in-memory store, artifact folder and provider behind the pipeline. */
type Tool = (id: string, inputs: ToolInput[], settings: ToolSettings, options?: ToolOptions) => Promise<ToolResult>;

function harness(
  options: {
    fields?: InputField[];
    key?: string | null;
    result?: RunResult | Error;
    brain?: string | Error | 'never';
    tool?: Tool;
    measure?: Measured | Error;
  } = {},
) {
  const nodes = new Map<string, Node>();
  const order: string[] = [];
  const heads: string[] = [];
  const events: [string, unknown][] = [];
  const imported: string[] = [];
  const uploads: string[] = [];
  const calls: { key: string; input: Record<string, unknown>; inFlight: boolean }[] = [];
  const updates: Node[] = [];
  const asked: { system: string; prompt: string }[] = [];
  const tools: { id: string; inputs: ToolInput[]; settings: ToolSettings }[] = [];
  const blobs: { ext: string; type: string | null }[] = [];
  let clock = 1000;
  nodes.set('a1', inputNode('a1', 'image'));
  nodes.set('a2', inputNode('a2', 'image'));
  const stored = (hash: string, kind: StoredArtifact['kind']): StoredArtifact => ({ path: `projects/p1/artifacts/${hash}.bin`, hash, kind });
  const parts: StepRunParts = {
    runKey: async (provider) => {
      const key = options.key === undefined ? 'user-fal-key' : options.key;
      if (!key)
        throw new Error(
          provider === 'fal' ? 'Connect your fal key, or add Talvo credits, to run this model.' : `Connect your ${provider} key to run this model.`,
        );
      return key;
    },
    ownKeys: async () => ({ fal: options.key === CREDITS_PSEUDO_KEY ? null : (options.key ?? 'user-fal-key'), replicate: null }),
    getNode: async (id) => nodes.get(id) ?? null,
    readFields: async () => options.fields ?? [],
    complete: async (system, prompt, _keys, signal) => {
      asked.push({ system, prompt });
      const brain = options.brain ?? '{}';
      if (brain === 'never') return new Promise<string>((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
      if (brain instanceof Error) throw brain;
      return brain;
    },
    insertNode: async (node) => {
      nodes.set(node.id, { ...node });
      order.push(node.id);
    },
    updateNode: async (node) => {
      updates.push({ ...node });
      nodes.set(node.id, { ...node });
    },
    setHead: async (_project, id) => {
      heads.push(id);
    },
    uploadInput: async (_provider, _key, path) => {
      uploads.push(path);
      return `https://uploads.example/${path.split('/').pop()}`;
    },
    runOnProvider: async (_provider, key, _model, input, onStatus, _signal, onStart) => {
      calls.push({ key, input, inFlight: runsInFlight.size > 0 });
      onStatus('queued');
      await onStart?.('run-7');
      if (options.result instanceof Error) throw options.result;
      return options.result ?? result([image('https://cdn.example/one.png')]);
    },
    importOutput: async (url) => {
      imported.push(url);
      if (url.includes('broken')) throw new Error('HTTP 404');
      return stored(url.replace(/\W/g, ''), url.endsWith('.glb') ? '3d' : 'image');
    },
    storeText: async () => stored('text', 'text'),
    measure: async () => {
      if (options.measure instanceof Error) throw options.measure;
      return options.measure ?? null;
    },
    readFile: async (path) => new Blob([path], { type: 'image/png' }),
    loadTools: async () => async (id, inputs, settings, toolOptions) => {
      tools.push({ id, inputs, settings });
      clock += 2500;
      if (!options.tool) return { blob: new Blob(['out'], { type: 'image/jpeg' }), name: 'a1-resized.JPG', kind: 'image' };
      return options.tool(id, inputs, settings, toolOptions);
    },
    storeBlob: async (_blob, ext, type) => {
      blobs.push({ ext, type });
      return stored(`tool-${blobs.length}`, 'image');
    },
    now: () => clock,
  };
  const emit = (name: string, detail: unknown) => events.push([name, detail]);
  return { parts, nodes, order, heads, events, imported, uploads, calls, updates, asked, tools, blobs, emit };
}

function request(over: Partial<StepRunRequest> = {}): StepRunRequest {
  return {
    project_id: 'p1',
    step_id: 's1',
    step_title: 'Poster',
    capability: 'text-to-image',
    card: card(),
    prompt: 'a red poster',
    input_node_ids: [],
    prepared: null,
    ...over,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('runStepRequest', () => {
  it('runs a step end to end: running node, outputs stored, extra outputs numbered, head on the first', async () => {
    const h = harness({ result: result([image('https://cdn.example/1.png'), image('https://cdn.example/2.png'), image('https://cdn.example/3.png')]) });
    const nodes = await runStepRequest(h.parts, request(), h.emit);
    expect(nodes.map((node) => [node.title, node.status, node.output_url])).toEqual([
      ['Poster', 'done', 'https://cdn.example/1.png'],
      ['Poster · 2', 'done', 'https://cdn.example/2.png'],
      ['Poster · 3', 'done', 'https://cdn.example/3.png'],
    ]);
    expect(new Set(nodes.map((node) => node.created_at)).size).toBe(1);
    expect(h.heads).toEqual([nodes[0]!.id]);
    expect(h.calls[0]!.inFlight).toBe(true);
    expect(runsInFlight.size).toBe(0);
    const first = h.events[0]!;
    expect(first[0]).toBe('node-updated');
    expect((first[1] as Node).status).toBe('running');
    const statuses = h.events.filter(([name]) => name === 'run-status').map(([, detail]) => (detail as { status: string }).status);
    expect(statuses).toEqual(['uploading inputs', 'starting', 'queued', 'saving']);
    const params = JSON.parse(nodes[0]!.params_json) as Record<string, unknown>;
    expect(params).toMatchObject({
      prompt: 'a red poster',
      step_id: 's1',
      capability: 'text-to-image',
      outputs: ['https://cdn.example/1.png', 'https://cdn.example/2.png', 'https://cdn.example/3.png'],
    });
    expect(params.resume).toBeUndefined();
  });

  it.each([
    ['no key', { key: null }, 'Connect your fal key, or add Talvo credits, to run this model.'],
    [
      'a required field unset',
      { fields: [field('prompt', 'text'), field('seed_image', 'media', { media_kind: 'image', required: true })] },
      'Poster Maker needs seed_image before it can run. Open Adjust to set it.',
    ],
  ])('fails before any node exists with %s', async (_name, options, text) => {
    const h = harness(options);
    await expect(runStepRequest(h.parts, request(), h.emit)).rejects.toThrow(text);
    expect(h.order).toEqual([]);
    expect(h.events).toEqual([]);
  });

  it('writes the resume record when a credits run has its id, and drops it once finished', async () => {
    const h = harness({ key: CREDITS_PSEUDO_KEY });
    const nodes = await runStepRequest(h.parts, request(), h.emit);
    const resumed = h.updates.find((node) => node.status === 'running')!;
    expect(JSON.parse(resumed.params_json).resume).toMatchObject({
      run: 'run-7',
      want: 'image',
      card: { model_id: 'fal-ai/poster' },
      input: { prompt: 'a red poster' },
    });
    expect(JSON.parse(nodes[0]!.params_json).resume).toBeUndefined();
    expect(nodes[0]!.status).toBe('done');
  });

  it('writes no resume record for a run on the user key', async () => {
    const h = harness();
    await runStepRequest(h.parts, request(), h.emit);
    expect(h.updates.filter((node) => node.status === 'running')).toEqual([]);
  });

  it('sends only the first image as image_url for a model without a schema', async () => {
    const h = harness();
    const nodes = await runStepRequest(h.parts, request({ input_node_ids: ['a1', 'a2'] }), h.emit);
    expect(h.calls[0]!.input).toEqual({ prompt: 'a red poster', image_url: 'https://uploads.example/a1.png' });
    expect(nodes[0]!.parent_id).toBe('a1');
  });

  it('uploads a file once even when two slots use it', async () => {
    const fields = [
      field('prompt', 'text'),
      field('image_url', 'media', { media_kind: 'image', required: true }),
      field('style_url', 'media', { media_kind: 'image' }),
    ];
    const prepared = {
      fields,
      values: { prompt: 'a red poster' },
      media: [
        { name: 'image_url', label: '', kind: 'image' as const, multiple: false, required: true, node_ids: ['a1'] },
        { name: 'style_url', label: '', kind: 'image' as const, multiple: false, required: false, node_ids: ['a1'] },
      ],
      agent_set: [],
      missing: [],
      notes: [],
    };
    const h = harness({ fields });
    await runStepRequest(h.parts, request({ input_node_ids: ['a1'], prepared }), h.emit);
    expect(h.uploads).toEqual(['projects/p1/artifacts/a1.png']);
    expect(h.calls[0]!.input).toMatchObject({ image_url: 'https://uploads.example/a1.png', style_url: 'https://uploads.example/a1.png' });
    expect(prepared.media[0]!.node_ids).toEqual(['a1']);
  });

  it.each([
    ['a text-only result', result([], { text: 'Once upon a time' }), { status: 'done', output_kind: 'text', output_url: null, error: null }],
    [
      'no output at all',
      result([], { raw: { detail: 'x'.repeat(400) } }),
      { status: 'failed', error: `The model finished but returned no file or text. Response: ${JSON.stringify({ detail: 'x'.repeat(400) }).slice(0, 300)}` },
    ],
    ['a download that fails', result([image('https://cdn.example/broken.png')]), { status: 'failed', error: 'The output could not be downloaded: HTTP 404' }],
    ['a provider failure', new Error('fal refused the request: bad prompt'), { status: 'failed', error: 'fal refused the request: bad prompt' }],
  ])('finishes %s', async (_name, outcome, expected) => {
    const h = harness({ result: outcome });
    const nodes = await runStepRequest(h.parts, request(), h.emit);
    expect(nodes).toHaveLength(1);
    expect(nodes[0]).toMatchObject(expected);
    expect(h.nodes.get(nodes[0]!.id)).toMatchObject(expected);
    expect(h.heads).toEqual(nodes[0]!.status === 'done' ? [nodes[0]!.id] : []);
    expect(runsInFlight.size).toBe(0);
  });

  it.each(['file:///home/user/.ssh/id_rsa', '/etc/passwd', 'projects/other/artifacts/x.png', 'http://cdn.example/a.png', 'ftp://cdn.example/a.png'])(
    'never fetches the output address %s',
    async (url) => {
      const h = harness({ result: result([image(url)]) });
      const nodes = await runStepRequest(h.parts, request(), h.emit);
      expect(h.imported).toEqual([]);
      expect(nodes[0]!.status).toBe('failed');
      expect(nodes[0]!.error).toMatch(/^The output could not be downloaded: The output address .* is not a web address Talvo downloads\.$/);
    },
  );

  it('keeps the data, https, loopback and temporary outputs', async () => {
    const urls = ['data:image/png;base64,AAAA', 'https://cdn.example/a.png', 'http://127.0.0.1:47900/files/a.png', 'temp:talvo-elevenlabs/1-a.mp3'];
    const h = harness({ result: result(urls.map((url) => image(url))) });
    await runStepRequest(h.parts, request(), h.emit);
    expect(h.imported).toEqual(urls);
  });

  it('reports a stop as "The run was stopped."', async () => {
    const stop = new AbortController();
    const h = harness();
    h.parts.runOnProvider = async () => {
      stop.abort();
      throw Object.assign(new Error('aborted'), { name: 'AbortError' });
    };
    const nodes = await runStepRequest(h.parts, request(), h.emit, stop.signal);
    expect(nodes[0]).toMatchObject({ status: 'failed', error: 'The run was stopped.' });
  });

  it('keeps the run in flight until its nodes are written, so a resume cannot finish it again', async () => {
    const h = harness();
    const writes: [string, boolean][] = [];
    const updateNode = h.parts.updateNode;
    h.parts.updateNode = async (node) => {
      writes.push([node.status, runsInFlight.has(node.id)]);
      return updateNode(node);
    };
    const [node] = await runStepRequest(h.parts, request(), h.emit);
    expect(writes.at(-1)).toEqual(['done', true]);
    expect(runsInFlight.has(node!.id)).toBe(false);
  });

  // A provider that ignores the stop and answers anyway, before or while its output is stored.
  it.each([
    ['the reply lands after the stop', 'reply'],
    ['the stop comes while the output is stored', 'import'],
  ])('a stopped run stays stopped when %s', async (_name, when) => {
    const stop = new AbortController();
    const h = harness();
    const run = h.parts.runOnProvider;
    h.parts.runOnProvider = async (...args) => {
      const answer = await run(...args);
      if (when === 'reply') stop.abort();
      return answer;
    };
    const importOutput = h.parts.importOutput;
    h.parts.importOutput = async (...args) => {
      const stored = await importOutput(...args);
      if (when === 'import') stop.abort();
      return stored;
    };
    const nodes = await runStepRequest(h.parts, request(), h.emit, stop.signal);
    expect(nodes).toEqual([expect.objectContaining({ status: 'failed', error: 'The run was stopped.' })]);
    expect(h.heads).toEqual([]);
    expect(h.events.filter(([name]) => name === 'node-updated').map(([, node]) => (node as Node).status)).toEqual(['running', 'failed']);
  });
});

// Views read a node that the store keeps "running" as running only while this page holds its
// run: held from before the node is first shown until after its last update, and let go when
// the node could not even be stored.
describe('the page holds the runs it carries out', () => {
  const resize = localToolCard('resize-image')!;
  it.each([
    ['a provider run', request()],
    ['a credits run', request()],
    ['an on-device run', request({ step_title: 'Square', capability: 'resize-image', card: resize, prompt: 'square', input_node_ids: ['a1'] })],
  ])('%s', async (name, asked) => {
    const h = harness(name === 'a credits run' ? { key: CREDITS_PSEUDO_KEY } : {});
    const held: [string, boolean][] = [];
    const emit = (event: string, detail: unknown) => {
      if (event === 'node-updated') held.push([(detail as Node).status, runsHere().runs.has((detail as Node).id)]);
    };
    const nodes = await runStepRequest(h.parts, asked, emit);
    expect(held[0]).toEqual(['running', true]);
    expect(held.find(([status]) => status === 'done')).toEqual(['done', true]);
    expect(nodes.some((node) => runsHere().runs.has(node.id))).toBe(false);
  });

  it('lets go of a node that could not be stored', async () => {
    const h = harness();
    h.parts.insertNode = async () => Promise.reject(new Error('disk full'));
    await expect(runStepRequest(h.parts, request(), h.emit)).rejects.toThrow('disk full');
    expect(runsHere().runs.size).toBe(0);
  });
});

describe('pickOutputs', () => {
  const obj = image('https://cdn.example/m.obj', { kind: '3d', content_type: 'model/obj', field: 'model_obj' });
  const glb = image('https://cdn.example/m.glb', { kind: '3d', content_type: 'model/gltf-binary', field: 'model_mesh' });
  it.each([
    ['3D keeps only the GLB', [obj, glb], '3d', [glb]],
    ['the wanted kind wins', [image('https://a/1.png', { kind: 'video' }), image('https://a/2.png')], 'image', [image('https://a/2.png')]],
    [
      '"file" keeps all',
      [image('https://a/1.png', { kind: 'video' }), image('https://a/2.png')],
      'file',
      [image('https://a/1.png', { kind: 'video' }), image('https://a/2.png')],
    ],
    [
      'at most eight',
      Array.from({ length: 10 }, (_, i) => image(`https://a/${i}.png`)),
      'image',
      Array.from({ length: 8 }, (_, i) => image(`https://a/${i}.png`)),
    ],
  ])('%s', (_name, outputs, want, expected) => {
    expect(pickOutputs(outputs, want)).toEqual(expected);
  });
});

describe('readJsonObject', () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ['Sure: {"values":{"x":"}"}} done {"b":2}', { values: { x: '}' } }],
    ['{ not json } then {"c":3}', { c: 3 }],
  ])('reads %s', (text, expected) => {
    expect(readJsonObject(text)).toEqual(expected);
  });
  it.each([
    ['no braces here', 'the agent replied without JSON'],
    ['{ broken', 'the agent replied without JSON'],
    ['{ broken }', /^json error: /],
  ])('refuses %s', (text, error) => {
    expect(() => readJsonObject(text)).toThrow(error);
  });
});

describe('prepareModelRun', () => {
  it('notes a model without an input schema', async () => {
    const h = harness();
    const prepared = await prepareModelRun(h.parts, card(), 'a red poster', 'text-to-image', []);
    expect(prepared.notes).toEqual([NO_SCHEMA_NOTE]);
  });

  it('makes a music run instrumental when the lyrics are missing', async () => {
    const h = harness({ fields: [field('prompt', 'text', { required: true }), field('lyrics', 'longtext', { required: true })] });
    const prepared = await prepareModelRun(h.parts, card(), 'calm piano', 'music', []);
    expect(prepared.values.lyrics).toBe('[instrumental]');
    expect(prepared.agent_set).toContain('lyrics');
    expect(prepared.notes).toContain(INSTRUMENTAL_NOTE);
    expect(prepared.missing).toEqual([]);
  });

  it.each([
    ['a speed field only', [field('speed', 'number', { default: 1.0, minimum: 0.5, maximum: 2 })], { text: 'Welcome home', speed: 0.85 }, []],
    [
      'an instruction field',
      [field('style_instructions', 'text'), field('speed', 'number', { default: 1 })],
      { text: 'Welcome home', style_instructions: 'whispering, slow' },
      [],
    ],
    [
      'an enum offering whispering',
      [field('emotion', 'enum', { enum_values: ['Neutral', 'Whispering'] })],
      { text: 'Welcome home', emotion: 'Whispering' },
      [],
    ],
    [
      'no setting for it',
      [],
      { text: 'Welcome home' },
      ['This model has no setting for how to speak, so "whispering, slow" was left out of the script rather than read aloud.'],
    ],
  ])('splits a spoken delivery from its script with %s', async (_name, extra, values, notes) => {
    const h = harness({ fields: [field('text', 'longtext', { required: true }), ...extra] });
    const prepared = await prepareModelRun(h.parts, card({ model_id: 'fal-ai/tts' }), '[whispering, slow] Welcome home', 'text-to-speech', []);
    expect(prepared.values).toEqual(values);
    expect(prepared.notes.filter((note) => note.startsWith('This model has no'))).toEqual(notes);
  });

  it('leaves the tags to a model that reads them', async () => {
    const h = harness({ fields: [field('text', 'longtext', { required: true }), field('speed', 'number', { default: 1 })] });
    const prepared = await prepareModelRun(h.parts, card({ model_id: 'fal-ai/eleven-v3' }), '[whispering] Welcome home', 'text-to-speech', []);
    expect(prepared.values).toEqual({ text: '[whispering] Welcome home' });
  });

  it('sets the count and the length the request leaves to the system', async () => {
    const fields = [field('prompt', 'text', { required: true }), field('num_images', 'integer', { default: 1, minimum: 1, maximum: 4 })];
    const h = harness({ fields });
    const prepared = await prepareModelRun(h.parts, card(), 'make three different versions of a fox poster', 'text-to-image', []);
    expect(prepared.values.num_images).toBe(3);
    expect(prepared.agent_set).toContain('num_images');
    const video = harness({ fields: [field('prompt', 'text', { required: true }), field('duration', 'enum', { enum_values: ['5', '10'] })] });
    const clip = await prepareModelRun(video.parts, card(), 'a fox running', 'text-to-video', []);
    expect(clip.values.duration).toBe('5');
    expect(clip.notes).toContain('No length was given, so this makes 5 s. Say how long you want it to change that.');
    const asked = await prepareModelRun(video.parts, card(), 'a fox running for 10 seconds', 'text-to-video', []);
    expect(asked.values.duration).toBe('10');
    expect(asked.notes).toEqual([]);
  });

  it.each([
    ['a fast brand new ad', undefined],
    ['make it 1080p please', '1080p'],
    ['make it 1080px wide', undefined],
  ])('keeps a brain-chosen price setting only when the request names it: %s', async (prompt, kept) => {
    const fields = [field('prompt', 'text'), field('resolution', 'enum', { enum_values: ['720p', '1080p'], default: '720p' })];
    const h = harness({ fields, brain: 'Here: {"values":{"resolution":"1080p"}}' });
    const prepared = await prepareModelRun(h.parts, card(), prompt, 'text-to-video', []);
    expect(prepared.values.resolution).toBe(kept);
    expect(prepared.agent_set.includes('resolution')).toBe(kept !== undefined);
  });

  it('fills a reference list slot with every fitting input for a reference model', async () => {
    const fields = [field('prompt', 'text'), field('reference_images', 'media_list', { media_kind: 'image' })];
    const h = harness({ fields, key: CREDITS_PSEUDO_KEY });
    const prepared = await prepareModelRun(h.parts, card({ model_id: 'fal-ai/Reference-to-image' }), 'two friends', 'text-to-image', ['a1', 'gone', 'a2']);
    expect(prepared.media.find((slot) => slot.name === 'reference_images')?.node_ids).toEqual(['a1', 'a2']);
  });

  it.each([
    ['a brain that never answers', 'never' as const, SETTINGS_LATE_NOTE],
    ['a failing brain', new Error('down'), SETTINGS_LATE_NOTE],
    ['an answer without JSON', 'no idea', SETTINGS_UNREADABLE_NOTE],
  ])('uses defaults with %s', async (_name, brain, note) => {
    vi.useFakeTimers();
    const fields = [field('prompt', 'text'), field('style', 'enum', { enum_values: ['a', 'b'], default: 'a' })];
    const h = harness({ fields, brain });
    const pending = prepareModelRun(h.parts, card(), 'x', 'text-to-image', []);
    await vi.advanceTimersByTimeAsync(25_000);
    const prepared = await pending;
    expect(prepared.notes).toEqual([note]);
    expect(prepared.values.style).toBeUndefined();
  });
});

const statusTexts = (events: [string, unknown][]) =>
  events.filter(([name]) => name === 'run-status').map(([, detail]) => (detail as { status: string }).status);

describe('on-device steps', () => {
  const resize = localToolCard('resize-image')!;
  const toolRequest = (over: Partial<StepRunRequest> = {}) =>
    request({ step_title: 'Square', capability: 'resize-image', card: resize, prompt: 'make it square, 640 wide', input_node_ids: ['a1'], ...over });

  it('runs the tool on the placed files and finishes one free node on the head', async () => {
    let busy = 0;
    const h = harness({
      tool: async (_id, _inputs, _settings, options) => {
        busy = toolRunsInFlight();
        for (const fraction of [0.1, 0.1, 0.5, 2]) options?.onProgress?.(fraction);
        options?.onProgress?.(0.9, 'encoding');
        return { blob: new Blob(['out'], { type: 'image/jpeg' }), name: 'square.JPG', kind: 'image' };
      },
    });
    const nodes = await runStepRequest(h.parts, toolRequest(), h.emit);
    expect(nodes).toHaveLength(1);
    expect(nodes[0]).toMatchObject({
      provider: 'local',
      status: 'done',
      cost_usd: 0,
      duration_ms: 2500,
      parent_id: 'a1',
      output_path: 'projects/p1/artifacts/tool-1.bin',
    });
    expect(h.tools[0]!.id).toBe('resize-image');
    expect(h.tools[0]!.inputs.map(({ name, kind, slot }) => [name, kind, slot])).toEqual([['a1.png', 'image', 'image']]);
    expect(h.tools[0]!.settings).toMatchObject({ aspect: '1:1', width: 640, fit: 'cover' });
    expect(h.blobs).toEqual([{ ext: 'jpg', type: 'image/jpeg' }]);
    expect(statusTexts(h.events)).toEqual(['reading inputs', 'working · 10%', 'working · 50%', 'working · 100%', 'encoding', 'saving']);
    const params = JSON.parse(nodes[0]!.params_json);
    expect(params).toMatchObject({ prompt: 'make it square, 640 wide', step_id: 's1', capability: 'resize-image', media: { image: ['a1'] } });
    expect(params.agent_set).toEqual(expect.arrayContaining(['aspect', 'width']));
    expect(h.heads).toEqual([nodes[0]!.id]);
    // The page stays busy while the tool runs, but the resume never sees the node.
    expect([busy, toolRunsInFlight(), runsInFlight.size]).toEqual([1, 0, 0]);
  });

  it("fails the node with the tool's sentence and leaves the head", async () => {
    const h = harness({ tool: async () => Promise.reject(new ToolError('This needs an image to work on.')) });
    const nodes = await runStepRequest(h.parts, toolRequest(), h.emit);
    expect(nodes[0]).toMatchObject({ status: 'failed', error: 'This needs an image to work on.', cost_usd: null, duration_ms: 2500 });
    expect(h.heads).toEqual([]);
    expect(h.nodes.get(nodes[0]!.id)?.status).toBe('failed');
  });

  it('ends a run stopped while the tools load as "The run was stopped."', async () => {
    const stop = new AbortController();
    const h = harness();
    const load = h.parts.loadTools;
    h.parts.loadTools = async () => {
      stop.abort();
      return load();
    };
    const nodes = await runStepRequest(h.parts, toolRequest(), h.emit, stop.signal);
    expect(nodes[0]).toMatchObject({ status: 'failed', error: 'The run was stopped.' });
    expect(h.tools).toEqual([]);
  });

  it.each([
    ['a card that is no tool', toolRequest({ card: { ...resize, model_id: 'local/flux', display_name: 'Flux' } }), 'Flux is not a tool on this device.'],
    ['a tool without its file', toolRequest({ input_node_ids: [] }), 'Resize image needs image before it can run. Open Adjust to set it.'],
  ])('fails before any node exists with %s', async (_name, req, text) => {
    const h = harness();
    await expect(runStepRequest(h.parts, req, h.emit)).rejects.toThrow(text.replace('Resize image', resize.display_name));
    expect(h.order).toEqual([]);
  });

  it("hands the tool the page's word timings with the run's stop, none heard counting as no words", async () => {
    const heard: Array<[string, AbortSignal | undefined]> = [];
    const answers: Array<unknown[]> = [];
    const h = harness({
      tool: async (_id, _inputs, _settings, options) => {
        answers.push(await options!.wordTimings!(new Blob(['x']), 'sound.mp3'));
        answers.push(await options!.wordTimings!(new Blob(['y']), 'sound.mp3'));
        return { blob: new Blob(['out'], { type: 'image/jpeg' }), name: 'square.jpg', kind: 'image' };
      },
    });
    const words = [{ start: 0.5, end: 0.9, text: 'hello' }];
    h.parts.wordTimings = async (blob, name, signal) => {
      heard.push([name, signal]);
      return (await blob.text()) === 'x' ? words : null;
    };
    const stop = new AbortController();
    await runStepRequest(h.parts, toolRequest(), h.emit, stop.signal);
    expect(answers).toEqual([words, []]);
    expect(heard).toEqual([
      ['sound.mp3', stop.signal],
      ['sound.mp3', stop.signal],
    ]);
  });

  it('gives a convert its output kind by the chosen format', async () => {
    const h = harness();
    const nodes = await runStepRequest(h.parts, toolRequest({ capability: 'convert', card: localToolCard('convert')!, prompt: 'convert to jpg' }), h.emit);
    expect(h.order).toHaveLength(1);
    expect(JSON.parse(nodes[0]!.params_json).settings).toMatchObject({ format: 'jpg' });
    expect((h.events[0]![1] as Node).output_kind).toBe('image');
  });
});

describe('prepareToolRun', () => {
  const resize = localToolCard('resize-image')!;

  it('asks the fall-back brain with the tool text, then lets name=value in the request win', async () => {
    const h = harness({ brain: '{"values":{"fit":"contain","width":300}}' });
    const prepared = await prepareToolRun(h.parts, resize, 'make it square, width=800', ['a1']);
    expect(h.asked[0]!.system).toBe(TOOL_SETTINGS_SYSTEM);
    expect(h.asked[0]!.prompt).toContain(`Task: ${resize.display_name}`);
    expect(h.asked[0]!.prompt).toContain('Already read from the request: aspect="1:1"');
    expect(prepared.values).toMatchObject({ aspect: '1:1', fit: 'contain', width: '800' });
    expect(prepared.agent_set).toContain('fit');
    expect(prepared.agent_set).not.toContain('width');
    expect(prepared.media.find((slot) => slot.name === 'image')?.node_ids).toEqual(['a1']);
  });

  it("asks nobody without a key of the user's own or without a request", async () => {
    const credits = harness({ key: CREDITS_PSEUDO_KEY });
    await prepareToolRun(credits.parts, resize, 'make it square', ['a1']);
    const blank = harness();
    await prepareToolRun(blank.parts, resize, '  ', ['a1']);
    expect([...credits.asked, ...blank.asked]).toEqual([]);
  });

  it('is what prepareModelRun answers for an on-device card', async () => {
    const h = harness({ key: null });
    const prepared = await prepareModelRun(h.parts, resize, 'make it square', 'resize-image', ['a1']);
    expect(prepared.values.aspect).toBe('1:1');
  });
});

describe('outputCost', () => {
  const perSecond = card({ unit_price: 0.1, unit: 'second' });
  it.each([
    ['a measured sound', perSecond, { seconds: 12.5, pixels: null }, 30, 1.25],
    ['nothing measured: the planned length', perSecond, null, 30, 3],
    ['nothing measured nor planned', perSecond, null, null, null],
    ['a per-item price', card({ unit_price: 0.04, unit: 'image' }), { seconds: 9, pixels: null }, 30, 0.04],
  ])('prices %s', (_name, priced, measured, planned, cost) => {
    expect(outputCost(priced, measured, planned, 'a song')).toBe(cost);
  });

  it('prices a timed run by its stored file, and by the plan when the measurement fails', async () => {
    const song = result([{ url: 'https://cdn.example/song.mp3', kind: 'audio', content_type: 'audio/mpeg', field: 'audio' }]);
    const music = { capability: 'music', card: card({ unit_price: 0.1, unit: 'second' }), prompt: 'a 20 second jingle' };
    const measured = harness({ result: song, measure: { seconds: 12.5, pixels: null } });
    measured.parts.importOutput = async () => ({ path: 'projects/p1/artifacts/s.mp3', hash: 's', kind: 'audio' });
    expect((await runStepRequest(measured.parts, request(music), measured.emit))[0]!.cost_usd).toBe(1.25);
    const failed = harness({ result: song, measure: new Error('unreadable') });
    failed.parts.importOutput = measured.parts.importOutput;
    expect((await runStepRequest(failed.parts, request(music), failed.emit))[0]!.cost_usd).toBe(2);
  });
});
