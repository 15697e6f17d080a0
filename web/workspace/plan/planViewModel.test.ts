import { afterEach, describe, expect, test, vi } from 'vitest';
import { emptyModelCard, type ModelCard } from '../../core/modelCards';
import type { Node } from '../../core/records';
import type { AgentPlan, PlanStep } from '../agentRecords';
import {
  creditsLabel,
  durationText,
  filmLabel,
  focusStepIndex,
  followUps,
  groupPicture,
  jobView,
  moneyText,
  planRows,
  priceText,
  remainingEstimate,
  sceneOf,
  selectedCard,
  stepInputs,
  stepPositionLabel,
  stepPrice,
  stepIndex,
  stepRefIndex,
  stepStates,
  takeUndoNote,
  turnOnJob,
  UNDO_NOTE_KEY,
  type ChosenVersions,
  type LiveOptions,
  type StepState,
} from './index';

const card = (more: Partial<ModelCard> = {}): ModelCard => ({ ...emptyModelCard(), provider: 'fal', model_id: 'm', ...more });
const priced = (dollars: number, more: Partial<ModelCard> = {}) => card({ unit_price: dollars, unit: 'image', ...more });

const step = (id: string, more: Partial<PlanStep> = {}): PlanStep => ({
  id,
  title: `Title ${id}`,
  capability: 'text-to-image',
  capability_label: 'Text to image',
  output_kind: 'image',
  search: '',
  prompt: 'a cat',
  inputs: [],
  candidates: [priced(0.04)],
  ...more,
});

const plan = (steps: PlanStep[], more: Partial<AgentPlan> = {}): AgentPlan => ({ summary: '', steps, planner: '', inputs: [], notes: [], ...more });

let clock = 0;
const node = (id: string, stepId: string | null, status: string, more: Partial<Node> = {}): Node => ({
  id,
  project_id: 'p',
  parent_id: null,
  kind: 'generation',
  title: id,
  provider: 'fal',
  model_id: 'm',
  model_version: null,
  params_json: JSON.stringify(stepId ? { step_id: stepId } : {}),
  input_node_ids: [],
  output_path: null,
  output_url: null,
  output_hash: null,
  output_kind: 'image',
  cost_usd: null,
  duration_ms: null,
  status,
  error: null,
  created_at: String(clock++),
  ...more,
});

const here = (runs: string[] = [], resumes: string[] = [], elsewhere: string[] = []) => ({
  runs: new Set(runs),
  resumes: new Set(resumes),
  elsewhere: new Set(elsewhere),
});
const idle: LiveOptions = { activeStepId: null, here: here() };
const states = (p: AgentPlan, nodes: Node[], meta: ChosenVersions = {}, options = idle) => stepStates(p, meta, nodes, options);
const pick = (s: StepState) => ({ current: s.current?.id ?? null, index: s.currentIndex, failed: s.failedNode?.id ?? null, status: s.status });

