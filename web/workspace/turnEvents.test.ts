import { describe, expect, test } from 'vitest';
import type { AgentEvent, Message } from '../core/records';
import type { RunningTurn } from './runningTurn';
import { applyAgentEvent, NO_TURN, type TurnEffect, type TurnView } from './turnEvents';

const msg = (id: string, role: string, content: string, project = 'a'): Message => ({
  id,
  project_id: project,
  role,
  content,
  plan_json: null,
  created_at: '',
  meta_json: null,
});
const turn = (fields: Partial<RunningTurn> = {}): RunningTurn => ({
  projectId: 'a',
  turnId: 't1',
  label: 'Thinking',
  steps: [],
  stopping: false,
  planId: null,
  ...fields,
});
const event = (detail: Record<string, unknown>) => ({ project_id: 'a', turn_id: 't1', ...detail }) as unknown as AgentEvent;
const step = { tool: 'search_models', label: 'Searching models', summary: '3 found', ok: true };

describe('an agent event applied to the followed turn', () => {
  test.each<[string, TurnView, Record<string, unknown>, TurnView, TurnEffect[]]>([
    [
      'thinking with no turn starts one under its label',
      NO_TURN,
      { kind: 'thinking', label: 'Planning' },
      { turn: turn({ label: 'Planning' }), activeStepId: null },
      [],
    ],
    [
      'an unlabelled event keeps the label and what an unbound turn had',
      { turn: turn({ turnId: null, label: 'Starting the job', steps: [step], stopping: true, planId: 'p1' }), activeStepId: null },
      { kind: 'thinking' },
      { turn: turn({ label: 'Starting the job', steps: [step], stopping: true, planId: 'p1' }), activeStepId: null },
      [],
    ],
    [
      'a new turn id drops the steps of the turn before',
      { turn: turn({ turnId: 't0', steps: [step] }), activeStepId: null },
      { kind: 'tool', tool: 'search_models', label: 'Searching models' },
      { turn: turn({ label: 'Searching models' }), activeStepId: null },
      [],
    ],
    [
      'run_step marks its step as running',
      NO_TURN,
      { kind: 'tool', tool: 'run_step', label: 'Poster', step_id: 's2' },
      { turn: turn({ label: 'Poster' }), activeStepId: 's2' },
      [],
    ],
    [
      'a result adds one step; a missing ok counts as ok',
      { turn: turn(), activeStepId: null },
      { kind: 'tool_result', tool: 'search_models', label: 'Searching models', summary: '3 found' },
      { turn: turn({ steps: [step] }), activeStepId: null },
      [],
    ],
    ['a result with no turn followed changes nothing', NO_TURN, { kind: 'tool_result', tool: 'search_models', label: 'x', summary: '', ok: true }, NO_TURN, []],
    [
      'a finished run_step ends the running step and tells the user',
      { turn: turn(), activeStepId: 's2' },
      { kind: 'tool_result', tool: 'run_step', label: 'Poster', summary: 'done', ok: true },
      { turn: turn({ steps: [{ tool: 'run_step', label: 'Poster', summary: 'done', ok: true }] }), activeStepId: null },
      [{ kind: 'notify', title: 'Step finished', body: 'Poster', tag: 'step' }],
    ],
    [
      'a failed run_step ends the running step silently',
      { turn: turn(), activeStepId: 's2' },
      { kind: 'tool_result', tool: 'run_step', label: 'Poster', summary: 'no', ok: false },
      { turn: turn({ steps: [{ tool: 'run_step', label: 'Poster', summary: 'no', ok: false }] }), activeStepId: null },
      [],
    ],
    [
      'done ends the turn, is counted, tells the user and asks for a refresh',
      { turn: turn(), activeStepId: 's1' },
      { kind: 'done', status: 'failed' },
      NO_TURN,
      [
        { kind: 'track', status: 'failed' },
        { kind: 'notify', title: 'A Talvo job stopped', body: 'Open Talvo to see what happened and try again.', tag: 'job' },
        { kind: 'finished', projectId: 'a' },
      ],
    ],
    [
      'done of another project ends the followed turn too, without a notice for a stop',
      { turn: turn(), activeStepId: null },
      { kind: 'done', project_id: 'b', status: 'stopped' },
      NO_TURN,
      [
        { kind: 'track', status: 'stopped' },
        { kind: 'finished', projectId: 'b' },
      ],
    ],
    [
      'a message of the open project is shown and read aloud',
      { turn: turn(), activeStepId: null },
      { kind: 'message', message: msg('m1', 'assistant', 'Here it is') },
      { turn: turn(), activeStepId: null },
      [
        { kind: 'message', message: msg('m1', 'assistant', 'Here it is') },
        { kind: 'speak', text: 'Here it is' },
      ],
    ],
    [
      'an empty reply and a plan are shown, not read',
      NO_TURN,
      { kind: 'plan', message: msg('m2', 'assistant', 'A plan') },
      NO_TURN,
      [{ kind: 'message', message: msg('m2', 'assistant', 'A plan') }],
    ],
    [
      'a message of another project is left out',
      { turn: turn(), activeStepId: null },
      { kind: 'message', project_id: 'b', message: msg('m3', 'assistant', 'elsewhere', 'b') },
      { turn: turn(), activeStepId: null },
      [],
    ],
    [
      "a job update of the followed turn names the turn's plan",
      { turn: turn(), activeStepId: null },
      { kind: 'job', message: msg('plan9', 'assistant', '') },
      { turn: turn({ planId: 'plan9' }), activeStepId: null },
      [{ kind: 'message', message: msg('plan9', 'assistant', '') }],
    ],
    [
      'a job update of another turn leaves the plan alone',
      { turn: turn({ turnId: 't2' }), activeStepId: null },
      { kind: 'job', message: msg('plan9', 'assistant', '') },
      { turn: turn({ turnId: 't2' }), activeStepId: null },
      [{ kind: 'message', message: msg('plan9', 'assistant', '') }],
    ],
  ])('%s', (_name, before, detail, after, effects) => {
    const result = applyAgentEvent(before, event(detail), { openProject: 'a', readAloud: true });
    expect(result.view).toEqual(after);
    expect(result.effects).toEqual(effects);
  });

  test('an answered question is read aloud only while reading aloud is on', () => {
    const ask = event({ kind: 'ask', message: msg('q', 'assistant', 'Which size?') });
    const spoken = (readAloud: boolean) => applyAgentEvent(NO_TURN, ask, { openProject: 'a', readAloud }).effects.filter((effect) => effect.kind === 'speak');
    expect(spoken(true)).toEqual([{ kind: 'speak', text: 'Which size?' }]);
    expect(spoken(false)).toEqual([]);
  });

  test('the view given is never changed in place', () => {
    const before: TurnView = { turn: turn({ steps: [step] }), activeStepId: 's1' };
    const copy = structuredClone(before);
    applyAgentEvent(before, event({ kind: 'tool_result', tool: 'run_step', label: 'x', summary: '', ok: true }), { openProject: 'a', readAloud: false });
    applyAgentEvent(before, event({ kind: 'done', status: 'done' }), { openProject: 'a', readAloud: false });
    expect(before).toEqual(copy);
  });
});
