import { describe, expect, it } from 'vitest';
import type { Node } from '../bridge/records';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import type { RunRequest } from './env';
import { MemoryEnv } from './memoryEnv';
import { newPlanState, type PlanState } from './planState';
import { readMeta, type AgentPlan, type ApprovalRequest, type PlanJob, type PlanStep } from './records';
import { executeApproved, nextSceneStep, perform, prepare, runStep } from './stepTurns';
import { CREDITS_REFUSAL_NOTE, DAILY_LIMIT_NOTE } from './texts';
import type { TurnStart } from './liveTurns';
import { turnOn } from './testTurn';
import { planStep } from './testing/planStep';

const card = (price: number | null, over: Partial<ModelCard> = {}): ModelCard => ({
  ...emptyModelCard(),
  provider: 'fal',
  model_id: 'fal-ai/poster',
  display_name: 'Poster Maker',
  unit_price: price,
  unit: price === null ? null : 'image',
  ...over,
});

const step = (n: number, price: number | null, over: Partial<PlanStep> = {}) => planStep(n, { prompt: 'a poster', candidates: [card(price)], ...over });

function planOf(steps: PlanStep[], job: PlanJob | null): PlanState {
  const plan: AgentPlan = { summary: 'Posters', steps, planner: 'included', notes: [], inputs: [] };
  return newPlanState('m-plan', plan, job);
}

function doneNode(id: string, over: Partial<Node> = {}): Node {
  return {
    id,
    project_id: 'p1',
    parent_id: null,
    kind: 'generation',
    title: 'Step 1',
    provider: 'fal',
    model_id: 'fal-ai/poster',
    model_version: null,
    params_json: '{}',
    input_node_ids: [],
    output_path: `projects/p1/artifacts/${id}.png`,
    output_url: null,
    output_hash: id,
    output_kind: 'image',
    cost_usd: 0.05,
    duration_ms: 2100,
    status: 'done',
    error: null,
    created_at: '2026-01-01T00:00:00.000000+00:00',
    ...over,
  };
}

class RunEnv extends MemoryEnv {
  requests: RunRequest[] = [];
  answers: (Node[] | Error)[] = [];
  override async run(request?: RunRequest): Promise<Node[]> {
    if (request) this.requests.push(request);
    const answer = this.answers.shift() ?? [];
    if (answer instanceof Error) throw answer;
    return answer;
  }
}

const job = (over: Partial<PlanJob> = {}): PlanJob => ({ status: 'running', estimate_usd: 0.5, budget_usd: 0.5, spent_usd: 0, ...over });