describe('stepStates', () => {
  const one = plan([step('s1')]);
  const attempts = [node('v1', 's1', 'done'), node('v2', 's1', 'done'), node('f', 's1', 'failed'), node('other', 'x', 'done')];

  test.each([
    ['no current entry', {}, { current: 'v2', index: 1, failed: 'f', status: 'done' }],
    ['an entry naming the first version', { current: { s1: 'v1' } }, { current: 'v1', index: 0, failed: 'f', status: 'done' }],
    ['an empty entry', { current: { s1: '' } }, { current: null, index: -1, failed: 'f', status: 'failed' }],
    ['a null entry', { current: { s1: null } }, { current: null, index: -1, failed: 'f', status: 'failed' }],
    ['an entry naming no done version', { current: { s1: 'f' } }, { current: 'v2', index: 1, failed: 'f', status: 'done' }],
  ] as const)('%s', (_, meta, expected) => {
    const [state] = states(one, attempts, meta);
    expect(state!.versions.map((v) => v.id)).toEqual(['v1', 'v2']);
    expect(pick(state!)).toEqual(expected);
  });

  test('a failure before the current version is not carried', () => {
    const [state] = states(one, [node('f', 's1', 'failed'), node('v', 's1', 'done')]);
    expect(pick(state!)).toEqual({ current: 'v', index: 0, failed: null, status: 'done' });
  });

  // Only the page that runs a node knows it runs: one left "running" by an earlier page was cut
  // off, whatever turn is live now, unless the page can finish it from its resume record.
  const record = { run: 'run-1', card: { provider: 'fal', model_id: 'm' } };
  const withRecord = (id: string, status: string) => node(id, 's1', status, { params_json: JSON.stringify({ step_id: 's1', resume: record }) });
  test.each([
    ['run by this page', node('r', 's1', 'running'), here(['r']), { running: true, resuming: false, interrupted: false, status: 'running' }],
    ['left by an earlier page', node('r', 's1', 'running'), here(), { running: false, resuming: false, interrupted: true, status: 'failed' }],
    [
      'left by an earlier page with a resume record',
      withRecord('r', 'running'),
      here(),
      { running: false, resuming: true, interrupted: false, status: 'running' },
    ],
    ['being resumed by this page', withRecord('r', 'running'), here([], ['r']), { running: false, resuming: true, interrupted: false, status: 'running' }],
    [
      'a credits run of this page with its record',
      withRecord('r', 'running'),
      here(['r']),
      { running: true, resuming: false, interrupted: false, status: 'running' },
    ],
    [
      'done, its plan still being closed by the resume',
      withRecord('r', 'done'),
      here([], ['r']),
      { running: false, resuming: true, interrupted: false, status: 'done' },
    ],
    [
      'a record without a card, which nothing can resume',
      node('r', 's1', 'running', { params_json: JSON.stringify({ step_id: 's1', resume: { run: 'run-1' } }) }),
      here(),
      { running: false, resuming: false, interrupted: true, status: 'failed' },
    ],
  ] as const)('a node %s', (_, entry, runs, expected) => {
    const [state] = states(one, [entry], {}, { activeStepId: 'elsewhere', here: runs });
    const shown = {
      running: state!.status === 'running' && !state!.resuming,
      resuming: state!.resuming,
      interrupted: state!.interrupted,
      status: state!.status,
    };
    expect(shown).toEqual(expected);
  });

  test('the active step runs before any node of it exists', () => {
    expect(states(one, [], {}, { activeStepId: 's1', here: here() })[0]!.status).toBe('running');
  });

  test('made from an older version of an earlier step: stale, and so is a later step that references it', () => {
    const p = plan([step('s1'), step('s2', { inputs: ['S1'] }), step('s3', { inputs: ['S2'] })]);
    const nodes = [
      node('a1', 's1', 'done'),
      node('a2', 's1', 'done'),
      node('b1', 's2', 'done', { input_node_ids: ['a1'] }),
      node('c1', 's3', 'done', { input_node_ids: ['b1'] }),
    ];
    expect(states(p, nodes).map((s) => s.status)).toEqual(['done', 'stale', 'stale']);
    expect(states(p, nodes, { current: { s1: 'a1' } }).map((s) => s.status)).toEqual(['done', 'done', 'done']);
  });

  test('a step without a current version is never stale; its input waits on the missing step', () => {
    const p = plan([step('s1'), step('s2'), step('s3', { inputs: ['S2'] })]);
    const computed = states(p, [node('a1', 's1', 'done')]);
    expect(computed.map((s) => [s.status, s.stale])).toEqual([
      ['done', false],
      ['waiting', false],
      ['waiting', false],
    ]);
    expect(stepInputs(p, p.steps[2]!, computed, new Map())).toEqual([{ reference: 'S2', label: 'Step 2 · Title s2', node: null, waitingOn: 2 }]);
  });
});

describe('stepIndex', () => {
  /** A node whose params are counted each time they are read. */
  const counted = (source: Node, reads: { count: number }): Node => {
    const json = source.params_json;
    return Object.defineProperty({ ...source }, 'params_json', {
      enumerable: true,
      get: () => {
        reads.count += 1;
        return json;
      },
    });
  };

  test('every plan over one node list reads each node once; a new list reads only its new nodes, and sees them', () => {
    const reads = { count: 0 };
    const nodes = [
      node('a1', 'a', 'done'),
      node('b1', 'b', 'done', { input_node_ids: ['a1'] }),
      node('x', 'x', 'done'),
      node('in', null, 'done', { kind: 'input' }),
    ].map((entry) => counted(entry, reads));
    const plans = Array.from({ length: 40 }, (_, k) => plan(k % 2 === 0 ? [step('a'), step('b', { inputs: ['S1'] })] : [step('x')]));
    for (const p of plans) states(p, nodes, {}, { activeStepId: null, here: here() });
    expect(reads.count).toBe(nodes.length);
    expect(stepIndex(nodes).stepOfNode).toEqual(
      new Map([
        ['a1', 'a'],
        ['b1', 'b'],
        ['x', 'x'],
      ]),
    );

    const next = [...nodes, counted(node('a2', 'a', 'done'), reads)];
    const [a, b] = states(plans[0]!, next);
    expect([a!.versions.map((v) => v.id), a!.status, b!.status]).toEqual([['a1', 'a2'], 'done', 'stale']);
    expect(reads.count).toBe(nodes.length + 1);
    // The first list still answers from its own index.
    expect(states(plans[0]!, nodes).map((s) => s.status)).toEqual(['done', 'done']);
    expect(reads.count).toBe(nodes.length + 1);
  });
});

