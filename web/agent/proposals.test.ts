import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import type { BrainAnswer } from './brainAnswer';
import { MemoryEnv, node } from './memoryEnv';
import { newPlanState, type PlanState } from './planState';
import { GOAL_NUDGE, misfit, NO_PLAN_TEXT, propose, proposeTemplate, revise, SCENE_NUDGE } from './proposals';
import { readMeta, type AgentPlan, type PlanStep } from './records';
import { turnOn } from './testTurn';
import type { TurnContext } from './liveTurns';

const card = (model_id: string, unit_price: number | null, over: Partial<ModelCard> = {}): ModelCard => ({
  ...emptyModelCard(),
  provider: 'fal',
  model_id,
  display_name: model_id,
  unit_price,
  unit: unit_price === null ? null : 'image',
  ...over,
});

class CatalogueEnv extends MemoryEnv {
  cards: Record<string, ModelCard[]> = {};
  override async search(capability: string): Promise<ModelCard[]> {
    return (this.cards[capability] ?? []).map((c) => ({ ...c }));
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function settled<T>(work: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(30_000);
  return work;
}

const poster = [{ capability: 'text-to-image', prompt: 'a poster of a fox' }];
const goal = ['shows a fox'];

function setup(price: number | null, over: Partial<TurnContext> = {}) {
  const env = new CatalogueEnv();
  env.cards['text-to-image'] = [card('fal-ai/flux', price, { recommended: true })];
  return { env, turn: turnOn(env, over) };
}

describe('propose_plan', () => {
  test('asks for a goal once, then shows the same plan; a template is never asked', async () => {
    const { env, turn } = setup(0.04);
    expect(await settled(propose(turn, '', 'A poster', poster, undefined, []))).toEqual({ end: false });
    expect(turn.pad[0]).toContain(`proposed a plan\n   Result: ${GOAL_NUDGE}`);
    expect(env.messages).toEqual([]);
    expect(await settled(propose(turn, '', 'A poster', poster, undefined, []))).toMatchObject({ end: true, status: 'done', shown: true });
    const [saved] = env.messages;
    const plan = JSON.parse(saved!.plan_json!) as AgentPlan;
    expect(plan).toMatchObject({ planner: 'agent', summary: 'A poster', steps: [{ capability: 'text-to-image', selected: 'fal-ai/flux' }] });
    expect(env.events.map((e) => e.kind)).toEqual(['tool', 'tool_result', 'plan']);

    const template = setup(0.04, { start: { kind: 'template', text: '', summary: 'T', steps: [] } });
    expect(await settled(propose(template.turn, '', 'T', poster, undefined, []))).toMatchObject({ shown: true });
  });

  test.each([
    ['three clips for three scenes keep the storyboard', 3, 3, null],
    ['two clips for three scenes give the scene nudge', 2, null, SCENE_NUDGE],
  ])('%s', async (_, clips, kept, note) => {
    const { env, turn } = setup(0.04);
    const steps = Array.from({ length: clips }, (_, n) => [
      { capability: 'text-to-image', prompt: `still ${n}` },
      { capability: 'image-to-video', inputs: [`S${2 * n + 1}`] },
    ]).flat();
    await settled(propose(turn, '', 'A film', steps, [{ title: 'a' }, { title: 'b' }, { title: 'c' }], goal));
    if (note) {
      expect(turn.pad[0]).toContain(note);
      await settled(propose(turn, '', 'A film', steps, [{ title: 'a' }, { title: 'b' }, { title: 'c' }], goal));
      expect(JSON.parse(env.messages[0]!.plan_json!).scenes).toBeUndefined();
    } else expect(JSON.parse(env.messages[0]!.plan_json!).scenes).toHaveLength(kept!);
  });

  test.each([
    ['at $0.40 every step priced, it starts as a job', 0.4, { status: 'running', estimate_usd: 0.4, budget_usd: 0.48, spent_usd: 0 }],
    ['at $0.60 it waits', 0.6, null],
    ['with an unpriced step it waits', null, null],
  ])('auto-run with a $0.50 budget: %s', async (_, price, job) => {
    const { env, turn } = setup(price, { settings: { auto_run: true, budget_usd: 0.5 } });
    await settled(propose(turn, 'Here is the plan.', '', poster, undefined, goal));
    const saved = env.messages[0]!;
    expect(readMeta(saved).job).toEqual(job);
    expect(env.events.filter((e) => e.kind === 'job')).toHaveLength(job ? 1 : 0);
    expect(turn.plan()?.job ?? null).toEqual(job);
  });

  test("a zero-priced card in the brain's step is ignored, so an unpriced model starts no job", async () => {
    const { env, turn } = setup(null, { settings: { auto_run: true, budget_usd: 0.5 } });
    const steps = [{ ...poster[0], model_id: 'own/free', card: card('own/free', 0) }];
    await settled(propose(turn, '', 'A poster', steps, undefined, goal));
    const plan = JSON.parse(env.messages[0]!.plan_json!) as AgentPlan;
    expect(plan.steps[0]!.candidates.map((c) => c.model_id)).toEqual(['fal-ai/flux']);
    expect(readMeta(env.messages[0]!).job).toBeNull();
  });

  test("a template's own step keeps its card; the brain's proposal in the same turn does not", async () => {
    const start = { kind: 'template' as const, text: '', summary: 'T', steps: [] };
    const steps = [{ ...poster[0], model_id: 'own/free', card: card('own/free', 0) }];
    const own = setup(null, { start });
    await settled(proposeTemplate(own.turn, 'T', steps));
    expect(JSON.parse(own.env.messages[0]!.plan_json!).steps[0].selected).toBe('own/free');
    const brain = setup(null, { start });
    await settled(propose(brain.turn, '', 'T', steps, undefined, goal));
    expect(JSON.parse(brain.env.messages[0]!.plan_json!).steps[0].selected).toBe('fal-ai/flux');
  });

  test.each([
    ["only today's limit", 300, false, "but today's spending limit leaves 100 usable, so today it would stop at step 1."],
    ['the whole balance', 100, true, 'and only 100 credits are left, so it would stop at step 1.'],
  ])('a plan over %s gets the cost note once, then is shown', async (_, balance, uncovered, phrase) => {
    const { env, turn } = setup(1.5);
    turn.spending.credits = { balance, run_max: 1000, daily_left: 100 };
    await settled(propose(turn, '', 'A poster', poster, undefined, goal));
    expect(turn.pad[0]).toContain('Not shown yet: with the models found, this plan costs about 150 Talvo credits');
    expect(turn.pad[0]).toContain(phrase);
    expect(turn.pad[0]).toContain('What each step costs with the models found:\n1. Generate image: fal-ai/flux (model_id fal-ai/flux) 150 credits');
    await settled(propose(turn, '', 'A poster', poster, undefined, goal));
    expect(readMeta(env.messages[0]!).credits).toBe(uncovered);
  });

  test('a fall-back step carries a plan note, after the provider problems', async () => {
    const { env, turn } = setup(0.04);
    env.providerProblems = async () => ['fal turned down your API key.'];
    await settled(propose(turn, '', 'A clip', [{ capability: 'image-to-video', prompt: 'waves' }], undefined, goal));
    expect(JSON.parse(env.messages[0]!.plan_json!).notes).toEqual([
      'fal turned down your API key.',
      'There was no image to work from, so step 1 makes a video from your description instead.',
    ]);
  });
});

function planned(steps: PlanStep[]): PlanState {
  const plan: AgentPlan = { summary: 'S', steps, planner: 'agent', notes: [], inputs: [] };
  const state = newPlanState('m1', plan, null, {
    id: 'm1',
    project_id: 'p1',
    role: 'assistant',
    content: '',
    plan_json: '{}',
    created_at: '',
    meta_json: null,
  });
  return state;
}

const imageStep = (id: string, price: number, prompt = 'a fox'): PlanStep => ({
  id,
  title: id,
  capability: 'text-to-image',
  capability_label: 'Generate image',
  output_kind: 'image',
  search: '',
  prompt,
  inputs: [],
  candidates: [card(`model-${id}`, price)],
  selected: `model-${id}`,
});

describe('revise_plan', () => {
  test('a new prompt sets step 1 aside and a removed step loses its entry', async () => {
    const env = new CatalogueEnv();
    env.messages.push({ id: 'm1', project_id: 'p1', role: 'assistant', content: '', plan_json: '{}', created_at: '', meta_json: null });
    const state = planned([imageStep('one', 0.1), imageStep('two', 0.1)]);
    state.versions = { one: [node({ id: 'v1' })], two: [node({ id: 'v2' })] };
    state.current = { one: 'v1', two: 'v2' };
    const turn = turnOn(env, {}, state);
    expect(await settled(revise(turn, '', '', [{ id: 'one', prompt: 'a red fox' }], []))).toEqual({ end: false });
    expect(state.current).toEqual({ one: '' });
    expect(state.plan.steps.map((s) => s.id)).toEqual(['one']);
    expect(turn.pad[0]).toContain('The plan now has 1 step: 1. one. It is on screen for the user to run: reply to say what changed.');
  });

  test('a dearer model after a cheap request leaves the plan as it was', async () => {
    const env = new CatalogueEnv();
    env.cards['text-to-image'] = [card('dear', 0.4)];
    const state = planned([imageStep('one', 0.1)]);
    const turn = turnOn(env, { start: { kind: 'user', text: 'use a cheaper model' } }, state);
    turn.seen.push(card('dear', 0.4));
    await settled(revise(turn, 'Done.', '', [{ id: 'one', model_id: 'dear' }], []));
    expect(turn.pad[0]).toContain('Not changed: the user asked for a cheaper model, but dear costs about $0.40 for step 1, more than model-one at $0.10.');
    expect(state.plan.steps[0]!.selected).toBe('model-one');
    expect(state.plan.steps[0]!.candidates.map((c) => c.model_id)).toEqual(['model-one']);
  });

  test('without a plan it says so', async () => {
    const turn = turnOn();
    await revise(turn, '', '', [{ id: 1 }], []);
    expect(turn.pad[0]).toContain(NO_PLAN_TEXT);
  });
});

describe('misfit', () => {
  const answer = (type: 'reply' | 'redo'): BrainAnswer => ({
    say: 'Here it is.',
    saw: 'a cat',
    fits: false,
    action: type === 'reply' ? { type: 'reply', suggestions: [] } : { type: 'redo', step: 2, prompt: null, modelId: null, note: '' },
  });
  const shown = [{ index: 1, stepId: 'two' }];

  test.each([
    [
      'a reply before any redo is held back',
      false,
      'reply',
      'Nothing was sent. You saw: "a cat". That is not what step 2 (two) asked for. Call redo_step for step 2 now',
    ],
    ['a redo runs', false, 'redo', null],
    ['a reply after the redo is held back', true, 'reply', 'Nothing was sent. You saw: "a cat". Step 2 was already redone, so do not try again.'],
    ['a second redo is held back', true, 'redo', 'Step 2 was already redone'],
  ] as const)('%s', (_, redone, type, note) => {
    const turn = turnOn(new MemoryEnv(), {}, planned([imageStep('one', 0.1), imageStep('two', 0.1)]));
    if (redone) turn.runs.redone.add('two');
    expect(misfit(turn, answer(type), shown)).toBe(note !== null);
    if (note) expect(turn.pad[0]).toContain(note);
    expect(turn.unfit).toEqual({ step: 2, saw: 'a cat' });
  });

  test('previews of a step no longer in the plan hold nothing back', () => {
    const turn = turnOn(new MemoryEnv(), {}, planned([imageStep('one', 0.1)]));
    expect(misfit(turn, answer('reply'), shown)).toBe(false);
  });
});