describe('prepare', () => {
  it.each([
    ['no plan', null, 1, 'There is no plan yet. Propose one first.'],
    ['a step that is not there', planOf([step(1, 0.05), step(2, 0.05)], null), 7, 'The latest plan has 2 steps; pick one of them.'],
    ['a plan of one step', planOf([step(1, 0.05)], null), 3, 'The latest plan has 1 step; pick one of them.'],
    ['a step without candidates', planOf([step(1, 0.05, { candidates: [] })], job()), 1, 'Pick a model id from the plan or a search result.'],
    [
      'an input that is not made yet',
      planOf([step(1, 0.05), step(2, 0.05, { inputs: ['S1'] })], job()),
      2,
      'Step 1 (Step 1) has not made its output yet, so run it first.',
    ],
  ])('refuses with %s', async (_name, plan, number, note) => {
    const turn = turnOn(new RunEnv(), {}, plan);
    expect(await prepare(turn, '', number, null, null)).toEqual({ kind: 'refused' });
    expect(turn.pad.at(-1)).toContain(`asked to run step ${number}`);
    expect(turn.pad.at(-1)).toContain(note);
  });

  it('refuses a finished job step unless redone, and points at the next step', async () => {
    const plan = planOf([step(1, 0.05), step(2, 0.05)], job());
    plan.versions.s1 = [doneNode('n1')];
    const turn = turnOn(new RunEnv(), {}, plan);
    expect((await prepare(turn, '', 1, null, null)).kind).toBe('refused');
    expect(turn.pad.at(-1)).toContain('Step 1 (Step 1) is already finished. To make it again with changes use redo_step; otherwise carry on with step 2.');
    expect((await prepare(turn, '', 1, null, { prompt: null })).kind).toBe('run');
  });

  it.each([
    ['auto-run off', null, { auto_run: false, budget_usd: 0.5 }, 0.1, 'Auto-run is off, so each run waits for your go-ahead.'],
    ['the $0.50 job with $0.45 spent', job({ spent_usd: 0.45 }), { auto_run: false, budget_usd: 0.5 }, 0.1, 'This would go past the $0.50 you approved.'],
    [
      'a job step without a price',
      job(),
      { auto_run: false, budget_usd: 0.5 },
      null,
      "I can't work out what this model will cost, so I'm checking with you first. Its page shows the price.",
    ],
    ['auto-run over budget', null, { auto_run: true, budget_usd: 0.5 }, 0.6, 'This would go past your $0.50 auto-run budget for this request.'],
    ['the $0.50 job with $0.45 spent, a $0.05 run', job({ spent_usd: 0.45 }), { auto_run: false, budget_usd: 0.5 }, 0.05, null],
    ['a priced plan under auto-run', null, { auto_run: true, budget_usd: 0.5 }, 0.1, null],
  ])('decides the go-ahead: %s', async (_name, planJob, settings, price, reason) => {
    const plan = planOf([step(1, price)], planJob);
    const turn = turnOn(new RunEnv(), { settings }, plan);
    const outcome = await prepare(turn, '', 1, null, null);
    if (reason === null) {
      expect(outcome.kind).toBe('run');
      expect(turn.plan()?.job?.status).toBe('running');
    } else {
      expect(outcome).toMatchObject({
        kind: 'approval',
        content: 'Ready to run step 1, Step 1, with Poster Maker.',
        approval: { reason, status: 'pending', step_id: 's1', estimate_usd: price },
      });
    }
  });

  it('counts money held by runs in flight', async () => {
    const turn = turnOn(new RunEnv(), {}, planOf([step(1, 0.1)], job({ spent_usd: 0.3 })));
    turn.spending.reserved = 0.15;
    expect((await prepare(turn, '', 1, null, null)).kind).toBe('approval');
    turn.spending.reserved = 0.1;
    expect((await prepare(turn, '', 1, null, null)).kind).toBe('run');
  });

  it.each([
    [
      'held credits leave too few',
      { balance: 10, run_max: 100, daily_left: null },
      0.05,
      'Not run: this step costs about 6 Talvo credits and 10 are left (5 of them held for runs still going), so the credits don',
    ],
    [
      'the daily limit is lower',
      { balance: 100, run_max: 100, daily_left: 8 },
      0.05,
      "Not run: this step costs about 6 Talvo credits and today's spending limit leaves 8 usable (the person has 100).",
    ],
    ['enough credits', { balance: 12, run_max: 100, daily_left: null }, 0.05, null],
  ])('checks Talvo credits: %s', async (_name, credits, reserved, note) => {
    const turn = turnOn(new RunEnv(), {}, planOf([step(1, 0.06)], job({ budget_usd: 5 })));
    turn.spending.credits = credits;
    turn.spending.reserved = reserved;
    const outcome = await prepare(turn, '', 1, null, null);
    if (note === null) expect(outcome.kind).toBe('run');
    else {
      expect(outcome.kind).toBe('refused');
      expect(turn.pad.at(-1)).toContain(note);
    }
  });

  it.each([
    [
      'a timed card, after a redo asks for another length',
      card(0.1, { unit: 'second', est_usd: 3, est_seconds: 30 }),
      'music',
      { prompt: 'a 10 second jingle' },
      { est_usd: 1, est_seconds: 10 },
    ],
    ['a per-character card', card(0.001, { unit: 'character', est_usd: 5 }), 'text-to-speech', null, { est_usd: 0.012 }],
  ])('prices %s again for this step before deciding', async (_name, metered, capability, redo, fresh) => {
    const plan = planOf([step(1, null, { capability, prompt: 'Welcome home', candidates: [metered] })], job({ budget_usd: 5 }));
    if (redo) plan.versions.s1 = [doneNode('n1')];
    const env = new RunEnv();
    const turn = turnOn(env, {}, plan);
    const saved: unknown[] = [];
    turn.syncPlan = async () => void saved.push(structuredClone(plan.plan.steps[0]!.candidates[0]));
    const outcome = await prepare(turn, '', 1, null, redo);
    expect(outcome).toMatchObject({ kind: 'run', card: fresh });
    expect(plan.plan.steps[0]!.candidates[0]).toMatchObject(fresh);
    // The plan changed, so the plan message was saved with the new estimate.
    expect(saved.at(-1)).toMatchObject(fresh);
  });

  it('redoes a step at most once per turn, and automatically at most once per plan', async () => {
    const plan = planOf([step(1, 0.05)], job({ budget_usd: 5 }));
    plan.versions.s1 = [doneNode('n1')];
    const user = turnOn(new RunEnv(), {}, plan);
    expect((await prepare(user, '', 1, null, { prompt: null })).kind).toBe('run');
    expect(plan.autoRedone).toEqual([]);
    expect((await prepare(user, '', 1, null, { prompt: null })).kind).toBe('refused');
    expect(user.pad.at(-1)).toContain('Step 1 (Step 1) was already redone once without the user asking.');
    const jobTurn = turnOn(new RunEnv(), { start: { kind: 'job', resumed: false } }, plan);
    expect((await prepare(jobTurn, '', 1, null, { prompt: null })).kind).toBe('run');
    expect(plan.autoRedone).toEqual(['s1']);
    const later = turnOn(new RunEnv(), { start: { kind: 'job', resumed: false } }, plan);
    expect((await prepare(later, '', 1, null, { prompt: null })).kind).toBe('refused');
  });

  const cheaper = 'make it cheaper please';
  it.each([
    [
      'a dearer model',
      0.2,
      { kind: 'user', text: cheaper },
      'Not run: the user asked for a cheaper model, but Other costs about $0.20, more than Poster Maker at $0.05.',
    ],
    [
      'a dearer model (asked in an answer)',
      0.2,
      { kind: 'answer', ask: { id: 'q', kind: 'text', question: 'Anything else?', status: 'answered' }, text: cheaper, picked: null },
      'Not run: the user asked for a cheaper model',
    ],
    ['a cheaper model', 0.02, { kind: 'user', text: cheaper }, null],
  ] as [string, number, TurnStart, string | null][])(
    'refuses a switch to %s only when it costs more than the current one',
    async (_name, price, start, note) => {
      const other = card(price, { model_id: 'fal-ai/other', display_name: 'Other' });
      const plan = planOf([step(1, 0.05, { candidates: [card(0.05), other] })], job({ budget_usd: 5 }));
      plan.versions.s1 = [doneNode('n1')];
      const turn = turnOn(new RunEnv(), { start }, plan);
      const outcome = await prepare(turn, '', 1, 'fal-ai/other', { prompt: null });
      if (note === null) expect(outcome).toMatchObject({ kind: 'run', card: { model_id: 'fal-ai/other' } });
      else {
        expect(outcome.kind).toBe('refused');
        expect(turn.pad.at(-1)).toContain(note);
        expect(plan.plan.steps[0]!.selected).toBeUndefined();
      }
    },
  );

  it('honours a model id for a run only while no model is selected; a redo selects it', async () => {
    const other = card(0.02, { model_id: 'fal-ai/other', display_name: 'Other' });
    const plan = planOf([step(1, 0.05, { candidates: [card(0.05), other] })], job());
    const turn = turnOn(new RunEnv(), {}, plan);
    expect(await prepare(turn, '', 1, 'FAL-AI/OTHER', null)).toMatchObject({ kind: 'run', card: { model_id: 'fal-ai/other' } });
    expect(turn.plan()?.plan.steps[0]?.selected).toBeUndefined();
    plan.plan.steps[0]!.selected = 'fal-ai/poster';
    expect(await prepare(turn, '', 1, 'fal-ai/other', null)).toMatchObject({ kind: 'run', card: { model_id: 'fal-ai/poster' } });
    expect(await prepare(turn, '', 1, 'fal-ai/other', { prompt: 'bluer' })).toMatchObject({ kind: 'run', card: { model_id: 'fal-ai/other' } });
    expect(plan.plan.steps[0]).toMatchObject({ selected: 'fal-ai/other', prompt: 'bluer' });
  });
});