describe('stepInputs', () => {
  const input = node('in', null, 'done', { kind: 'input' });
  const p = plan([step('s1'), step('s2', { inputs: ['S1.out', 'A1', 'A2', 'S5', 'S0'] })], {
    inputs: [{ reference: 'A1', node_id: 'in', kind: 'image', title: 'cat.png' }],
  });
  test('resolves step outputs, plan files and references that name nothing', () => {
    const computed = states(p, [node('v', 's1', 'done')]);
    const resolved = stepInputs(p, p.steps[1]!, computed, new Map([['in', input]]));
    expect(resolved.map((i) => [i.reference, i.label, i.node?.id ?? null, i.waitingOn])).toEqual([
      ['S1.out', 'Step 1 · Title s1', 'v', null],
      ['A1', 'cat.png', 'in', null],
      ['A2', 'A2', null, null],
      ['S5', 'S5', null, 5],
      ['S0', 'S0', null, null],
    ]);
  });
});

test.each([
  ['S1', 0],
  ['S12.a.b', 11],
  ['S0', null],
  ['S', null],
  ['A1', null],
  ['S1x', null],
])('stepRefIndex(%j) is %j', (reference, index) => {
  expect(stepRefIndex(reference)).toBe(index);
});

test.each([
  [null, false, false, 'none'],
  [{ status: 'running' }, false, false, 'stopped'],
  [{ status: 'running' }, true, false, 'running'],
  [{ status: 'paused' }, true, true, 'running'],
  [{ status: 'paused' }, true, false, 'paused'],
  [{ status: 'done' }, true, true, 'done'],
  [{ status: 'waiting' }, false, false, 'waiting'],
])('jobView(%j, live %s, this plan %s) is %s', (job, live, thisPlan, view) => {
  expect(jobView(job, live, thisPlan)).toBe(view);
});

test.each([
  [{ status: 'running' }, false, 'checking'],
  [{ status: 'running' }, true, 'running'],
  [{ status: 'done' }, false, 'done'],
])('jobView(%j, live %s) while a run is resumed is %s', (job, live, view) => {
  expect(jobView(job, live, false, true)).toBe(view);
});

test('a live turn carries the job when it works on this plan or runs one of its steps here, not when it only shares the project', () => {
  const one = plan([step('s1')]);
  const cutOff = states(one, [node('r', 's1', 'running')]);
  const runHere = states(one, [node('r', 's1', 'running')], {}, { activeStepId: null, here: here(['r']) });
  expect(turnOnJob(null, runHere)).toBe(false);
  expect(turnOnJob({ thisPlan: false }, cutOff)).toBe(false);
  expect(jobView({ status: 'running' }, turnOnJob({ thisPlan: false }, cutOff), false)).toBe('stopped');
  expect(turnOnJob({ thisPlan: false }, runHere)).toBe(true);
  expect(turnOnJob({ thisPlan: true }, cutOff)).toBe(true);
});

describe('remainingEstimate and focus', () => {
  test('priced and unpriced remaining steps', () => {
    const p = plan([step('s1'), step('s2', { candidates: [priced(0.25)] }), step('s3', { candidates: [card()] })]);
    const estimate = remainingEstimate(states(p, [node('v', 's1', 'done')]));
    expect(estimate.total).toBeCloseTo(0.25);
    expect([estimate.unlisted.map((s) => s.id), estimate.local, estimate.remaining]).toEqual([['s3'], 0, 2]);
  });

  test('on-device steps only: total 0, all local', () => {
    const local = card({ provider: 'local' });
    const estimate = remainingEstimate(states(plan([step('s1', { candidates: [local] }), step('s2', { candidates: [local] })]), []));
    expect(estimate).toEqual({ total: 0, unlisted: [], local: 2, remaining: 2 });
  });

  test('focus: the running step, else the first open one, else the last', () => {
    const p = plan([step('s1'), step('s2'), step('s3')]);
    const done = [node('a', 's1', 'done'), node('b', 's2', 'done'), node('c', 's3', 'done')];
    expect(focusStepIndex(states(p, done))).toBe(2);
    expect(focusStepIndex(states(p, done.slice(0, 1)))).toBe(1);
    expect(focusStepIndex(states(p, done, {}, { activeStepId: 's3', here: here() }))).toBe(2);
    expect(focusStepIndex([])).toBe(-1);
  });
});

