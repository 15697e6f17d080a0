import { act, cleanup, fireEvent, render, screen, within, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyModelCard, type ModelCard, type PreparedInputs } from '../../core/modelCards';
import { openExternal } from '../../core/marks/openExternal';
import type { Node } from '../../core/records';
import { setPageRuns } from '../../bridge/pageRuns';
import { fakePageRuns } from '../../bridge/testing/fakePageRuns';
import { holdRun, shareRunsHere, turnKey } from '../../core/runsHere';
import { emptyMeta, type AgentPlan, type MessageMeta, type PlanJob, type PlanStep } from '../agentRecords';
import { UNDO_NOTE_KEY, remainingEstimate, stepStates, type StepState } from '../plan';
import {
  costText,
  jobProgress,
  spentText,
  jobStatusText,
  PlanCard,
  redoNote,
  runButtonText,
  footNotes,
  sceneOpenByDefault,
  shortRunLabel,
  templateName,
  type PlanCardProps,
} from './index';

vi.mock('../../core/marks/openExternal', async (original) => ({
  ...(await original<typeof import('../../core/marks/openExternal')>()),
  openExternal: vi.fn(() => Promise.resolve()),
}));

beforeEach(() => localStorage.clear());
/** Runs this page carries out in a test, given back after it. */
const held: (() => void)[] = [];
const runHere = (...ids: string[]) => ids.forEach((id) => held.push(holdRun(id)));
afterEach(() => {
  cleanup();
  held.splice(0).forEach((release) => release());
  vi.clearAllMocks();
});

