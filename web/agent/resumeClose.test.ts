import { describe, expect, it } from 'vitest';
import type { Message, Node } from '../bridge/records';
import { emptyModelCard } from '../core/modelCards';
import { readMeta, type AgentPlan, type PlanJob } from './records';
import { stepIdOf } from './memoryEnv';
import { closeResumedRun } from './resumeClose';
import { planStep } from './testing/planStep';
import { nodeRecord } from '../bridge/testing/nodeRecord';

const poster = { ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux/dev', unit_price: 0.03, unit: 'image' };

const step = (n: number) => planStep(n, { title: n === 1 ? 'Poster' : 'Banner', prompt: 'a fox', candidates: [{ ...poster }], selected: poster.model_id });

function node(id: string, stepId: string, status: string, cost: number | null): Node {
  return nodeRecord({
    id,
    project_id: 'p',
    kind: 'generation',
    title: 'Poster',
    provider: 'fal',
    model_id: poster.model_id,
    params_json: JSON.stringify({ prompt: 'a fox', step_id: stepId, capability: 'text-to-image' }),
    output_path: 'x.png',
    output_hash: 'h',
    output_kind: 'image',
    cost_usd: cost,
    duration_ms: 800,
    status,
    created_at: '2026-01-01T00:00:01.000000+00:00',
  });
}

function world(steps: number, job: PlanJob | null, nodes: Node[]) {
  const plan: AgentPlan = { summary: 'A fox', steps: Array.from({ length: steps }, (_, k) => step(k + 1)), planner: 'agent', notes: [], inputs: [] };
  const planMessage: Message = {
    id: 'plan',
    project_id: 'p',
    role: 'assistant',
    content: 'Here is a plan.',
    plan_json: JSON.stringify(plan),
    created_at: '2026-01-01T00:00:00.000000+00:00',
    meta_json: JSON.stringify({ kind: 'plan', job }),
  };
  const messages: Message[] = [planMessage];
  const events: Array<{ kind: string; message: Message }> = [];
  const env = {
    listMessages: async () => messages.slice(),
    listStepNodes: async (_projectId: string, stepIds: readonly string[]) => nodes.filter((node) => stepIds.includes(stepIdOf(node)!)),
    updateMessage: async (message: Message) =>
      void messages.splice(
        messages.findIndex((m) => m.id === message.id),
        1,
        message,
      ),
    save: async (message: Message) => void messages.push(message),
    emit: (event: unknown) => void events.push(event as { kind: string; message: Message }),
  };
  return { env, messages, events, plan: () => messages[0]! };
}

const running = (spent: number): PlanJob => ({ status: 'running', estimate_usd: 0.03, budget_usd: 0.04, spent_usd: spent });

describe('closeResumedRun', () => {
  it.each([
    ['the only step: the job is done and counts the run', 1, 0.03, 'done', 'The result of step 1 (Poster) arrived while Talvo was away: an image. Done.'],
    [
      'a step with more after it: the job waits to be continued',
      2,
      0.03,
      'running',
      'The result of step 1 (Poster) arrived while Talvo was away: an image. Say "continue" to run the rest.',
    ],
    ['a result without a cost of its own counts its price', 1, null, 'done', 'The result of step 1 (Poster) arrived while Talvo was away: an image. Done.'],
  ])('%s', async (_name, steps, cost, status, line) => {
    const made = node('n1', 's1', 'done', cost);
    const w = world(steps, running(0.01), [made]);
    await closeResumedRun(w.env, [made], () => false);
    const meta = readMeta(w.plan());
    expect(meta.job).toEqual({ ...running(0.04), status });
    expect(meta.current).toEqual({ s1: 'n1' });
    const said = w.messages.at(-1)!;
    expect([said.role, said.content, readMeta(said).kind]).toEqual(['assistant', line, status === 'done' ? 'done' : 'notice']);
    expect(w.events.map((event) => [event.kind, event.message.id])).toEqual([
      ['job', 'plan'],
      ['message', said.id],
    ]);
  });

  it.each([
    ['a live turn in the project counts the run itself', [node('n1', 's1', 'done', 0.03)], true],
    ['a failed resume changes nothing', [node('n1', 's1', 'failed', null)], false],
    ['a node of no plan step changes nothing', [node('n1', 'other', 'done', 0.03)], false],
  ])('%s', async (_name, nodes, live) => {
    const w = world(1, running(0), nodes);
    const before = w.plan();
    await closeResumedRun(w.env, nodes, () => live);
    expect(w.messages).toEqual([before]);
    expect(w.events).toEqual([]);
  });
});