describe('scenes', () => {
  const scenes = [
    { title: 'Open', seconds: 30 },
    { title: 'Close', seconds: 45 },
    { title: 'Odd', seconds: -5 },
  ];
  test('scene numbers 1, 2, 1 make two groups; invalid numbers stay step rows', () => {
    const p = plan([step('a', { scene: 1 }), step('b', { scene: 2 }), step('c', { scene: 1 }), step('d', { scene: 0 }), step('e', { scene: 4 })], {
      scenes,
    });
    const rows = planRows(p, states(p, [node('v', 'b', 'done', { output_kind: 'video' })]));
    expect(rows.map((row) => (row.kind === 'scene' ? [row.group.number, row.group.steps.map((s) => s.step.id), row.group.status] : row.state.step.id))).toEqual(
      [[1, ['a', 'c'], 'waiting'], [2, ['b'], 'done'], 'd', 'e'],
    );
    expect(rows[1]!.kind === 'scene' && rows[1]!.group.picture?.id).toBe('v');
    expect(sceneOf(p, p.steps[4]!)).toBeNull();
    expect(sceneOf(p, p.steps[1]!)).toEqual({ number: 2, total: 3, scene: scenes[1] });
  });

  test('a group picture prefers a video to an image', () => {
    const p = plan([step('a'), step('b')]);
    const computed = states(p, [node('img', 'a', 'done'), node('vid', 'b', 'done', { output_kind: 'video' })]);
    expect(groupPicture(computed)?.id).toBe('vid');
    expect(groupPicture([])).toBeNull();
  });

  test.each([
    [5, '5 s'],
    [120, '2 min'],
    [95, '1 min 35 s'],
    [59.6, '1 min'],
  ])('durationText(%d) is %j', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  test('film labels and position labels', () => {
    expect(filmLabel(plan([], { scenes: [{ title: 'x', seconds: 5 }] }))).toBe('1 scene · 5 s');
    expect(filmLabel(plan([], { scenes }))).toBe('3 scenes · 1 min 15 s');
    expect(filmLabel(plan([]))).toBeNull();
    const p = plan([step('a', { scene: 2 }), step('b')], { scenes });
    const computed = states(p, []);
    expect([0, 1].flatMap((i) => [stepPositionLabel(p, computed, i), stepPositionLabel(p, computed, i, true)])).toEqual([
      'Scene 2 of 3 · Close',
      'scene 2 of 3',
      'Step 2 of 2 · Title b',
      'step 2 of 2',
    ]);
    expect(stepPositionLabel(p, computed, 5)).toBe('Step 6 of 2 · ');
  });
});

describe('prices', () => {
  test.each([
    [0, '$0.00'],
    [0.004, '$0.0040'],
    [1.5, '$1.50'],
  ])('moneyText(%d) is %j', (dollars, text) => {
    expect(moneyText(dollars)).toBe(text);
  });

  test.each([
    [0.04, null, '~$0.04'],
    [0.04, 10, '4 credits'],
    [0.001, 10, '1 credits'],
    [0.3, 0, '30 credits'],
  ])('creditsLabel(%d, %j) is %j', (dollars, balance, text) => {
    expect(creditsLabel(dollars, balance)).toBe(text);
  });

  test.each([
    [card({ price_label: '$0.04 / image' }), '$0.04 / image'],
    [card({ price_label: 'about four cents' }), null],
    [card({ provider: 'local' }), '~$0.00'],
    [priced(0.04), '~$0.04'],
    [card({ unit_price: 0.1, unit: 'second', est_usd: 0.5, est_seconds: 5 }), '~$0.50 for 5 s'],
  ])('priceText %#', (model, text) => {
    expect(priceText(model)).toBe(text);
  });

  test('the selected candidate prices a step for the count its prompt asks', () => {
    const s = step('s', { candidates: [priced(0.04, { model_id: 'a' }), priced(0.1, { model_id: 'b' })], selected: 'b', prompt: 'make 3 different versions' });
    expect(selectedCard(s)?.model_id).toBe('b');
    expect(stepPrice(s)).toBeCloseTo(0.3);
    expect(selectedCard(step('t', { candidates: [] }))).toBeNull();
    expect(stepPrice(step('t', { candidates: [] }))).toBeNull();
  });
});

test.each([
  ['video', ['Make it 1:1', 'Redo the voiceover', 'Trim it to 6 seconds']],
  ['3d', ['Turn it into a turntable video', 'Try another model']],
  ['text', ['Try another variation']],
  [null, ['Try another variation']],
])('followUps(%j)', (kind, list) => {
  expect(followUps(kind)).toEqual(list);
});

describe('takeUndoNote', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  test('true once, then false', () => {
    expect([takeUndoNote(), takeUndoNote(), takeUndoNote()]).toEqual([true, false, false]);
    expect(localStorage.getItem(UNDO_NOTE_KEY)).toBe('1');
  });

  test('true every time when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect([takeUndoNote(), takeUndoNote()]).toEqual([true, true]);
  });
});