describe('runStep', () => {
  it('asks for approval with auto-run off and ends the turn', async () => {
    const env = new RunEnv();
    const turn = turnOn(env, {}, planOf([step(1, 0.05)], null));
    expect(await runStep(turn, '', 1, null, null)).toEqual({ end: true, status: 'awaiting_approval' });
    const saved = env.messages.at(-1)!;
    expect(readMeta(saved).kind).toBe('approval');
    expect(readMeta(saved).approval).toMatchObject({ reason: 'Auto-run is off, so each run waits for your go-ahead.', status: 'pending' });
    expect(env.requests).toEqual([]);
  });

  it('runs a job step: versions, spending and the note', async () => {
    const env = new RunEnv();
    env.answers.push([doneNode('n1'), doneNode('n2')]);
    const plan = planOf([step(1, 0.05)], job());
    plan.versions.s1 = [doneNode('old1'), doneNode('old2')];
    const turn = turnOn(env, {}, plan);
    expect(await runStep(turn, '', 1, null, { prompt: null })).toEqual({ end: false });
    expect(env.requests[0]).toMatchObject({ projectId: 'p1', card: { model_id: 'fal-ai/poster' }, inputNodeIds: [] });
    expect(plan.versions.s1!.map((node) => node.id)).toEqual(['old1', 'old2', 'n1', 'n2']);
    expect(plan.current.s1).toBe('n1');
    expect(plan.job!.spent_usd).toBe(0.1);
    expect(turn.spending.spent).toBeCloseTo(0.1);
    expect(turn.spending.reserved).toBe(0);
    expect(turn.pad.at(-1)).toContain('redid step 1 (Step 1) with Poster Maker');
    expect(turn.pad.at(-1)).toContain('Made 2 images in 2.1 s · $0.10. They are versions S1.3 to S1.4 of step 1; S1.3 is the current one');
  });

  it('refuses a step after two failed runs in a row', async () => {
    const env = new RunEnv();
    env.answers.push([doneNode('f1', { status: 'failed', error: 'bad prompt' })], new Error('the provider is down'));
    const turn = turnOn(env, {}, planOf([step(1, 0.05)], job()));
    await runStep(turn, '', 1, null, null);
    expect(turn.pad.at(-1)).toContain('The run failed: bad prompt');
    await runStep(turn, '', 1, null, null);
    expect(turn.runs.lastFailure).toBe("Step 1 (Step 1) didn't finish. The run failed: the provider is down");
    await runStep(turn, '', 1, null, null);
    expect(turn.pad.at(-1)).toContain('Step 1 (Step 1) failed twice in a row.');
    expect(env.requests).toHaveLength(2);
    expect(turn.runs.failures).toBe(2);
  });

  it.each([
    ['a Talvo credits refusal', 'This step costs 40 Talvo credits and you have 12. Get more Talvo credits to go on.', CREDITS_REFUSAL_NOTE, true],
    ['the daily limit', "That would go past Today's limit of 200 credits.", DAILY_LIMIT_NOTE, false],
    ['any other failure', 'the provider is down', null, false],
  ])('tells the brain what a failed run means: %s', async (_name, error, guidance, short) => {
    const env = new RunEnv();
    env.answers.push(new Error(error));
    const turn = turnOn(env, {}, planOf([step(1, 0.05)], job()));
    const report = await perform(turn, turn.plan()!.plan.steps[0]!, 0, card(0.05), [], false);
    expect(report.result).toBe(guidance === null ? `The run failed: ${error}` : `The run failed: ${error} ${guidance}`);
    expect(turn.spending.short).toBe(short);
  });

  it('prices the outputs made when the provider reports no cost', async () => {
    const env = new RunEnv();
    env.answers.push([doneNode('n1', { cost_usd: null }), doneNode('n2', { cost_usd: null })]);
    const plan = planOf([step(1, 0.05, { prompt: 'four posters of the harbour' })], job());
    const turn = turnOn(env, {}, plan);
    const report = await perform(turn, plan.plan.steps[0]!, 0, card(0.05), [], false);
    expect(report.summary).toBe('Made 2 images in 2.1 s · $0.10');
    expect(turn.spending.spent).toBeCloseTo(0.1);
    expect(plan.job!.spent_usd).toBe(0.1);
  });

  it.each([
    ['a known capability', 'text-to-video', { capability: 'text-to-video', capability_label: 'Generate video', output_kind: 'video' }],
    ['an unknown capability', 'hologram', { capability: 'other', capability_label: 'Other', output_kind: 'file' }],
  ])('rebuilds an approved step the plan no longer holds: %s', async (_name, capability, rebuilt) => {
    const env = new RunEnv();
    env.answers.push([doneNode('n1', { output_kind: null })]);
    const approval: ApprovalRequest = {
      plan_message_id: 'm-plan',
      step_index: 0,
      step_id: 'gone',
      step_title: 'Harbour film',
      capability,
      card: card(0.05),
      prompt: 'the harbour at dusk',
      input_node_ids: [],
      estimate_usd: 0.05,
      reason: '',
      status: 'approved',
    };
    const turn = turnOn(env, { start: { kind: 'approved', approval } }, planOf([step(1, 0.05)], null));
    await executeApproved(turn);
    expect(env.requests[0]!.step).toEqual({
      id: 'gone',
      title: 'Harbour film',
      ...rebuilt,
      search: '',
      prompt: 'the harbour at dusk',
      inputs: [],
      candidates: [],
    });
  });

  it('says free for an on-device tool and spends nothing', async () => {
    const env = new RunEnv();
    env.answers.push([doneNode('n1', { cost_usd: 0, provider: 'local' })]);
    const local = card(null, { provider: 'local', model_id: 'local/trim-video', display_name: 'Trim video' });
    const turn = turnOn(env, {}, planOf([step(1, null, { candidates: [local] })], job()));
    const report = await perform(turn, turn.plan()!.plan.steps[0]!, 0, local, [], false);
    expect(report.summary).toBe('Made an image in 2.1 s · free');
    expect(turn.spending.spent).toBe(0);
  });
});

