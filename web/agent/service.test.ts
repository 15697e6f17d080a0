import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Message, Node } from '../bridge/records';
import { emptyModelCard } from '../core/modelCards';
import { answer, MemoryEnv, NO_BRAIN_STATE, node } from './memoryEnv';
import { readMeta, type AgentPlan, type ApprovalRequest, type PlanJob } from './records';
import { AgentService, LATE_START } from './service';
import { STILL_WORKING } from './liveTurns';
import { replyTool } from './replies';
import { turnTools } from './tools';
import type { ActionTools } from './turnTools';
import { OWN_TEMPLATES_KEY } from './templates';

const P = 'p1';
let ids = 0;

function message(over: Partial<Message>): Message {
  ids++;
  return { id: `m${ids}`, project_id: P, role: 'assistant', content: '', plan_json: null, created_at: `2025-01-01T00:00:${ids}`, meta_json: null, ...over };
}

const plan = (steps = 1): AgentPlan => ({
  summary: 'A poster',
  planner: 'agent',
  notes: [],
  inputs: [],
  steps: Array.from({ length: steps }, (_, i) => ({
    id: `s${i + 1}`,
    title: `Step ${i + 1}`,
    capability: 'text-to-image',
    capability_label: 'Image',
    output_kind: 'image',
    search: '',
    prompt: 'a poster',
    inputs: [],
    candidates: [{ ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux', display_name: 'Flux' }],
  })),
});

function planMessage(job: PlanJob | null = null, steps = 1): Message {
  return message({ plan_json: JSON.stringify(plan(steps)), meta_json: JSON.stringify({ kind: 'plan', turn_id: 't0', ...(job ? { job } : {}) }) });
}

function approvalMessage(planId: string, status = 'pending', estimate: number | null = 0.3): Message {
  const approval: ApprovalRequest = {
    plan_message_id: planId,
    step_index: 0,
    step_id: 's1',
    step_title: 'Step 1',
    capability: 'text-to-image',
    card: { ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux', display_name: 'Flux' },
    prompt: 'a poster',
    input_node_ids: [],
    estimate_usd: estimate,
    reason: 'Over budget.',
    status,
  };
  return message({ content: 'May I run it?', meta_json: JSON.stringify({ kind: 'approval', approval, turn_id: 't0' }) });
}

/** A service whose turns have the reply tool and the actions given, besides the real opening tools. */
function setup(actions: ActionTools = {}) {
  const env = new MemoryEnv();
  env.brainState = NO_BRAIN_STATE;
  return { env, service: new AgentService(env, { actions: { reply: replyTool, ...actions }, opening: turnTools.opening }) };
}

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('send', () => {
  test('two messages sent at once make one turn and one queued message; the answer comes before any event', async () => {
    const { env, service } = setup();
    const [a, b] = await Promise.all([service.send(P, 'one', []), service.send(P, 'two', [])]);
    expect(b.turn_id).toBe(a.turn_id);
    expect(env.events).toEqual([]);
    expect(service.busy()).toBe(true);
    await vi.runAllTimersAsync();
    // The queued message was never read by the first turn, so it became a turn of its own.
    const turns = new Set(env.events.filter((e) => e.kind === 'done').map((e) => e.turn_id));
    expect(turns.size).toBe(2);
    const users = env.messages.filter((m) => m.role === 'user').sort((x, y) => x.created_at.localeCompare(y.created_at));
    expect(users.map((m) => m.content)).toEqual(['one', 'two']);
    expect(service.busy()).toBe(false);
  });

  test.each(['', '   \n'])('an empty message %j is refused', async (text) => {
    const { service } = setup();
    await expect(service.send(P, text, [])).rejects.toThrow('Type a message first.');
    expect(service.busy()).toBe(false);
  });

  test('a store failure before the launch leaves no live turn', async () => {
    const { env, service } = setup();
    env.listMessages = () => Promise.reject(new Error('The database is locked.'));
    await expect(service.send(P, 'hello', [])).rejects.toThrow('The database is locked.');
    expect(service.busy()).toBe(false);
  });

  test.each([
    ['2', 'B'],
    ['option 2', 'B'],
    ['#2', 'B'],
    ['the second one', 'B'],
    ['last', 'C'],
    ['7', null],
  ])('with a choice question pending, %j picks %s', async (text, label) => {
    const { env, service } = setup();
    env.brainState = { ...NO_BRAIN_STATE };
    const ask = {
      id: 'q1',
      kind: 'choice',
      question: 'Which?',
      status: 'pending',
      options: ['A', 'B', 'C'].map((l) => ({ label: l, value: l.toLowerCase() })),
    };
    const card = message({ content: 'Which?', meta_json: JSON.stringify({ kind: 'ask', ask, turn_id: 't0' }) });
    env.messages.push(card);
    await service.send(P, text, []);
    const stored = readMeta(env.messages.find((m) => m.id === card.id)!).ask!;
    expect(stored.status).toBe('answered');
    expect(stored.answer).toBe(label ?? text);
    expect(env.events[0]).toMatchObject({ kind: 'ask' });
  });

  // A question is read as it was stored: an entry of its list that is not an option is passed
  // over, so the question still takes its answer and every later turn still builds its prompt.
  test.each([
    ['an option without a value', { label: 'Odd' }],
    ['null', null],
    ['a number', 7],
    ['an empty string', ''],
  ])('a stored option list holding %s answers and builds later turns without it', async (_name, bad) => {
    const { env, service } = setup();
    env.brainState = { ...NO_BRAIN_STATE, tier: 'included' };
    env.script = [answer('B it is.', { type: 'reply' }), answer('On it.', { type: 'reply' })];
    const ask = { id: 'q1', kind: 'choice', question: 'Which?', status: 'pending', options: [{ label: 'A', value: 'a' }, bad, { label: 'B', value: 'b' }] };
    const card = message({ content: 'Which?', meta_json: JSON.stringify({ kind: 'ask', ask, turn_id: 't0' }) });
    env.messages.push(card);
    await service.send(P, 'the second one', []);
    await settle();
    expect(readMeta(env.messages.find((m) => m.id === card.id)!).ask).toMatchObject({ status: 'answered', answer: 'B' });
    await service.send(P, 'now a poster', []);
    await settle();
    expect(env.calls).toHaveLength(2);
    for (const call of env.calls) expect(call.prompt).toContain('Which? (options: A | B)');
  });
});

describe('approve', () => {
  test('declining works while another turn runs; approving then fails and leaves the card pending', async () => {
    const { env, service } = setup();
    env.brainState = { ...NO_BRAIN_STATE, tier: 'included' };
    env.script = [() => new Promise<string>(() => undefined)];
    const planMsg = planMessage();
    const card = approvalMessage(planMsg.id);
    const other = approvalMessage(planMsg.id);
    env.messages.push(planMsg, card, other);
    await service.send(P, 'make a poster', []);
    await settle();
    await expect(service.approve(P, card.id, true)).rejects.toThrow(STILL_WORKING);
    expect(readMeta(env.messages.find((m) => m.id === card.id)!).approval!.status).toBe('pending');
    await expect(service.approve(P, other.id, false)).resolves.toBeNull();
    expect(readMeta(env.messages.find((m) => m.id === other.id)!).approval!.status).toBe('declined');
  });

  test('approving raises the job budget to the larger of budget and spent plus the estimate', async () => {
    const { env, service } = setup();
    const planMsg = planMessage({ status: 'paused', estimate_usd: 1, budget_usd: 1, spent_usd: 1.2 });
    const card = approvalMessage(planMsg.id);
    env.messages.push(planMsg, card);
    const result = await service.approve(P, card.id, true);
    expect(result?.user_message).toBeNull();
    expect(readMeta(env.messages.find((m) => m.id === planMsg.id)!).job).toMatchObject({ budget_usd: 1.5, status: 'running' });
  });

  test('a failure between saving "approved" and the launch puts the card back to pending', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    const card = approvalMessage(planMsg.id);
    env.messages.push(planMsg, card);
    env.listOutputNodes = () => Promise.reject(new Error('The nodes could not be read.'));
    await expect(service.approve(P, card.id, true)).rejects.toThrow('The nodes could not be read.');
    expect(readMeta(env.messages.find((m) => m.id === card.id)!).approval!.status).toBe('pending');
    expect(service.busy()).toBe(false);
  });

  test.each([
    ['missing', 'That request no longer exists.'],
    ['no approval', 'There is nothing to approve here.'],
    ['answered', 'This run was already answered.'],
  ])('refuses a card that is %s', async (which, text) => {
    const { env, service } = setup();
    const planMsg = planMessage();
    const card = which === 'no approval' ? message({}) : approvalMessage(planMsg.id, which === 'answered' ? 'approved' : 'pending');
    env.messages.push(planMsg);
    if (which !== 'missing') env.messages.push(card);
    await expect(service.approve(P, card.id, true)).rejects.toThrow(text);
    expect(service.busy()).toBe(false);
  });
});

describe('runPlan', () => {
  test('a first run gives the plan a job and starts a job turn', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    env.messages.push(planMsg);
    await service.runPlan(P, planMsg.id);
    expect(readMeta(env.messages[0]!).job).toMatchObject({ status: 'running' });
    expect(env.events[0]).toMatchObject({ kind: 'job', turn_id: '' });
  });

  test('a start that takes more than 20 s fails and writes nothing afterwards', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    env.messages.push(planMsg);
    const list = env.listMessages.bind(env);
    env.listMessages = (id) => new Promise((resolve) => setTimeout(() => resolve(list(id)), 25_000));
    const started = service.runPlan(P, planMsg.id);
    const failed = expect(started).rejects.toThrow(LATE_START);
    await settle(20_000);
    await failed;
    expect(service.busy()).toBe(false);
    await settle(10_000);
    expect(env.messages[0]!.meta_json).toBe(planMsg.meta_json);
    expect(env.events).toEqual([]);
  });

  test.each([
    ['a missing plan', null, 'That plan no longer exists.'],
    ['a plan without steps', 0, 'That plan has no steps to run.'],
    ['a finished job', 1, 'This plan has already finished.'],
  ])('refuses %s', async (_, steps, text) => {
    const { env, service } = setup();
    const planMsg = planMessage(steps === 1 ? { status: 'done', estimate_usd: 0, budget_usd: 1, spent_usd: 0 } : null, steps ?? 1);
    if (steps === 1) env.nodes.push(node({ kind: 'generation', params_json: JSON.stringify({ step_id: 's1' }) }));
    if (steps !== null) env.messages.push(planMsg);
    await expect(service.runPlan(P, planMsg.id)).rejects.toThrow(text);
    expect(service.busy()).toBe(false);
  });
});

