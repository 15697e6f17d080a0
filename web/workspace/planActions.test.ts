import { renderHook } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { emptyModelCard, type PreparedInputs } from '../core/modelCards';
import type { Message, Node } from '../core/records';
import { readMeta, readPlan, type AgentPlan } from './agentRecords';
import { deferred, message } from './fakeWorkspace';
import { planActionsFor, usePlanActions, type PlanActionDeps } from './planActions';

const card = { ...emptyModelCard(), provider: 'fal', model_id: 'm' };
const local = { ...emptyModelCard(), provider: 'local', model_id: 'local/trim-video' };
const plan = (candidates = [card]) => ({
  summary: 'Two steps',
  notes: [],
  inputs: [{ node_id: 'in1', title: 'photo.png', kind: 'image' }],
  steps: [
    { id: 's1', title: 'Clean', capability: 'image-edit', output_kind: 'image', prompt: '', inputs: ['A1'], candidates },
    { id: 's2', title: 'Animate', capability: 'image-to-video', output_kind: 'video', prompt: '', inputs: ['S1'], candidates: [card] },
  ],
});
const node = (id: string, status = 'done', fields: Partial<Node> = {}) =>
  ({
    id,
    project_id: 'a',
    title: id,
    status,
    output_path: `/s/${id}`,
    output_kind: 'image',
    error: null,
    params_json: '{}',
    input_node_ids: [],
    ...fields,
  }) as Node;

/** The deps on a fake facade; messages changed by the actions land in `messages`. */
function harness(planMessage: Message, fields: Partial<PlanActionDeps> = {}) {
  const nodes = [node('in1')];
  const messages = { list: [planMessage] };
  const api = {
    agentRunPlan: vi.fn(async () => ({ turn_id: 't3', user_message: null })),
    prepareRun: vi.fn(async (): Promise<PreparedInputs> => ({ fields: [], values: {}, media: [], agent_set: [], missing: [], notes: [] })),
    runStep: vi.fn(async (): Promise<Node[]> => [node('out1', 'done', { params_json: '{"step_id":"s1"}' })]),
    agentSelectOutput: vi.fn(async () => undefined),
    agentSetStepModel: vi.fn(async () => undefined),
    agentSaveTemplate: vi.fn(async () => undefined),
    setLocalToolsAllowed: vi.fn(async () => undefined),
  };
  const deps: PlanActionDeps = {
    api: api as unknown as PlanActionDeps['api'],
    openNow: () => 'a',
    busy: () => false,
    localAllowed: () => false,
    allowLocal: vi.fn(),
    nodes: () => nodes,
    nodesById: () => new Map(nodes.map((entry) => [entry.id, entry])),
    activeStepId: () => null,
    setError: vi.fn(),
    fail: vi.fn(),
    startJob: vi.fn(),
    bindTurn: vi.fn(),
    endTurn: vi.fn(),
    stopTurn: vi.fn(),
    setActiveStep: vi.fn(),
    reloadOpen: vi.fn(),
    stepMade: vi.fn(async () => undefined),
    changeMessages: (_projectId, change) => {
      messages.list = change(messages.list);
    },
    send: vi.fn(),
    useAsInput: vi.fn(),
    save: vi.fn(),
    ...fields,
  };
  return { api, deps, messages, actions: planActionsFor(deps, planMessage) };
}

const planMessage = (candidates = [card]) => message('a', 'assistant', 'Two steps', { kind: 'plan' }, plan(candidates));
const settle = () => new Promise((done) => setTimeout(done, 0));

describe('running a plan', () => {
  test('starts the job, allows on-device tools a step needs, and binds the answered turn', async () => {
    const planned = planMessage([local]);
    const { api, deps, actions } = harness(planned);
    actions.onRunPlan();
    expect(deps.startJob).toHaveBeenCalledWith(planned.id);
    expect(deps.allowLocal).toHaveBeenCalled();
    expect(api.setLocalToolsAllowed).toHaveBeenCalledWith(true);
    await settle();
    expect(deps.bindTurn).toHaveBeenCalledWith('t3');
  });

  test.each([
    ['busy', { busy: () => true }],
    ['no project open', { openNow: () => null }],
  ])('does nothing while %s', (_name, fields) => {
    const { api, deps, actions } = harness(planMessage(), fields);
    actions.onRunPlan();
    actions.onRun(readPlan(planMessage())!, 0, card, 'p', null);
    expect(api.agentRunPlan).not.toHaveBeenCalled();
    expect(api.runStep).not.toHaveBeenCalled();
    expect(deps.startJob).not.toHaveBeenCalled();
  });

  test('a refused run ends the turn it showed and reads the project again', async () => {
    const { api, deps, actions } = harness(planMessage());
    api.agentRunPlan.mockRejectedValue(new Error('offline'));
    actions.onRunPlan();
    await settle();
    expect(deps.fail).toHaveBeenCalledWith(new Error('offline'));
    expect(deps.endTurn).toHaveBeenCalled();
    expect(deps.reloadOpen).toHaveBeenCalled();
  });
});

