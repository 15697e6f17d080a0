import { describe, expect, test } from 'vitest';
import type { Node } from '../bridge/records';
import type { AgentAction } from './brainAnswer';
import { MemoryEnv, node } from './memoryEnv';
import { newPlanState, type PlanState } from './planState';
import { readMeta, type AgentPlan, type PlanStep } from './records';
import { applyPick, ask, nodeOfRef, reply, select } from './replies';
import { turnOn } from './testTurn';
import type { TurnContext } from './liveTurns';

const step = (n: number, inputs: string[] = []): PlanStep => ({
  id: `s${n}`,
  title: `Step ${n}`,
  capability: 'image-edit',
  capability_label: 'Edit image',
  output_kind: 'image',
  search: '',
  prompt: '',
  inputs,
  candidates: [],
});

function planOf(count: number, versions: Record<string, Node[]> = {}, goal?: string[]): PlanState {
  const plan: AgentPlan = {
    summary: 'S',
    steps: Array.from({ length: count }, (_, i) => step(i + 1, i > 0 ? [`S${i}`] : [])),
    planner: 'agent',
    notes: [],
    inputs: [],
  };
  if (goal) plan.goal = goal;
  const state = newPlanState('m1', plan, { status: 'running', estimate_usd: 1, budget_usd: 2, spent_usd: 0 });
  state.versions = versions;
  return state;
}

function setup(state: PlanState | null, over: Partial<TurnContext> = {}) {
  const env = new MemoryEnv();
  const turn = turnOn(env, over, state);
  return { env, turn };
}

describe('reply', () => {
  test('in a job with a step still open it is held back once, then saved', async () => {
    const state = planOf(4, { s1: [node()], s2: [node()] });
    const { env, turn } = setup(state);
    turn.jobTurn = true;
    expect(await reply(turn, 'All done.', [])).toEqual({ end: false });
    expect(turn.pad[0]).toContain('tried to reply before the job was finished\n   Result: Nothing was sent. Step 3 (Step 3) still has to run');
    expect(await reply(turn, 'All done.', [])).toEqual({ end: true, status: 'done' });
    expect(readMeta(env.messages[0]!).kind).toBe('reply');
  });

  test('after a failed run it is not held back', async () => {
    const { env, turn } = setup(planOf(2));
    turn.jobTurn = true;
    turn.runs.failures = 1;
    expect(await reply(turn, 'That failed.', [])).toMatchObject({ end: true });
    expect(env.messages).toHaveLength(1);
  });

  test('a finished job checks its goal: a round, a nudge for missing checks, then the done message', async () => {
    const final = node({ id: 'final' });
    const state = planOf(1, { s1: [final] }, ['shows a fox']);
    const { env, turn } = setup(state);
    turn.jobTurn = true;
    await reply(turn, 'Here it is.', []);
    expect(turn.pad[0]).toContain(
      "was about to finish\n   Result: Nothing was sent yet. Before the user hears it is done, check the final result (S1) against the plan's goal.",
    );
    await reply(turn, 'Here it is.', []);
    expect(turn.pad[1]).toContain('Give "checks" for every goal line first');
    turn.lastChecks = [{ goal: 'shows a fox', met: true, evidence: 'a fox' }];
    expect(await reply(turn, 'Here it is.', ['Make it longer'])).toEqual({ end: true, status: 'done' });
    const meta = readMeta(env.messages[0]!);
    expect(meta).toMatchObject({ kind: 'done', final_node_id: 'final', checks: [{ goal: 'shows a fox', met: true }], suggestions: ['Make it longer'] });
    expect(state.job!.status).toBe('done');
  });

  test('an unmet goal is held back once per round', async () => {
    const state = planOf(1, { s1: [node()] }, ['is 10 s long']);
    const { turn } = setup(state);
    turn.jobTurn = true;
    turn.checkRounds = 1;
    turn.checkedNode = state.versions.s1![0]!.id;
    turn.lastChecks = [{ goal: 'is 10 s long', met: false, evidence: '8 s' }];
    expect(await reply(turn, 'Done.', [])).toEqual({ end: false });
    expect(turn.pad[0]).toContain('Nothing was sent. Not met: "is 10 s long". Fix it now');
    expect(await reply(turn, 'Done.', [])).toMatchObject({ end: true });
  });

  test('with no credits left an offer to buy credits is dropped, other suggestions stay', async () => {
    const { env, turn } = setup(null);
    turn.spending.credits = { balance: 0, run_max: 0, daily_left: null };
    await reply(turn, 'Out of credits.', ['Buy more credits', 'Make it longer']);
    expect(readMeta(env.messages[0]!)).toMatchObject({ suggestions: ['Make it longer'], credits: true });
  });
});

const askAction = (over: Partial<Extract<AgentAction, { type: 'ask' }>>): Extract<AgentAction, { type: 'ask' }> => ({
  type: 'ask',
  kind: '',
  question: 'Which one?',
  options: [],
  accept: [],
  multiple: false,
  ...over,
});