describe('plan choices between turns', () => {
  test('no version makes the step read as not run; a node that is no version fails', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    const made = node({ kind: 'generation', params_json: JSON.stringify({ step_id: 's1' }) });
    env.nodes.push(made, node({}));
    env.messages.push(planMsg);
    await service.selectOutput(P, planMsg.id, 's1', null);
    expect(readMeta(env.messages[0]!).current).toEqual({ s1: '' });
    await expect(service.selectOutput(P, planMsg.id, 's1', 'n-other')).rejects.toThrow('That version no longer exists.');
    await expect(service.selectOutput(P, planMsg.id, 's9', null)).rejects.toThrow('That step is no longer part of the plan.');
    await expect(service.setStepModel(P, planMsg.id, 's1', ' FAL-AI/FLUX ')).resolves.toBeUndefined();
    await expect(service.setStepModel(P, planMsg.id, 's1', 'other/model')).rejects.toThrow("That model is not one of this step's choices.");
  });
});

describe('the files a turn starts with', () => {
  const generation = (title: string, over: Partial<Node> = {}) => node({ kind: 'generation', title, ...over });
  test.each([
    [
      'ten attached files and no earlier results',
      () => {
        const attached = Array.from({ length: 10 }, (_, i) => node({ title: `file ${i + 1}` }));
        return { nodes: [generation('older'), ...attached], attached, titles: attached.map((item) => item.title) };
      },
    ],
    [
      'two attached, then the newest distinct earlier results, read past a page of repeats',
      () => {
        const older = Array.from({ length: 9 }, (_, i) => generation(`take ${i + 1}`));
        const repeats = Array.from({ length: 20 }, () => generation('same'));
        const attached = [node({ title: 'mine 1' }), node({ title: 'mine 2' })];
        return { nodes: [...older, ...repeats, ...attached], attached, titles: ['mine 1', 'mine 2', 'same', 'take 9', 'take 8', 'take 7', 'take 6', 'take 5'] };
      },
    ],
    [
      'unfinished and output-less results are passed over; inputs of one title all count',
      () => {
        const nodes = [
          node({ title: 'photo' }),
          node({ title: 'photo' }),
          generation('draft', { status: 'running' }),
          generation('empty', { output_path: null }),
          generation('broken', { status: 'failed' }),
        ];
        return { nodes, attached: [] as Node[], titles: ['photo', 'photo'] };
      },
    ],
  ])('%s', async (_name, build) => {
    const { env, service } = setup();
    const { nodes, attached, titles } = build();
    env.nodes.push(...nodes);
    const { turn_id } = await service.send(
      P,
      'go',
      attached.map((item) => item.id),
    );
    const context = service.turns.turnOf(turn_id)!;
    expect(context.refs.map((ref) => ref.title)).toEqual(titles);
    expect(context.refs.map((ref) => ref.reference)).toEqual(titles.map((_, i) => `A${i + 1}`));
    expect(context.attached).toBe(attached.length);
  });
});