describe('one step', () => {
  test('a step whose input waits on an earlier one neither prepares nor runs', async () => {
    const planned = planMessage();
    const { api, deps, actions } = harness(planned);
    const steps = readPlan(planned) as AgentPlan;
    await expect(actions.onPrepare(steps, 1, card, 'p')).rejects.toThrow('waiting for an earlier step');
    actions.onRun(steps, 1, card, 'p', null);
    expect(deps.setError).toHaveBeenCalledWith('Run the earlier step first so this one has its input.');
    expect(api.prepareRun).not.toHaveBeenCalled();
    expect(api.runStep).not.toHaveBeenCalled();
  });

  test('a done result is shown as made, becomes the version and ends the running step', async () => {
    const planned = planMessage();
    const { api, deps, messages, actions } = harness(planned);
    actions.onRun(readPlan(planned)!, 0, card, 'p', null);
    expect(deps.setActiveStep).toHaveBeenLastCalledWith('s1');
    expect(api.runStep).toHaveBeenCalledWith(expect.objectContaining({ project_id: 'a', step_id: 's1', input_node_ids: ['in1'] }));
    await settle();
    expect(deps.stepMade).toHaveBeenCalledWith('a', [expect.objectContaining({ id: 'out1' })]);
    expect(api.agentSelectOutput).toHaveBeenCalledWith('a', planned.id, 's1', 'out1');
    expect(readMeta(messages.list[0]!).current).toEqual({ s1: 'out1' });
    expect(deps.setActiveStep).toHaveBeenLastCalledWith(null);
  });

  test('a failed result shows its error and picks no version; the step ends only once the nodes are shown', async () => {
    const planned = planMessage();
    const { api, deps, actions } = harness(planned);
    const shown = deferred<void>();
    vi.mocked(deps.stepMade).mockReturnValue(shown.promise);
    api.runStep.mockResolvedValue([node('out2', 'failed', { error: 'The provider refused the picture.' })]);
    actions.onRun(readPlan(planned)!, 0, card, 'p', null);
    await settle();
    expect(deps.setError).toHaveBeenLastCalledWith('The provider refused the picture.');
    expect(deps.setActiveStep).toHaveBeenLastCalledWith('s1');
    shown.resolve();
    await settle();
    expect(deps.setActiveStep).toHaveBeenLastCalledWith(null);
    expect(api.agentSelectOutput).not.toHaveBeenCalled();
  });
});

test.each([
  [1, undefined, 'Redo step 2'],
  [0, 'warmer light', 'Redo step 1: warmer light'],
])('redo of step index %d with %j sends %j', (index, text, sent) => {
  const { deps, actions } = harness(planMessage());
  actions.onRedo(index, text);
  expect(deps.send).toHaveBeenCalledWith(sent);
});

test('choosing a model shows it on the plan at once and stores it', () => {
  const other = { ...card, model_id: 'other' };
  const planned = planMessage([card, other]);
  const { api, messages, actions } = harness(planned);
  actions.onSetModel('s1', 'other');
  expect(readPlan(messages.list[0]!)?.steps[0]?.selected).toBe('other');
  expect(api.agentSetStepModel).toHaveBeenCalledWith('a', planned.id, 's1', 'other');
});

test("a message's actions are one object while the message record stays the same", () => {
  const first = planMessage();
  const { deps } = harness(first);
  const hook = renderHook(({ d }) => usePlanActions(d), { initialProps: { d: deps } });
  const actions = hook.result.current(first);
  hook.rerender({ d: { ...deps, busy: () => true } });
  expect(hook.result.current(first)).toBe(actions);
  // The newest deps are read when an action runs.
  hook.result.current(first).onRunPlan();
  expect(deps.startJob).not.toHaveBeenCalled();
  expect(hook.result.current({ ...first })).not.toBe(actions);
});