describe('batch', () => {
  /** Five scenes, each a keyframe and a clip made from it. */
  function scenesPlan(): PlanState {
    const steps: PlanStep[] = [];
    for (let scene = 1; scene <= 5; scene++) {
      steps.push(step(steps.length + 1, 0.01, { id: `k${scene}`, title: `Keyframe ${scene}`, scene }));
      steps.push(step(steps.length + 1, 0.01, { id: `c${scene}`, title: `Clip ${scene}`, scene, inputs: [`S${steps.length}`] }));
    }
    const state = planOf(steps, job({ budget_usd: 5 }));
    state.plan.scenes = Array.from({ length: 5 }, (_, k) => ({ title: `Scene ${k + 1}` })) as never;
    return state;
  }

  class GatedEnv extends RunEnv {
    open = new Map<string, (nodes: Node[]) => void>();
    most = 0;
    sceneClash = false;
    override run(request?: RunRequest): Promise<Node[]> {
      const scene = request!.step.scene;
      if ([...this.open.keys()].some((id) => id.slice(1) === String(scene))) this.sceneClash = true;
      return new Promise((resolve) => {
        this.open.set(request!.step.id, resolve);
        this.most = Math.max(this.most, this.open.size);
      });
    }
    finish(stepId: string): void {
      const resolve = this.open.get(stepId)!;
      this.open.delete(stepId);
      resolve([doneNode(`n-${stepId}`)]);
    }
  }

  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('runs at most three scene steps at once, one per scene, and starts a clip once its keyframe is made', async () => {
    const env = new GatedEnv();
    const plan = scenesPlan();
    const turn = turnOn(env, {}, plan);
    const running = runStep(turn, '', 1, null, null);
    await tick();
    expect([...env.open.keys()]).toEqual(['k1', 'k2', 'k3']);
    env.finish('k1');
    await tick();
    expect([...env.open.keys()].sort()).toEqual(['c1', 'k2', 'k3']);
    for (let rounds = 0; rounds < 20 && env.open.size > 0; rounds++) {
      env.finish([...env.open.keys()][0]!);
      await tick();
    }
    expect(await running).toEqual({ end: false });
    expect(env.most).toBe(3);
    expect(env.sceneClash).toBe(false);
    expect(Object.keys(plan.current).sort()).toEqual(['c1', 'c2', 'c3', 'c4', 'c5', 'k1', 'k2', 'k3', 'k4', 'k5']);
    expect(turn.pad.at(-1)).toContain('ran the scene steps that were ready as a batch (steps 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10)');
    expect(turn.pad.at(-1)).toContain('- step 2 (Clip 1, Scene 1 · Scene 1): Made an image');
  });

  it('stops starting steps when one needs approval, and ends the turn once the runs in flight finish', async () => {
    const env = new GatedEnv();
    const plan = scenesPlan();
    plan.plan.steps[4]!.candidates = [card(null)];
    const turn = turnOn(env, {}, plan);
    const running = runStep(turn, '', 1, null, null);
    await tick();
    expect([...env.open.keys()]).toEqual(['k1', 'k2']);
    env.finish('k1');
    env.finish('k2');
    expect(await running).toEqual({ end: true, status: 'awaiting_approval' });
    expect(turn.pad.at(-1)).toContain("Step 5 (Keyframe 3) needs the user's approval, so the batch stopped there.");
  });

  it('a redo of a scene step runs it alone', async () => {
    const env = new RunEnv();
    const plan = scenesPlan();
    plan.versions.k1 = [doneNode('old')];
    env.answers.push([doneNode('n1')]);
    await runStep(turnOn(env, {}, plan), '', 1, null, { prompt: null });
    expect(env.requests.map((request) => request.step.id)).toEqual(['k1']);
    expect(nextSceneStep(plan, new Set([2]), new Set())).toBe(1);
  });
});
