import { describe, expect, test } from 'vitest';
import type { Message, Node } from '../bridge/records';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import {
  budgetAfterApproval,
  chosenCard,
  currentOutput,
  loadPlanState,
  makeStepRunRequest,
  newJob,
  newPlanState,
  nextStepIndex,
  normalizePlanState,
  outdatedSteps,
  planEstimate,
  planMessage,
  previousVersion,
  resolveStepInputs,
  restoreMatchingVersions,
  roundUsd,
  stepCost,
  syncOutputs,
  toCredits,
  type PlanState,
} from './planState';
import type { AgentPlan, PlanStep } from './records';
import { nodeRecord } from '../bridge/testing/nodeRecord';
import { planStep } from './testing/planStep';

const card = (over: Partial<ModelCard> = {}): ModelCard => ({ ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/m', ...over });
const perImage = (price: number, over: Partial<ModelCard> = {}) => card({ unit_price: price, unit: 'image', ...over });

const step = planStep;

function plan(steps: PlanStep[], inputs: AgentPlan['inputs'] = []): AgentPlan {
  return { summary: '', steps, planner: 'agent', notes: [], inputs };
}

let clock = 0;
function node(id: string, stepId: string, inputs: string[] = [], createdAt?: string): Node {
  clock++;
  return nodeRecord({
    id,
    project_id: 'p',
    kind: 'generation',
    title: id,
    provider: 'fal',
    model_id: 'm',
    params_json: JSON.stringify({ prompt: '', step_id: stepId, capability: 'x' }),
    input_node_ids: inputs,
    output_kind: 'image',
    created_at: createdAt ?? `2026-01-01T00:00:${String(clock).padStart(2, '0')}.000000+00:00`,
  });
}

/** Step 1 made v1 then v2; step 2 made b2 from v2 (and, in the second fixture, b1 from v1 first). */
function twoSteps(withB1: boolean): PlanState {
  const v1 = node('v1', 's1');
  const b1 = node('b1', 's2', ['v1']);
  const v2 = node('v2', 's1');
  const b2 = node('b2', 's2', ['v2']);
  const state = newPlanState('msg', plan([step(1), step(2, { inputs: ['S1'] })]), null);
  state.versions = { s1: [v1, v2], s2: withB1 ? [b1, b2] : [b2] };
  syncOutputs(state);
  return state;
}

describe('money', () => {
  test.each([
    [0.07, 7],
    [1.1, 110],
    [0.0300000001, 4],
    [0.001, 1],
    [0, 1],
    [0.5, 50],
  ])('toCredits(%d) is %i', (dollars, credits) => expect(toCredits(dollars)).toBe(credits));

  test.each([
    ['estimate 1.00', [perImage(1)], undefined, { estimate_usd: 1, budget_usd: 1.2 }],
    ['estimate 0.10', [perImage(0.1)], undefined, { estimate_usd: 0.1, budget_usd: 0.15 }],
    ['no priced step', [card()], undefined, { estimate_usd: null, budget_usd: 0.05 }],
    ['capped below the estimate', [perImage(3)], 2, { estimate_usd: 3, budget_usd: 3 }],
    ['cap above the budget', [perImage(1)], 5, { estimate_usd: 1, budget_usd: 1.2 }],
    ['cap between', [perImage(1)], 1.1, { estimate_usd: 1, budget_usd: 1.1 }],
  ])('newJob: %s', (_, cards, cap, expected) => {
    const steps = cards.map((c, i) => step(i + 1, { candidates: [c] }));
    expect(newJob(plan(steps), cap)).toEqual({ status: 'running', spent_usd: 0, ...expected });
  });

  test('planEstimate adds priced steps, counting options and device steps, and counts the unpriced', () => {
    const steps = [
      step(1, { candidates: [perImage(0.04)], prompt: 'A fox. Make 3 different options.' }),
      step(2, { candidates: [card({ provider: 'local', model_id: 'local/trim' })] }),
      step(3, { candidates: [card({ unit_price: 0.1, unit: 'second' })] }),
      step(4),
    ];
    expect(planEstimate(plan(steps))).toEqual({ estimate_usd: 0.12, unpriced: 2 });
    expect(planEstimate(plan([step(1)]))).toEqual({ estimate_usd: null, unpriced: 1 });
  });

  test('stepCost of a metered card uses its estimate', () => {
    expect(stepCost(card({ unit_price: 0.1, unit: 'second', est_usd: 0.5 }))).toBe(0.5);
    expect(stepCost(card({ unit_price: 0.1, unit: 'second' }))).toBeNull();
  });

  test.each([
    [{ budget_usd: 1.2, spent_usd: 0.4 }, 0.3, 1.5],
    [{ budget_usd: 1.2, spent_usd: 1.5 }, null, 1.5],
    [{ budget_usd: 0.1, spent_usd: 0 }, 0.00004, 0.1],
  ])('budgetAfterApproval of %j and %s', (job, estimate, budget) => {
    expect(budgetAfterApproval({ status: 'waiting', estimate_usd: null, ...job }, estimate)).toBe(budget);
  });

  test('roundUsd keeps 4 decimals', () => expect(roundUsd(0.123456)).toBe(0.1235));
});

test('chosenCard takes the selected model in any letter case, else the first', () => {
  const a = card({ model_id: 'fal-ai/A' });
  const b = card({ model_id: 'fal-ai/Flux' });
  expect(chosenCard({ candidates: [a, b], selected: 'FAL-AI/flux' })).toBe(b);
  expect(chosenCard({ candidates: [a, b], selected: 'gone' })).toBe(a);
  expect(chosenCard({ candidates: [] })).toBeNull();
});

describe('versions', () => {
  test('the current output follows the current map', () => {
    const state = twoSteps(true);
    expect(currentOutput(state, 's1')?.id).toBe('v2');
    state.current.s1 = 'v1';
    expect(currentOutput(state, 's1')?.id).toBe('v1');
    state.current.s1 = 'unknown';
    expect(currentOutput(state, 's1')?.id).toBe('v2');
    state.current.s1 = '';
    expect(currentOutput(state, 's1')).toBeNull();
  });

  test('selecting version 1 puts step 2 back on the version made from it', () => {
    const state = twoSteps(true);
    state.current.s1 = 'v1';
    expect(outdatedSteps(state)).toEqual(new Set(['s2']));
    expect(restoreMatchingVersions(state)).toEqual(['s2']);
    expect(state.current.s2).toBe('b1');
    expect(outdatedSteps(state).size).toBe(0);
    expect(nextStepIndex(state)).toBe(-1);
  });

  test('without a matching version step 2 stays out of date and runs next', () => {
    const state = twoSteps(false);
    state.current.s1 = 'v1';
    expect(restoreMatchingVersions(state)).toEqual([]);
    expect(outdatedSteps(state)).toEqual(new Set(['s2']));
    expect(nextStepIndex(state)).toBe(1);
  });

  test('a step whose referenced step has no current output is out of date and runs after it', () => {
    const state = twoSteps(true);
    state.current.s1 = '';
    expect(outdatedSteps(state)).toEqual(new Set(['s2']));
    expect(nextStepIndex(state)).toBe(0);
  });

  test('previousVersion skips results of the same run and prefers one that was built on', () => {
    const state = newPlanState('msg', plan([step(1), step(2)]), null);
    const a = node('a', 's1');
    const b = node('b', 's1');
    const c1 = node('c1', 's1', [], 'same');
    const c2 = node('c2', 's1', [], 'same');
    state.versions = { s1: [a, b, c1, c2], s2: [node('x', 's2', ['a'])] };
    expect(previousVersion(state, 's1')?.id).toBe('a');
    state.versions.s2 = [];
    expect(previousVersion(state, 's1')?.id).toBe('b');
    state.current.s1 = 'a';
    expect(previousVersion(state, 's1')).toBeNull();
    state.current.s1 = '';
    expect(previousVersion(state, 's1')).toBeNull();
  });

  test('normalizePlanState fills what is missing from the outputs', () => {
    const output = node('o', 's1');
    const state = normalizePlanState({ messageId: 'm', plan: plan([step(1)]), outputs: { s1: output } });
    expect(state).toMatchObject({ versions: { s1: [output] }, current: {}, job: null, autoRedone: [], message: null });
  });
});

describe('resolveStepInputs', () => {
  const files = [
    { reference: 'A1', node_id: 'f1', kind: 'image', title: 'cat.png' },
    { reference: 'A2', node_id: 'f2', kind: 'audio', title: 'song.mp3' },
  ];

  test.each([
    [['A3'], 'A3 is not part of this plan.'],
    [['S0'], 'S0 is not a valid reference.'],
    [['S'], 'S is not a valid reference.'],
    [['S9'], 'S9 is not part of this plan.'],
    [['A1', 'S2'], 'Step 2 (Step 2) has not made its output yet, so run it first.'],
    [['S1'], 'Step 1 (Step 1) is out of date, so run it again first.'],
  ])('%j: %s', (inputs, why) => {
    const state = twoSteps(true);
    state.plan.inputs = files;
    state.current.s2 = '';
    expect(resolveStepInputs(state, { inputs }, new Set(['s1']))).toEqual({ ok: false, why });
  });

  test('resolves files and current outputs in order', () => {
    const state = twoSteps(true);
    state.plan.inputs = files;
    expect(resolveStepInputs(state, { inputs: ['A2', 'S1', 'a1'] }, new Set())).toEqual({ ok: true, ids: ['f2', 'v2', 'f1'] });
  });
});

describe('stored plan messages', () => {
  const stored = (meta: string): Message => ({
    id: 'msg',
    project_id: 'p',
    role: 'assistant',
    content: 'Plan',
    plan_json: null,
    created_at: 't',
    meta_json: meta,
  });

  test('loadPlanState takes finished nodes of the plan steps and the job state of the message', () => {
    const p = plan([step(1), step(2)]);
    const running = { ...node('r', 's1'), status: 'running' };
    const nodes = [node('v1', 's1'), running, node('other', 'elsewhere'), node('b1', 's2', ['v1']), node('v2', 's1')];
    const state = loadPlanState(
      stored(
        '{"kind":"plan","job":{"status":"paused","estimate_usd":1,"budget_usd":1.2,"spent_usd":0.5},"current":{"s1":"v1"},"auto_redone":["s2"],"turn_id":"t"}',
      ),
      p,
      nodes,
    );
    expect(Object.fromEntries(Object.entries(state.versions).map(([k, v]) => [k, v.map((n) => n.id)]))).toEqual({ s1: ['v1', 'v2'], s2: ['b1'] });
    expect(state.outputs.s1?.id).toBe('v1');
    expect(state).toMatchObject({ current: { s1: 'v1' }, job: { status: 'paused', spent_usd: 0.5 }, autoRedone: ['s2'] });
  });

  test('planMessage writes the plan and patches the job state, keeping other members', () => {
    const state = newPlanState('msg', plan([step(1)]), null, stored('{"kind":"plan","turn_id":"t","job":{"status":"running"},"current":{"s1":"x"}}'));
    state.autoRedone = ['s1'];
    const message = planMessage(state)!;
    expect(JSON.parse(message.plan_json!)).toEqual(state.plan);
    expect(message.meta_json).toBe('{"kind":"plan","turn_id":"t","auto_redone":["s1"]}');
    expect(state.message).toBe(message);
    expect(planMessage(newPlanState('m', plan([]), null))).toBeNull();
  });
});

test('makeStepRunRequest', () => {
  const c = perImage(0.04);
  expect(makeStepRunRequest('p', step(1, { prompt: 'A fox' }), c, ['n1'])).toEqual({
    project_id: 'p',
    step_id: 's1',
    step_title: 'Step 1',
    capability: 'text-to-image',
    card: c,
    prompt: 'A fox',
    input_node_ids: ['n1'],
    prepared: null,
  });
});
