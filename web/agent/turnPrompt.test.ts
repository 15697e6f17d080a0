import { describe, expect, test } from 'vitest';
import type { Message } from '../bridge/records';
import { emptyModelCard } from '../core/modelCards';
import { MemoryEnv, node } from './memoryEnv';
import type { TurnContext } from './liveTurns';
import { newPlanState, type PlanState } from './planState';
import type { AgentPlan, PlanStep } from './records';
import type { AgentTurn } from './turn';
import { turnOn } from './testTurn';
import { fullPrompt } from './turnPrompt';
import { planStep } from './testing/planStep';

const user = (content: string, i: number): Message => ({
  id: `u${i}`,
  project_id: 'p1',
  role: 'user',
  content,
  plan_json: null,
  created_at: `2025-01-01T00:00:${String(i).padStart(2, '0')}`,
  meta_json: null,
});

const step = (n: number, over: Partial<PlanStep> = {}) =>
  planStep(n, { prompt: 'a cat', candidates: [{ ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux', unit_price: 0.25, unit: 'image' }], ...over });

function turnWith(over: Partial<TurnContext> = {}, plan: PlanState | null = null) {
  return turnOn(new MemoryEnv(), over, plan);
}

const promptOf = (turn: AgentTurn) => fullPrompt(turn)[1];

describe('history', () => {
  test('a long earlier message is the brief, whole, and cut to 700 in the conversation', () => {
    const long = 'x'.repeat(900);
    const prompt = promptOf(turnWith({ history: [user(long, 1), user('short', 2)] }));
    expect(prompt).toContain(`The user's brief from earlier in this conversation (it still applies unless they changed it since):\n${long}\n\n`);
    expect(prompt).toContain(`User: ${'x'.repeat(700)}…\nUser: short`);
  });

  test('seventeen earlier messages give the newest sixteen lines', () => {
    const history = Array.from({ length: 17 }, (_, i) => user(`m${i}`, i));
    const prompt = promptOf(turnWith({ history }));
    expect(prompt).toContain('Conversation so far:\nUser: m1\n');
    expect(prompt).not.toContain('User: m0\n');
  });
});

describe('the plan', () => {
  const plan = (steps: PlanStep[], over: Partial<AgentPlan> = {}): AgentPlan => ({ summary: 'Cats', planner: 'agent', notes: [], inputs: [], steps, ...over });

  test('nine versions list the ellipsis and versions 4 to 9', () => {
    const state = newPlanState('m1', plan([step(1)]), null);
    const versions = Array.from({ length: 9 }, () => node({ kind: 'generation' }));
    state.versions = { s1: versions };
    const prompt = promptOf(turnWith({}, state));
    expect(prompt).toContain(' · versions: … S1.4, S1.5, S1.6, S1.7, S1.8, S1.9 (current)');
    expect(prompt).toContain('Job: not started. The user starts it with the Run plan button on the plan.');
  });

  test.each([
    [[5, 8], '2 scenes · 13 s'],
    [[60], '1 scene · 1 min'],
  ])('scenes of %j read %s', (seconds, text) => {
    const scenes = seconds.map((s, i) => ({ title: `Scene ${i}`, seconds: s }));
    const state = newPlanState('m1', plan([step(1, { scene: 1 })], { scenes }), null);
    expect(promptOf(turnWith({}, state))).toContain(`Latest plan: "Cats" · ${text}`);
  });

  test('with 40 credits and a daily limit leaving 10, a plan of 25 credits runs out where the total passes 10', () => {
    const state = newPlanState('m1', plan([step(1), step(2), step(3)]), null);
    state.plan.steps[0]!.candidates[0]!.unit_price = 0.05;
    state.plan.steps[1]!.candidates[0]!.unit_price = 0.1;
    state.plan.steps[2]!.candidates[0]!.unit_price = 0.1;
    const turn = turnWith({ providers: ['Talvo credits (fal models, …)'] }, state);
    turn.spending.credits = { balance: 40, run_max: 0, daily_left: 10 };
    expect(promptOf(turn)).toContain(
      "Talvo credits: 40 left (a credit is $0.01). Today's spending limit leaves 10 of them usable until it frees up over the next 24 hours; this is the person's own daily limit, not the model's. The plan's runs still to do cost about 25 credits, more than the 10 usable today: it runs out at step 2.",
    );
  });
});

test('requests by start kind', () => {
  const ask = {
    id: 'q',
    kind: 'choice',
    question: 'Which?',
    status: 'answered',
    options: [
      { label: 'A', value: 'a' },
      { label: 'B', value: 'b' },
    ],
  };
  expect(promptOf(turnWith({ start: { kind: 'answer', ask, text: 'B', picked: null } }))).toContain(
    'You asked the user: Which? (options: A | B)\nThe user answered: B\nCarry on from this answer. Do not ask the same thing again.',
  );
  expect(promptOf(turnWith({ start: { kind: 'job', resumed: true } }))).toContain('The user asked you to carry on with the job.');
  expect(promptOf(turnWith({ settings: { auto_run: true, budget_usd: 2 } }))).toContain(
    'Auto-run: on. You may run steps without asking while this request stays within $2.00 (spent so far $0.00).',
  );
});