describe('settings', () => {
  test.each([
    [
      { auto_run: true, budget_usd: 250.456 },
      { auto_run: true, budget_usd: 100 },
    ],
    [
      { auto_run: 'yes', budget_usd: 1.239 },
      { auto_run: false, budget_usd: 1.24 },
    ],
    [
      { auto_run: true, budget_usd: Number.NaN },
      { auto_run: true, budget_usd: 0.5 },
    ],
  ])('%j stores %j', async (given, stored) => {
    const { env, service } = setup();
    await expect(service.setSettings(P, given)).resolves.toEqual(stored);
    expect(env.settings.get(`agent:${P}`)).toBe(JSON.stringify(stored));
    await expect(service.settings(P)).resolves.toEqual(stored);
  });

  test('an unreadable setting reads as the defaults', async () => {
    const { env, service } = setup();
    env.failSettingRead = true;
    await expect(service.settings(P)).resolves.toEqual({ auto_run: false, budget_usd: 0.5 });
  });
});

describe('own templates', () => {
  test('the 51st is refused; deleting one makes room', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    env.messages.push(planMsg);
    for (let i = 0; i < 50; i++) await service.saveTemplate(P, planMsg.id, `T${i}`);
    await expect(service.saveTemplate(P, planMsg.id, 'one more')).rejects.toThrow('You can keep 50 templates. Delete one to save another.');
    const own = (await service.templates()).filter((t) => t.source === 'mine');
    expect(own[0]!.title).toBe('T49');
    await service.deleteTemplate(own[0]!.id);
    await expect(service.saveTemplate(P, planMsg.id, 'one more')).resolves.toMatchObject({ title: 'one more' });
  });

  test('a failed read lists as empty, but save and delete fail with the store text and write nothing', async () => {
    const { env, service } = setup();
    const planMsg = planMessage();
    env.messages.push(planMsg);
    env.settings.set(OWN_TEMPLATES_KEY, '[]');
    env.failSettingRead = true;
    expect((await service.templates()).map((t) => t.source)).toEqual(['built-in', 'built-in', 'built-in']);
    await expect(service.saveTemplate(P, planMsg.id, 'x')).rejects.toThrow('The store could not be read.');
    await expect(service.deleteTemplate('any')).rejects.toThrow('The store could not be read.');
    expect(env.settingWrites).toBe(0);
  });

  test('using a template saves its user message and starts a template turn', async () => {
    const { env, service } = setup({ reply: async () => ({ end: true, status: 'done' }) });
    const photo = node({ title: 'bottle' });
    env.nodes.push(photo);
    const { user_message } = await service.useTemplate(P, 'product-ad', { product: 'NOVA' }, [photo.id]);
    expect(user_message?.content).toBe('Template: Product shot to ad · NOVA: lifestyle shots and a hero video ad');
    await expect(service.useTemplate(P, 'product-ad', { product: 'NOVA' }, [])).rejects.toThrow(STILL_WORKING);
    await settle();
    await expect(service.useTemplate(P, 'nope', {}, [])).rejects.toThrow('That template no longer exists.');
    await expect(service.useTemplate(P, 'product-ad', { product: 'NOVA' }, [])).rejects.toThrow('Pick product photo for this template.');
    expect(service.busy()).toBe(false);
  });

  test('a template start past 20 s saves no user message', async () => {
    const { env, service } = setup();
    const getNode = env.getNode.bind(env);
    const photo = node({ title: 'bottle' });
    env.nodes.push(photo);
    env.getNode = (id) => new Promise((resolve) => setTimeout(() => resolve(getNode(id)), 25_000));
    const failed = expect(service.useTemplate(P, 'product-ad', { product: 'NOVA' }, [photo.id])).rejects.toThrow(LATE_START);
    await settle(20_000);
    await failed;
    await settle(60_000);
    expect(env.messages).toEqual([]);
  });
});

test('the turn id of a queued message is the running turn', async () => {
  const { env, service } = setup();
  env.brainState = { ...NO_BRAIN_STATE, tier: 'included' };
  env.script = [answer('Hi.', { type: 'reply' })];
  const a = await service.send(P, 'one', []);
  expect(service.turns.running(P)).toBe(a.turn_id);
});
