import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyModelCard, type PreparedInputs } from '../core/modelCards';
import { createAppEvents, type AppEvents } from '../core/events';
import type { Node } from '../core/records';
import { fakeApi, message, mount, project, settle, title } from './fakeWorkspace';
import type { PlanCardProps } from './plancard';

// A plan card that offers the step actions as plain buttons, to drive the workspace's handlers.
vi.mock('./plancard', async (original) => {
  const actual = await original<typeof import('./plancard')>();
  const card = { ...emptyModelCard(), provider: 'fal', model_id: 'm' };
  return {
    ...actual,
    PlanCard: (props: PlanCardProps) => (
      <div className="plan-card">
        <button
          type="button"
          onClick={() =>
            props.onPrepare(props.plan, 1, card, 'p').then(
              () => undefined,
              (failure: Error) => (document.title = failure.message),
            )
          }
        >
          prepare 2
        </button>
        <button type="button" onClick={() => props.onRun(props.plan, 0, card, 'p', { ready: true } as unknown as PreparedInputs)}>
          run 1
        </button>
        <button type="button" onClick={() => props.onRun(props.plan, 1, card, 'p', null)}>
          run 2
        </button>
        <span className="current">{JSON.stringify(props.meta.current ?? {})}</span>
      </div>
    ),
  };
});

let events: AppEvents;
beforeEach(() => {
  events = createAppEvents();
  document.title = '';
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const plan = {
  summary: 'Two steps',
  planner: 'agent',
  notes: [],
  inputs: [{ node_id: 'in1', title: 'photo.png', kind: 'image' }],
  steps: [
    { id: 's1', title: 'Clean', capability: 'image-edit', capability_label: '', output_kind: 'image', search: '', prompt: '', inputs: ['A1'], candidates: [] },
    {
      id: 's2',
      title: 'Animate',
      capability: 'image-to-video',
      capability_label: '',
      output_kind: 'video',
      search: '',
      prompt: '',
      inputs: ['S1'],
      candidates: [],
    },
  ],
};
const node = (id: string, status: string, error: string | null = null): Node =>
  ({
    id,
    project_id: 'a',
    title: id,
    status,
    output_path: `/s/${id}.png`,
    output_kind: 'image',
    error,
    params_json: '{"step_id":"s1"}',
    input_node_ids: [],
  }) as unknown as Node;

function api() {
  const base = fakeApi([project('a', 'A')], { a: [message('a', 'assistant', 'Two steps', { kind: 'plan' }, plan)] });
  return Object.assign(base, {
    listNodes: vi.fn(async () => [{ ...node('in1', 'done'), params_json: '{}' }]),
    prepareRun: vi.fn(async (): Promise<PreparedInputs> => ({ fields: [], values: {}, media: [], agent_set: [], missing: [], notes: [] })),
    runStep: vi.fn(async () => [node('out1', 'done')]),
    agentSelectOutput: vi.fn(async () => undefined),
  });
}

describe('one plan step outside a turn', () => {
  test('a step waiting on an earlier one neither prepares nor runs', async () => {
    const fake = api();
    mount(fake, events);
    await waitFor(() => expect(title()).toBe('A'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'prepare 2' }));
    await settle();
    expect(document.title).toBe('waiting for an earlier step');
    fireEvent.click(screen.getByRole('button', { name: 'run 2' }));
    expect(screen.getByRole('alert').textContent).toBe('Run the earlier step first so this one has its input.');
    expect(fake.prepareRun).not.toHaveBeenCalled();
    expect(fake.runStep).not.toHaveBeenCalled();
  });

  test('a done result becomes the step version; a failed one shows its error', async () => {
    const fake = api();
    mount(fake, events);
    await waitFor(() => expect(title()).toBe('A'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'run 1' }));
    await act(async () => undefined);
    await settle();
    expect(fake.runStep).toHaveBeenCalledWith(expect.objectContaining({ project_id: 'a', step_id: 's1', input_node_ids: ['in1'], prepared: { ready: true } }));
    await waitFor(() => expect(fake.agentSelectOutput).toHaveBeenCalledWith('a', expect.any(String), 's1', 'out1'));
    expect(document.querySelector('.current')?.textContent).toBe('{"s1":"out1"}');

    fake.runStep.mockResolvedValue([node('out2', 'failed', 'The provider refused the picture.')]);
    fireEvent.click(screen.getByRole('button', { name: 'run 1' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('The provider refused the picture.'));
    expect(fake.agentSelectOutput).toHaveBeenCalledTimes(1);
  });
});