describe('ask_user', () => {
  test.each([
    ['one option', ['a'], 1],
    ['seven options', ['a', 'b', 'c', 'd', 'e', 'f', 'g'], 7],
    [
      'two options with one value',
      [
        { label: 'A', value: 'x' },
        { label: 'B', value: 'x' },
      ],
      1,
    ],
  ])('a choice with %s asks nothing', async (_, options, count) => {
    const { env, turn } = setup(null);
    expect(await ask(turn, '', askAction({ kind: 'choice', options }))).toEqual({ end: false });
    expect(turn.pad[0]).toContain(
      `Nothing was asked: a choice takes 2 to 6 options and this one had ${count}. Ask again with the right options, or decide yourself.`,
    );
    expect(env.messages).toEqual([]);
  });

  test('options naming versions carry their node ids', async () => {
    const first = node();
    const second = node();
    const { env, turn } = setup(planOf(1, { s1: [first, second] }));
    expect(await ask(turn, 'Pick one.', askAction({ options: [{ node: 'S1.1' }, { label: 'Version 2', ref: 's1.2' }] }))).toEqual({
      end: true,
      status: 'awaiting_input',
    });
    const meta = readMeta(env.messages[0]!);
    expect(meta.ask).toMatchObject({
      kind: 'choice',
      status: 'pending',
      options: [
        { label: 'Version 1', value: 'Version 1', node_id: first.id },
        { label: 'Version 2', value: 'Version 2', node_id: second.id },
      ],
    });
    expect(meta.plan_message_id).toBe('m1');
    expect(env.messages[0]!.content).toBe('Pick one.');
    expect(env.events.map((e) => e.kind)).toEqual(['ask']);
  });

  test.each([
    [['3d model'], false, ['3d'], false],
    [['3d model'], true, ['3d'], true],
    [['image', 'video', 'sound'], false, ['image', 'video'], true],
  ])('files accepting %j (multiple %s) accept %j, several %s', async (accept, multiple, kinds, several) => {
    const { env, turn } = setup(null);
    await ask(turn, '', askAction({ kind: 'file', accept, multiple }));
    expect(readMeta(env.messages[0]!).ask).toMatchObject({ kind: 'files', accept: kinds, multiple: several });
  });
});

describe('select_output and picks', () => {
  test('"previous" on a step\'s only version sets it to not run', async () => {
    const state = planOf(1, { s1: [node()] });
    const { turn } = setup(state);
    await select(turn, '', 1, -1);
    expect(state.current.s1).toBe('');
    expect(turn.pad[0]).toContain('Step 1 has no current version now: it reads as not run.');
  });

  test('an older version of step 1 puts step 2 out of date unless a version made from it exists', async () => {
    const a = node({ created_at: '2025-01-01T00:00:01' });
    const b = node({ created_at: '2025-01-01T00:00:02' });
    const fromB = node({ input_node_ids: [b.id] });
    const state = planOf(2, { s1: [a, b], s2: [fromB] });
    const { turn } = setup(state);
    expect(await select(turn, '', 1, 1)).toEqual({ end: false });
    expect(turn.pad[0]).toContain('Step 1 now uses S1.1. Out of date now: step 2; run it again with run_step');

    const fromA = node({ input_node_ids: [a.id] });
    const both = planOf(2, { s1: [a, b], s2: [fromA, fromB] });
    const second = setup(both);
    expect(await select(second.turn, 'Back to the first.', 1, 1)).toEqual({ end: true, status: 'done' });
    expect(both.current.s2).toBe(fromA.id);
  });

  test.each([
    [0, 2, null, 'The latest plan has 2 steps; name one of them with "step".'],
    [2, 2, 5, 'Step 2 has 1 version (S2.1 to S2.1). Give "version" as one of those numbers, or "previous".'],
    [1, 2, 1, 'Step 1 (Step 1) has not been run yet, so it has no versions.'],
  ])('step %s of %s, version %s: %s', async (n, count, version, text) => {
    const { turn } = setup(planOf(count, { s2: [node()] }));
    await select(turn, '', n, version);
    expect(turn.pad[0]).toContain(text);
  });

  test('a picked version becomes current and the work list says so', async () => {
    const first = node();
    const second = node();
    const state = planOf(1, { s1: [first, second] });
    const { turn } = setup(state, {
      start: {
        kind: 'answer',
        ask: { id: 'q', kind: 'choice', question: 'Which?', status: 'answered' },
        text: 'the first',
        picked: { label: 'Version 1', value: 'Version 1', node_id: first.id },
      },
    });
    await applyPick(turn);
    expect(state.current.s1).toBe(first.id);
    expect(turn.pad[0]).toBe('1. The user picked S1.1, so it is now the current version of step 1 (Step 1).');
  });

  test.each([
    ['S1', 'second'],
    ['s1.1', 'first'],
    ['S1.3', null],
    ['A1', 'file'],
    ['first', 'first'],
    ['elsewhere', null],
  ])('%s names %s', (reference, expected) => {
    const first = node({ id: 'first' });
    const second = node({ id: 'second' });
    const { turn } = setup(planOf(1, { s1: [first, second] }), { refs: [{ reference: 'A1', node_id: 'file', kind: 'image', title: 'f' }] });
    expect(nodeOfRef(turn, ` ${reference} `)).toBe(expected);
  });
});