const card = (more: Partial<ModelCard> = {}): ModelCard => ({ ...emptyModelCard(), provider: 'fal', model_id: 'm', display_name: 'Model M', ...more });
const priced = (dollars: number, more: Partial<ModelCard> = {}) => card({ unit_price: dollars, unit: 'image', ...more });
const local = card({ provider: 'local', model_id: 'trim', display_name: 'Trim' });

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
const node = (id: string, stepId: string, status = 'done', more: Partial<Node> = {}): Node => ({
  id,
  project_id: 'p',
  parent_id: null,
  kind: 'generation',
  title: id,
  provider: 'fal',
  model_id: 'm',
  model_version: null,
  params_json: JSON.stringify({ step_id: stepId }),
  input_node_ids: [],
  output_path: `/p/${id}.png`,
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
const job = (more: Partial<PlanJob> = {}): PlanJob => ({ status: 'running', estimate_usd: null, budget_usd: 0, spent_usd: 0, ...more });
const meta = (more: Partial<MessageMeta> = {}): MessageMeta => ({ ...emptyMeta(), ...more });

function props(p: AgentPlan, more: Partial<PlanCardProps> = {}): PlanCardProps {
  const nodes = more.nodes ?? [];
  return {
    projectId: 'p1',
    plan: p,
    meta: meta(),
    nodes,
    nodesById: new Map(nodes.map((n) => [n.id, n])),
    statuses: new Map(),
    activeStepId: null,
    live: null,
    busy: false,
    awaitingApproval: false,
    localAllowed: true,
    latest: true,
    creditsBalance: null,
    onRunPlan: vi.fn(),
    onStop: vi.fn(),
    onRun: vi.fn(),
    onPrepare: vi.fn(async (): Promise<PreparedInputs> => ({ fields: [], values: {}, media: [], agent_set: [], missing: [], notes: [] })),
    onSelectVersion: vi.fn(),
    onSetModel: vi.fn(),
    onRedo: vi.fn(),
    onUseAsInput: vi.fn(),
    onSave: vi.fn(),
    ...more,
  };
}
const show = (p: AgentPlan, more: Partial<PlanCardProps> = {}) => {
  const all = props(p, more);
  return { ...render(<PlanCard {...all} />), props: all };
};
const noRuns = { runs: new Set<string>(), resumes: new Set<string>(), elsewhere: new Set<string>() };
const states = (p: AgentPlan, nodes: Node[] = []) => stepStates(p, {}, nodes, { activeStepId: null, here: noRuns });
const runButton = () => document.querySelector<HTMLButtonElement>('.run-plan');

describe('run button', () => {
  test.each([
    ['priced steps', [step('a'), step('b', { candidates: [priced(0.1)] })], null, 'Run plan · ~$0.14'],
    ['all free', [step('a', { candidates: [local] })], null, 'Run plan · free'],
    ['no price at all', [step('a', { candidates: [card()] })], null, 'Run plan'],
    ['free beside an unlisted step: no price rather than $0.00', [step('a', { candidates: [local] }), step('b', { candidates: [card()] })], null, 'Run plan'],
    ['credits', [step('a', { candidates: [priced(0.04)] })], 100, 'Run plan · 4 credits'],
    ['credits never below one: tiny total', [step('a', { candidates: [priced(0.004)] })], 100, 'Run plan · 1 credits'],
    ['credits: zero beside unlisted is no price', [step('a', { candidates: [local] }), step('b', { candidates: [card()] })], 100, 'Run plan'],
  ])('%s', (_name, steps, balance, text) => {
    const p = plan(steps);
    expect(runButtonText(remainingEstimate(states(p)), p.steps.length, false, balance).text).toBe(text);
  });

  test('tooltips name the price, or say that an unpriced step asks', () => {
    const free = plan([step('a', { candidates: [card()] })]);
    expect(runButtonText(remainingEstimate(states(free)), 1, false, null).tooltip).toBe('Approves this plan; a step with no price asks before it runs.');
    const unlisted = plan([step('a', { candidates: [local] }), step('b', { candidates: [card()] })]);
    for (const balance of [null, 100]) {
      expect(runButtonText(remainingEstimate(states(unlisted)), 2, false, balance).tooltip).toBe(
        'Approves this plan; a step with no price asks before it runs.',
      );
    }
    const p = plan([step('a')]);
    expect(runButtonText(remainingEstimate(states(p)), 1, false, 50).tooltip).toBe(
      'Approves this plan at about 4 Talvo credits; its steps then run without asking, up to a fifth more. Past that, or for a step with no price, it asks.',
    );
  });

  test('with some steps done it reads "Run the rest"; with all done there is no foot', () => {
    const p = plan([step('a'), step('b')]);
    const { unmount } = show(p, { nodes: [node('n1', 'a')] });
    expect(runButton()?.textContent).toBe('Run the rest · ~$0.04');
    unmount();
    show(p, { nodes: [node('n1', 'a'), node('n2', 'b')] });
    expect(runButton()).toBeNull();
    expect(document.querySelector('.plan-foot')).toBeNull();
  });

  test('a step not done without any model blocks the run; a done one does not', () => {
    const p = plan([step('a', { candidates: [] }), step('b')]);
    const { unmount } = show(p);
    expect(runButton()?.disabled).toBe(true);
    unmount();
    const { props: given } = show(p, { nodes: [node('n1', 'a')] });
    expect(runButton()?.disabled).toBe(false);
    fireEvent.click(runButton()!);
    expect(given.onRunPlan).toHaveBeenCalledTimes(1);
  });

  test('reads "Starting" while the turn works on the plan before its job record exists', () => {
    show(plan([step('a')]), { live: { label: '', stopping: false, thisPlan: true } });
    expect(runButton()?.textContent).toBe('Starting · ~$0.04');
  });
});

describe('foot notes and head', () => {
  test.each([
    [[step('a', { candidates: [card()] })], null, 'Price not listed for “Title a”', null],
    [[step('a', { candidates: [card()] }), step('b', { candidates: [card()] })], null, 'Price not listed for 2 steps', null],
    [[step('a')], 10, null, 'Uses about 4 of your 10 Talvo credits. Nothing is charged to a card.'],
    [[step('a')], 2, null, 'This needs about 4 credits and you have 2.'],
    [[step('a', { candidates: [local] })], 10, null, null],
  ])('%#', (steps, balance, unlisted, credits) => {
    expect(footNotes(remainingEstimate(states(plan(steps))), balance)).toEqual({ unlisted, credits });
  });

  test('consent note, unlisted titles as tooltip, one-step head and template button for two or more steps', () => {
    const p = plan([step('a', { candidates: [local] }), step('b', { candidates: [card()] })]);
    show(p, { localAllowed: false, onSaveTemplate: vi.fn(async () => undefined) });
    expect(screen.getByText('This plan edits files on this device')).toBeTruthy();
    expect(screen.getByText('Price not listed for “Title b”').getAttribute('title')).toBe('Title b');
    expect(screen.getByText('Save as template')).toBeTruthy();
    cleanup();
    show(plan([step('a')]), { onSaveTemplate: vi.fn(async () => undefined) });
    expect(document.querySelector('.plan-summary')?.textContent).toBe('1 step');
    expect(screen.queryByText('Save as template')).toBeNull();
  });

  test('texts from the agent are shown as text, never markup', () => {
    show(plan([step('a', { title: '<b>bold</b>' })], { summary: '<img src=x onerror=alert(1)>', notes: ['<i>note</i>'] }));
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(document.querySelector('.plan-summary')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(screen.getByText('<i>note</i>')).toBeTruthy();
    expect(screen.getByText('<b>bold</b>')).toBeTruthy();
  });
});

describe('job status', () => {
  const four = plan([step('a'), step('b'), step('c'), step('d')]);
  const runningStates = (): StepState[] =>
    stepStates(four, {}, [node('n1', 'a'), node('r', 'b', 'running')], { activeStepId: null, here: { ...noRuns, runs: new Set(['r']) } });

  test.each([
    [{ estimate_usd: 0.5, spent_usd: 0.12 }, '$0.12 of ~$0.50'],
    [{ estimate_usd: 0.5, spent_usd: 0.5 + 1e-10 }, '$0.50 of ~$0.50'],
    [{ estimate_usd: 0.5, spent_usd: 0.6 }, '$0.60 so far'],
    [{ estimate_usd: null, spent_usd: 0.2 }, '$0.20 so far'],
    [{ estimate_usd: null, spent_usd: 0 }, null],
  ])('cost %j', (amounts, text) => {
    expect(costText(amounts)).toBe(text);
  });

  // An estimate that leaves unpriced steps out is no estimate.
  test.each([
    ['free beside an unpriced step', { estimate_usd: 0, spent_usd: 0 }, 1, 'price not listed'],
    ['only unpriced steps', { estimate_usd: null, spent_usd: 0 }, 2, 'price not listed'],
    ['unpriced, something spent', { estimate_usd: 0, spent_usd: 0.2 }, 1, '$0.20 so far · price not listed'],
    ['priced part known', { estimate_usd: 0.5, spent_usd: 0.1 }, 1, '$0.10 of ~$0.50'],
  ] as const)('cost: %s', (_, amounts, unpriced, text) => {
    expect(costText(amounts, unpriced)).toBe(text);
  });

  test.each([
    ['priced', { spent_usd: 0.12 }, '$0.12 spent'],
    ['one run without a price', { spent_usd: 0, unpriced_runs: 1 }, '$0.00 spent, and 1 run without a price'],
    ['two runs without a price', { spent_usd: 0.04, unpriced_runs: 2 }, '$0.04 spent, and 2 runs without a price'],
  ] as const)('spent: %s', (_, amounts, text) => {
    expect(spentText(amounts)).toBe(text);
  });

  test('an unpriced plan: its head says the price is not listed while it runs, and the runs without a price once done', () => {
    const p = plan([step('a', { candidates: [local] }), step('b', { candidates: [card()] })]);
    const live = { label: '', stopping: false, thisPlan: true };
    show(p, { nodes: [node('n1', 'a', 'done', { provider: 'local' })], live, meta: meta({ job: job({ estimate_usd: 0, spent_usd: 0 }) }) });
    expect(document.querySelector('.job-cost')?.textContent).toBe('price not listed');
    cleanup();
    const done = [node('n1', 'a', 'done', { provider: 'local' }), node('n2', 'b')];
    show(p, { nodes: done, meta: meta({ job: job({ status: 'done', estimate_usd: 0, spent_usd: 0, unpriced_runs: 1 }) }) });
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.00 spent, and 1 run without a price');
  });

  test('credits mode: the shelf and the step say credits, the job head dollars, running, done or stopped', () => {
    const two = [priced(0.03), priced(0.05, { model_id: 'n', display_name: 'Model N' })];
    const p = plan([step('a', { candidates: two })]);
    const live = { label: '', stopping: false, thisPlan: true };
    show(p, { live, creditsBalance: 100, meta: meta({ job: job({ estimate_usd: 0.03, spent_usd: 0 }) }) });
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.00 of ~$0.03');
    cleanup();
    show(p, { creditsBalance: 100 });
    expect([...document.querySelectorAll('.cards .price')].map((price) => price.textContent)).toEqual(['3 credits', '5 credits']);
    expect(document.querySelector('.step-price')?.textContent).toBe('3 credits');
    cleanup();
    show(p, { nodes: [node('n1', 'a')], creditsBalance: 100, meta: meta({ job: job({ status: 'done', estimate_usd: 0.03, spent_usd: 0.03 }) }) });
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.03 spent');
    cleanup();
    // A stopped credits run is a stop like any other: the job spent what it had spent before it.
    const stopped = node('s1', 'a', 'failed', { error: 'The run was stopped.' });
    show(p, { nodes: [stopped], creditsBalance: 100, meta: meta({ job: job({ estimate_usd: 0.03, spent_usd: 0 }) }) });
    expect(document.querySelector('.job-text')?.textContent).toBe('Stopped at step 1 of 1');
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.00 spent');
  });

  test('progress counts half a running step and never divides by zero', () => {
    expect(Math.round(jobProgress(runningStates()) * 100)).toBe(38);
    expect(jobProgress([])).toBe(0);
  });

  const film = plan([step('a', { scene: 1 }), step('b', { scene: 2 })], {
    scenes: [
      { title: 'Dawn', seconds: 5 },
      { title: 'Dusk', seconds: 7 },
    ],
  });
  test.each([
    ['running', four, [], null, false, 'Step 1 of 4 · Title a'],
    ['running', four, [], { label: '', stopping: true, thisPlan: true }, false, 'Stopping'],
    ['waiting', four, [], null, false, 'Waiting for your answer · step 1 of 4'],
    ['paused', four, [], null, true, 'Paused · needs your go-ahead below'],
    ['paused', film, [], null, false, 'Paused at scene 1 of 2'],
    ['stopped', four, [], null, false, 'Stopped at step 1 of 4'],
    ['done', four, ['a', 'b', 'c', 'd'], null, false, 'Done · 4 steps'],
    ['done', film, ['a', 'b'], null, false, 'Done · 2 scenes · 12 s'],
    ['done', four, ['a', 'b', 'c'], null, false, '1 step is out of date'],
    ['done', four, ['a'], null, false, '3 steps are out of date'],
  ] as const)('%s %#', (view, p, made, live, awaitingApproval, text) => {
    const s = stepStates(
      p,
      {},
      made.map((id) => node(`n-${id}`, id)),
      { activeStepId: null, here: noRuns },
    );
    expect(jobStatusText({ view, plan: p, states: s, live, awaitingApproval })).toBe(text);
  });

  test('a running job: bar, cost and Stop; a record that says running without a live turn reads stopped with Resume', () => {
    const nodes = [node('n1', 'a'), node('r', 'b', 'running')];
    runHere('r');
    const live = { label: 'Running step 2 · Model M', stopping: false, thisPlan: true };
    const { props: given, unmount } = show(four, { nodes, live, meta: meta({ job: job({ estimate_usd: 0.5, spent_usd: 0.12 }) }) });
    const bar = screen.getByRole('progressbar', { name: 'Job progress' });
    expect([bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax'), (bar.firstChild as HTMLElement).style.width]).toEqual(['1', '4', '38%']);
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.12 of ~$0.50');
    expect(document.querySelector('.plan')?.className).toBe('plan job-running');
    expect(screen.getAllByText('Running · Model M').length).toBe(1);
    fireEvent.click(screen.getByText('Stop'));
    expect(given.onStop).toHaveBeenCalled();
    expect(runButton()).toBeNull();
    unmount();
    const stopped = show(four, { nodes, meta: meta({ job: job({ estimate_usd: 0.5, spent_usd: 0.12 }) }) });
    expect(document.querySelector('.job-text')?.textContent).toBe('Stopped at step 2 of 4');
    expect(document.querySelector('.job-cost')?.textContent).toBe('$0.12 spent');
    fireEvent.click(screen.getByText('Resume'));
    expect(stopped.props.onRunPlan).toHaveBeenCalled();
  });

  test('a job whose cut-off run the page resumes reads as checking on it, with no Resume', () => {
    const resumable = node('r', 'a', 'running', { params_json: JSON.stringify({ step_id: 'a', resume: { run: 'run-1', card: card() } }) });
    show(plan([step('a')]), { nodes: [resumable], meta: meta({ job: job({ estimate_usd: 0.04 }) }) });
    expect(document.querySelector('.job-text')?.textContent).toBe('Checking on step 1 of 1');
    expect(document.querySelector('.job-head')?.className).toBe('job-head checking');
    expect(screen.queryByText('Resume')).toBeNull();
    expect(screen.getByText('Checking whether this run finished')).toBeTruthy();
    expect(screen.queryByText('This run was interrupted.')).toBeNull();
  });

  test('a run cut off with an earlier page reads interrupted and stopped, with Retry and Resume, also while a turn elsewhere is live', () => {
    const one = plan([step('a')]);
    const left = [node('r', 'a', 'running')];
    const elsewhere = { label: 'Thinking', stopping: false, thisPlan: false };
    const given = show(one, { nodes: left, live: elsewhere, meta: meta({ job: job() }) }).props;
    expect(document.querySelector('.job-text')?.textContent).toBe('Stopped at step 1 of 1');
    expect(document.querySelector('.job-state .spin')).toBeNull();
    expect(document.querySelector('.step-sub')?.textContent).toBe('This run was interrupted.');
    expect(document.querySelector('.step')?.className).toBe('step failed');
    expect(document.querySelector('.spin')).toBeNull();
    cleanup();
    const idle = show(one, { nodes: left, meta: meta({ job: job() }) }).props;
    // Retry runs the job again, as Resume does, and hands the focus to the job's head.
    fireEvent.click(screen.getByText('Retry'));
    expect(document.activeElement?.className).toMatch(/^job-head\b/);
    fireEvent.click(screen.getByText('Resume'));
    expect(idle.onRunPlan).toHaveBeenCalledTimes(2);
    expect(given.onRunPlan).not.toHaveBeenCalled();
  });

  test('a job and a run another tab of the program carries on read running here, with nothing to stop, resume or retry, until that tab lets go', async () => {
    const program = fakePageRuns();
    setPageRuns(program);
    shareRunsHere();
    try {
      const one = plan([step('a')]);
      const left = [node('r', 'a', 'running')];
      act(() => program.say(['r', turnKey('p1')]));
      show(one, { nodes: left, meta: meta({ job: job() }) });
      expect(document.querySelector('.job-text')?.textContent).toBe('Step 1 of 1 · Title a');
      expect(document.querySelector('.step')?.className).toBe('step running');
      // Running, as the tab that runs it says, though only that tab hears how it goes.
      expect(document.querySelector('.step-sub')?.textContent).toBe('Running');
      for (const button of ['Stop', 'Resume', 'Retry']) expect(screen.queryByText(button), button).toBeNull();
      // The other tab went with its run unfinished: once the store is read again, it reads so.
      act(() => program.say([]));
      await waitFor(() => expect(document.querySelector('.step-sub')?.textContent).toBe('This run was interrupted.'));
      expect(screen.getByText('Resume')).toBeTruthy();
    } finally {
      act(() => program.say([]));
      setPageRuns(null);
    }
  });

  test('the page running the same node shows it running, and it reads interrupted once the page lets it go unfinished', () => {
    const one = plan([step('a')]);
    runHere('r');
    const live = { label: 'Running step 1 · Model M', stopping: false, thisPlan: true };
    show(one, { nodes: [node('r', 'a', 'running')], live, meta: meta({ job: job() }) });
    expect(document.querySelector('.step')?.className).toBe('step running');
    act(() => held.splice(0).forEach((release) => release()));
    expect(document.querySelector('.step-sub')?.textContent).toBe('This run was interrupted.');
  });

  test('a resumed run that is done goes from checking to done without reading stopped while its plan is closed', () => {
    const one = plan([step('a')]);
    const record = { step_id: 'a', resume: { run: 'run-1', card: card() } };
    const cut = node('r', 'a', 'running', { params_json: JSON.stringify(record) });
    const release = holdRun('r', 'resume');
    held.push(release);
    const base = props(one, { nodes: [cut], meta: meta({ job: job({ estimate_usd: 0.04 }) }) });
    const { rerender } = render(<PlanCard {...base} />);
    const seen = () => document.querySelector('.job-text')?.textContent;
    expect(seen()).toBe('Checking on step 1 of 1');
    // The node is finished first; its plan is closed after.
    const done = { ...cut, status: 'done', params_json: JSON.stringify({ step_id: 'a' }) };
    rerender(<PlanCard {...base} nodes={[done]} />);
    expect(seen()).toBe('Checking on step 1 of 1');
    rerender(<PlanCard {...base} nodes={[done]} meta={meta({ job: job({ status: 'done', estimate_usd: 0.04 }) })} />);
    act(release);
    expect(seen()).toBe('Done · 1 step');
  });

  test('a done job with a stale step looks outdated and offers Update; paused with an approval offers no Resume', () => {
    const p = plan([step('a'), step('b', { inputs: ['S1'] })]);
    const v1 = node('v1', 'a');
    const nodes = [v1, node('v2', 'a'), node('b1', 'b', 'done', { input_node_ids: ['v1'] })];
    show(p, { nodes, meta: meta({ job: job({ status: 'done' }) }) });
    expect(document.querySelector('.job-head')?.className).toBe('job-head outdated');
    expect(document.querySelector('.job-state svg')).toBeNull();
    expect(screen.getByText('Update')).toBeTruthy();
    cleanup();
    show(p, { awaitingApproval: true, meta: meta({ job: job({ status: 'paused' }) }) });
    expect(screen.queryByText('Resume')).toBeNull();
  });
});

describe('step card', () => {
  test('the only step with several candidates starts open with its shelf; with two such steps both start closed', () => {
    const two = [priced(0.04), priced(0.08, { model_id: 'n', display_name: 'Model N' })];
    show(plan([step('a', { candidates: two }), step('b')]));
    expect(screen.getByRole('list', { name: 'Models for Title a' })).toBeTruthy();
    cleanup();
    show(plan([step('a', { candidates: two }), step('b', { candidates: two })]));
    expect(screen.queryByRole('list', { name: 'Models for Title a' })).toBeNull();
  });

  test('while the job runs: "Will re-run" for stale, no Retry for failed, no models button', () => {
    const two = [priced(0.04), priced(0.08, { model_id: 'n' })];
    const p = plan([step('a'), step('b', { inputs: ['S1'], candidates: two }), step('c', { candidates: two })]);
    const nodes = [node('v1', 'a'), node('v2', 'a'), node('b1', 'b', 'done', { input_node_ids: ['v1'] }), node('c1', 'c', 'failed', { error: 'Quota gone' })];
    const live = { label: '', stopping: false, thisPlan: true };
    show(p, { nodes, live, meta: meta({ job: job() }) });
    expect(screen.getByText('Will re-run')).toBeTruthy();
    expect(screen.queryByText('Retry')).toBeNull();
    expect(document.querySelector('.models-btn')).toBeNull();
    expect(screen.getByText('Quota gone')).toBeTruthy();
    cleanup();
    const idle = show(p, { nodes });
    fireEvent.click(screen.getByText('Retry'));
    expect(idle.props.onRun).toHaveBeenCalledWith(p, 2, two[0], 'a cat', null);
    // Without a job the step runs alone: the focus waits on its own row, which stays.
    expect(document.activeElement?.textContent).toContain('Title c');
    expect(screen.getAllByText('2 models').length).toBe(2);
  });

  test.each([
    [1, false, false],
    [3, true, true],
    [7, true, false],
  ])('%i versions: navigation %s, variants %s', (count, nav, variants) => {
    const nodes = Array.from({ length: count }, (_, k) => node(`v${k}`, 'a'));
    show(plan([step('a')]), { nodes });
    fireEvent.click(screen.getByRole('button', { name: 'Show the result of Title a' }));
    expect(document.querySelector('.version-nav') !== null).toBe(nav);
    expect(document.querySelector('.variants') !== null).toBe(variants);
    if (nav) expect(document.querySelector('.version-label')?.textContent).toBe(`Version ${count} of ${count}`);
  });

  test('undo on the first version takes the result out; the plan shows its undo note once per installation', () => {
    const p = plan([step('a')]);
    const first = show(p, { nodes: [node('v1', 'a')] });
    fireEvent.click(screen.getByRole('button', { name: 'Show the result of Title a' }));
    expect(screen.getByText('Undo').closest('button')?.title).toBe('Take this result out of the plan');
    fireEvent.click(screen.getByText('Undo'));
    expect(first.props.onSelectVersion).toHaveBeenCalledWith('a', null);
    expect(screen.getByRole('status').textContent).toContain('It does not refund what a provider already charged.');
    expect(localStorage.getItem(UNDO_NOTE_KEY)).not.toBeNull();
    cleanup();
    show(p, { nodes: [node('v1', 'a')] });
    fireEvent.click(screen.getByRole('button', { name: 'Show the result of Title a' }));
    fireEvent.click(screen.getByText('Undo'));
    expect(document.querySelector('.undo-note')).toBeNull();
  });

  test('an undone step reads as not yet run and restores its newest version', () => {
    const given = show(plan([step('a')]), { nodes: [node('v1', 'a')], meta: meta({ current: { a: '' } }) });
    expect(document.querySelector('.step-sub')?.textContent).toBe('Undone · 1 earlier version kept');
    fireEvent.click(screen.getByRole('button', { name: /Title a/ }));
    expect(screen.getByText("This step's result was undone, so it reads as not yet run.")).toBeTruthy();
    fireEvent.click(screen.getByText('Restore version 1'));
    expect(given.props.onSelectVersion).toHaveBeenCalledWith('a', 'v1');
  });

  test.each([
    [0, 'The agent makes a new version. Earlier versions stay.'],
    [1, 'The agent makes a new version and updates the step after it. Earlier versions stay.'],
    [4, 'The agent makes a new version and updates the 4 steps after it. Earlier versions stay.'],
  ])('redo note with %i later steps', (after, text) => {
    expect(redoNote(after)).toBe(text);
  });

  test.each([
    ['  a cat  ', ''],
    ['', ''],
    ['a dog', 'a dog'],
  ])('redo with %j sends %j', (typed, sent) => {
    const given = show(plan([step('a'), step('b')]), { nodes: [node('v1', 'a')] });
    fireEvent.click(screen.getAllByRole('button', { name: 'Show the result of Title a' })[0]!);
    fireEvent.click(screen.getByText('Redo…'));
    const area = document.querySelector<HTMLTextAreaElement>('.step-prompt')!;
    expect(document.activeElement).toBe(area);
    expect(screen.getByText(/updates the step after it/)).toBeTruthy();
    fireEvent.change(area, { target: { value: typed } });
    fireEvent.click(screen.getByText('Redo step 1'));
    expect(given.props.onRedo).toHaveBeenCalledWith(0, sent);
    expect(document.querySelector('.redo')).toBeNull();
  });

  test('an input waiting on step 2 disables running and reviewing, but not "Use this"', () => {
    const two = [priced(0.04), priced(0.08, { model_id: 'n', display_name: 'Model N' })];
    // The only step with a choice of models starts with its shelf open.
    show(plan([step('a'), step('b'), step('c', { inputs: ['S2'], candidates: two })]));
    fireEvent.click(screen.getByText('Done'));
    expect(screen.getByText('Run this step').closest('button')?.disabled).toBe(true);
    expect(screen.getByText('Review settings').closest('button')?.disabled).toBe(true);
    expect(screen.getByText('Runs after step 2', { selector: 'span' })).toBeTruthy();
    expect(screen.getByText('waiting for step 2')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /change the model for Title c$/ }));
    const shelf = screen.getByRole('list', { name: 'Models for Title c' });
    expect(within(shelf).getByRole('button', { name: 'Run this step now with Model N' }).hasAttribute('disabled')).toBe(true);
    expect(within(shelf).getByRole('button', { name: 'Review settings for Model N' }).hasAttribute('disabled')).toBe(true);
    expect(within(shelf).getByText('Use this').closest('button')?.disabled).toBe(false);
  });

  test('model prices: on-device, "$" label only, unknown, credits', () => {
    const p = plan([
      step('a', { candidates: [local] }),
      step('b', { candidates: [card({ price_label: '$0.03 per second' })] }),
      step('c', { candidates: [card()] }),
    ]);
    show(p);
    const models = [...document.querySelectorAll('.step-model')];
    expect(models.map((m) => m.querySelector('.step-price')?.textContent)).toEqual(['free', '$0.03 per second', 'price not listed']);
    expect(models[0]?.getAttribute('title')).toBe('Runs on this device, free');
    expect(models[0]?.textContent).toContain('On this device');
    expect(models[2]?.querySelector('.step-price')?.className).toBe('step-price unknown');
    fireEvent.click(screen.getByRole('button', { name: /Title a/ }));
    expect(screen.queryByText('Review settings')).toBeNull();
    cleanup();
    show(plan([step('a')]), { creditsBalance: 10 });
    expect(document.querySelector('.step-price')?.textContent).toBe('4 credits');
  });

  test.each([
    ['Running step 3 · Model X', 'Running · Model X'],
    ['Redoing step 12·Model X', 'Redoing · Model X'],
    ['Running the plan', 'Running the plan'],
  ])('shortRunLabel(%j)', (text, short) => {
    expect(shortRunLabel(text)).toBe(short);
  });

  test("a running step prefers the node's run status", () => {
    runHere('r');
    show(plan([step('a')]), {
      nodes: [node('r', 'a', 'running')],
      statuses: new Map([['r', 'Uploading the picture']]),
      live: { label: 'Running step 1 · M', stopping: false, thisPlan: true },
    });
    expect(document.querySelector('.step-sub')?.textContent).toBe('Uploading the picture');
  });

  test.each([
    ['image-edit', true, true],
    ['remove-background', true, true],
    ['text-to-image', false, false],
  ])('%s result with image input %s compares: %s', (capability, withInput, compares) => {
    const input = node('in', 'x');
    const p = plan([step('a', { capability, inputs: withInput ? ['A1'] : [] })], { inputs: withInput ? [{ node_id: 'in', title: 'Photo' } as never] : [] });
    show(p, { nodes: [input, node('v1', 'a')] });
    fireEvent.click(screen.getByRole('button', { name: 'Show the result of Title a' }));
    expect(document.querySelector('.compare') !== null || document.querySelectorAll('.viewer img').length > 1).toBe(compares);
  });

  test('review settings prepares, runs from the panel with the prepared record, and a failed preparation closes it', async () => {
    const ready: PreparedInputs = { fields: [], values: { seed: 1 }, media: [], agent_set: [], missing: [], notes: [] };
    const p = plan([step('a')]);
    const given = show(p, { onPrepare: vi.fn(async () => ready) });
    fireEvent.click(screen.getByRole('button', { name: /Title a/ }));
    await act(async () => fireEvent.click(screen.getByText('Review settings')));
    expect(given.props.onPrepare).toHaveBeenCalledWith(p, 0, p.steps[0]!.candidates[0], 'a cat');
    const run = [...document.querySelectorAll<HTMLButtonElement>('.btn.primary')].find((b) => b.textContent?.includes('Run'))!;
    fireEvent.click(run);
    expect(given.props.onRun).toHaveBeenCalledWith(p, 0, p.steps[0]!.candidates[0], 'a cat', ready);
    cleanup();
    show(p, { onPrepare: vi.fn(async () => Promise.reject(new Error('no'))) });
    fireEvent.click(screen.getByRole('button', { name: /Title a/ }));
    await act(async () => fireEvent.click(screen.getByText('Review settings')));
    expect(screen.getByText('Review settings')).toBeTruthy();
    expect(document.querySelector('.step-actions')).toBeTruthy();
  });

  test('a model page opens only when it is a web address; a broken picture becomes the mark tile', () => {
    const two = [
      priced(0.04, { page_url: 'https://models.example/m', thumbnail_url: '/broken.png', recommended: true }),
      priced(0.08, { model_id: 'n', display_name: 'Model N', page_url: 'javascript:alert(1)' }),
    ];
    show(plan([step('a', { candidates: two })]));
    fireEvent.click(screen.getByRole('button', { name: 'Open the page for Model M' }));
    expect(openExternal).toHaveBeenCalledWith('https://models.example/m');
    expect(screen.queryByRole('button', { name: 'Open the page for Model N' })).toBeNull();
    expect(screen.getByText('Best pick')).toBeTruthy();
    fireEvent.error(document.querySelector('.hero img')!);
    expect(document.querySelectorAll('.hero img').length).toBe(0);
    expect(document.querySelectorAll('.thumb.tile').length).toBe(2);
  });

  test('no candidates: no model, a note in the body', () => {
    show(plan([step('a', { candidates: [] })]));
    expect(document.querySelector('.step-model')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Title a/ }));
    expect(screen.getByText('No models found for this step. Connect a provider or rephrase the request.')).toBeTruthy();
  });
});

describe('save as template', () => {
  test.each([
    ['  Posters  ', 'Cat poster', 'Posters'],
    ['', '  Cat poster ', 'Cat poster'],
    ['', '', 'My template'],
    ['x'.repeat(90), '', 'x'.repeat(80)],
  ])('name %j with summary %j', (typed, summary, name) => {
    expect(templateName(typed, summary)).toBe(name);
  });

  test('a failed save shows its message and keeps the name; a good one reads as saved', async () => {
    const onSaveTemplate = vi.fn().mockRejectedValueOnce(new Error('Name taken')).mockResolvedValueOnce(undefined);
    show(plan([step('a'), step('b')], { summary: 'Cat poster' }), { onSaveTemplate });
    fireEvent.click(screen.getByText('Save as template'));
    const input = screen.getByRole('textbox', { name: 'Template name' }) as HTMLInputElement;
    expect(input.placeholder).toBe('Cat poster');
    expect(input.maxLength).toBe(80);
    fireEvent.change(input, { target: { value: 'Mine' } });
    await act(async () => fireEvent.click(screen.getByText('Save')));
    expect(screen.getByText('Name taken')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Template name' }) as HTMLInputElement).value).toBe('Mine');
    await act(async () => fireEvent.click(screen.getByText('Save')));
    expect(onSaveTemplate).toHaveBeenLastCalledWith('Mine');
    expect(screen.getByText('Saved as a template')).toBeTruthy();
  });
});

describe('scene groups', () => {
  const film = (more: Partial<AgentPlan> = {}) =>
    plan([step('a', { scene: 1 }), step('b', { scene: 1 }), step('c', { scene: 1 }), step('d', { scene: 2 })], {
      scenes: [
        { title: 'Dawn', seconds: 5, narration: 'It begins' },
        { title: 'Dusk', seconds: 7 },
      ],
      ...more,
    });

  test.each([
    ['waiting', 'none', true],
    ['done', 'none', true],
    ['running', 'running', true],
    ['failed', 'stopped', true],
    ['done', 'done', false],
    ['waiting', 'paused', false],
  ] as const)('%s under %s opens: %s', (status, view, open) => {
    expect(sceneOpenByDefault(status, view)).toBe(open);
  });

  test('before the job: open, priced, narration in quotes; storyboard list', () => {
    show(film());
    expect(document.querySelector('ol.steps')?.className).toBe('steps storyboard');
    expect(document.querySelector('.film-pill')?.textContent).toBe('2 scenes · 12 s');
    const scenes = [...document.querySelectorAll('.scene')];
    expect(scenes.map((s) => s.classList.contains('open'))).toEqual([true, true]);
    expect(scenes.map((s) => s.querySelector('.scene-price')?.textContent)).toEqual(['~$0.12', '~$0.04']);
    expect(scenes[0]?.querySelector('.scene-price')?.getAttribute('title')).toBe('3 steps');
    expect(scenes[0]?.querySelector('.scene-narration')?.textContent).toBe('“It begins”');
    expect(screen.getByRole('list', { name: 'Steps of scene 1, Dawn' }).children.length).toBe(3);
  });

  test('with a job: no price, closed unless running; progress while running; the choice is forgotten when it runs', () => {
    const p = film();
    const base = { meta: meta({ job: job({ status: 'paused' }) }), nodes: [node('n1', 'a')] };
    const { rerender } = render(<PlanCard {...props(p, base)} />);
    const first = () => document.querySelectorAll('.scene')[0]!;
    expect(first().classList.contains('open')).toBe(false);
    expect(document.querySelector('.scene-price')).toBeNull();
    fireEvent.click(first().querySelector('.scene-toggle')!);
    expect(first().classList.contains('open')).toBe(true);
    fireEvent.click(first().querySelector('.scene-toggle')!);
    expect(first().classList.contains('open')).toBe(false);
    const nodes = [node('n1', 'a'), node('r', 'b', 'running')];
    runHere('r');
    const live = { label: '', stopping: false, thisPlan: true };
    rerender(<PlanCard {...props(p, { ...base, nodes, live, meta: meta({ job: job() }) })} />);
    expect(first().classList.contains('open')).toBe(true);
    expect(first().querySelector('.scene-sub')?.textContent).toBe('1 of 3 steps made');
  });
});
