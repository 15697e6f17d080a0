import { describe, expect, test } from 'vitest';
import {
  cleanAgentSettings,
  emptyMeta,
  goalCheck,
  messageTime,
  patchMeta,
  readAgentSettings,
  readGap,
  readMeta,
  readPlan,
  truncate,
  writeMeta,
  writeTraceEntry,
  type MessageMeta,
} from './records';

const meta = (text: string | null) => readMeta({ meta_json: text });

describe('readMeta', () => {
  test.each([null, 'null', '[]', '5', '{', '"text"'])('%s reads as the defaults', (text) => {
    expect(meta(text)).toEqual(emptyMeta());
  });

  test('members of the wrong shape read as their defaults', () => {
    const read = meta(
      JSON.stringify({
        kind: 3,
        suggestions: ['a', 2, 'b'],
        trace: [{ tool: 'run_step' }, 'x', null],
        approval: { card: {}, step_index: '1', status: 'pending' },
        ask: { question: 'Which?', kind: 'choice' },
        job: { status: 'running', budget_usd: 1 },
        current: { a: 3, b: 'n1' },
        final_node_id: 7,
        auto_redone: ['s1', false],
        brain: 'included',
        turn_id: 't',
        checks: [
          { goal: 'Loud', met: true, evidence: 'peaks' },
          { goal: 1, met: true, evidence: '' },
          { goal: 'x', met: 'yes', evidence: '' },
        ],
        credits: 'true',
      }),
    );
    expect(read).toEqual({
      ...emptyMeta(),
      suggestions: ['a', 'b'],
      trace: [{ tool: 'run_step' }],
      current: { a: '', b: 'n1' },
      auto_redone: ['s1'],
      turn_id: 't',
      checks: [{ goal: 'Loud', met: true, evidence: 'peaks' }],
    });
  });

  test('a job keeps only its four members, estimate null when not a number', () => {
    expect(meta('{"job":{"status":"paused","estimate_usd":"1","budget_usd":1.2,"spent_usd":0,"x":1}}').job).toEqual({
      status: 'paused',
      estimate_usd: null,
      budget_usd: 1.2,
      spent_usd: 0,
    });
  });

  test('a job counts its runs without a price apart from what it spent, and writes them back only when there are any', () => {
    const text = '{"kind":"plan","job":{"status":"done","estimate_usd":0,"budget_usd":0.05,"spent_usd":0,"unpriced_runs":2},"turn_id":"t"}';
    const read = meta(text);
    expect(read.job).toEqual({ status: 'done', estimate_usd: 0, budget_usd: 0.05, spent_usd: 0, unpriced_runs: 2 });
    expect(writeMeta(read)).toBe(text);
    expect(meta('{"job":{"status":"done","budget_usd":1,"spent_usd":0,"unpriced_runs":"2"}}').job).not.toHaveProperty('unpriced_runs');
  });

  test('a stored gap is read again with its limits', () => {
    const gap = { need: 'n'.repeat(200), why: 'w', alternatives: [1, 2, 3, 4, 5].map((n) => ({ label: `L${n}`, prompt: n === 2 ? '' : `P${n}` })) };
    expect(meta(JSON.stringify({ gap })).gap).toEqual({
      need: 'n'.repeat(120),
      why: 'w',
      alternatives: [
        { label: 'L1', prompt: 'P1' },
        { label: 'L3', prompt: 'P3' },
        { label: 'L4', prompt: 'P4' },
      ],
    });
  });
});

describe('readGap', () => {
  test.each([
    [{ need: '   ', why: 'x' }, null],
    ['need', null],
    [
      { what: ' A dance ', reason: 'No such model' },
      { need: 'A dance', why: 'No such model', alternatives: [] },
    ],
    [
      { need: 'x', alternatives: [{ title: 'T', message: 'M' }, { label: 'only label' }] },
      { need: 'x', why: '', alternatives: [{ label: 'T', prompt: 'M' }] },
    ],
  ])('%j', (value, expected) => expect(readGap(value)).toEqual(expected));
});

describe('writeMeta', () => {
  test('the defaults are only kind and turn_id', () => {
    expect(writeMeta(emptyMeta())).toBe('{"kind":"","turn_id":""}');
  });

  test('members come in the stored order, compact, only those that hold something', () => {
    const full: MessageMeta = {
      kind: 'plan',
      suggestions: ['More'],
      trace: [{ models: [], ok: true, summary: 'ok', label: 'Ran', tool: 'run_step', providers: ['fal'] }],
      approval: null,
      ask: null,
      job: { spent_usd: 0, budget_usd: 1.2, estimate_usd: 1, status: 'running' },
      current: {},
      final_node_id: null,
      plan_message_id: '',
      auto_redone: ['s1'],
      brain: { label: 'Gemini 2.5 Flash', provider: 'fal', tier: 'key' },
      reason: null,
      resets_at: '',
      turn_id: 't1',
      checks: [],
      gap: null,
      credits: false,
    };
    expect(writeMeta(full)).toBe(
      '{"kind":"plan","suggestions":["More"],"trace":[{"tool":"run_step","label":"Ran","summary":"ok","ok":true,"providers":["fal"]}],' +
        '"job":{"status":"running","estimate_usd":1,"budget_usd":1.2,"spent_usd":0},"auto_redone":["s1"],' +
        '"brain":{"tier":"key","provider":"fal","label":"Gemini 2.5 Flash"},"turn_id":"t1"}',
    );
    expect(writeMeta({ ...emptyMeta(), credits: true, reason: 'daily_limit', resets_at: '2026-01-01T00:00:00Z' })).toBe(
      '{"kind":"","reason":"daily_limit","resets_at":"2026-01-01T00:00:00Z","turn_id":"","credits":true}',
    );
  });

  test('a question is written with its members in order', () => {
    const ask = { answer: 'B', status: 'answered', question: 'Which?', kind: 'choice', id: 'q', options: [] };
    expect(writeMeta({ ...emptyMeta(), ask })).toBe(
      '{"kind":"","ask":{"id":"q","kind":"choice","question":"Which?","status":"answered","options":[],"answer":"B"},"turn_id":""}',
    );
  });

  test('written meta reads back the same', () => {
    const written: MessageMeta = {
      ...emptyMeta(),
      kind: 'done',
      final_node_id: 'n9',
      checks: [{ goal: 'Loud', met: false, evidence: 'quiet' }],
      current: { s1: 'n1' },
      turn_id: 't',
    };
    expect(readMeta({ meta_json: writeMeta(written) })).toEqual(written);
  });

  test('writeTraceEntry leaves out empty provider and model lists', () => {
    expect(writeTraceEntry({ tool: 'search_models', label: 'Searched', summary: '3 models', ok: true, providers: [], models: ['m'] })).toEqual({
      tool: 'search_models',
      label: 'Searched',
      summary: '3 models',
      ok: true,
      models: ['m'],
    });
  });
});

describe('patchMeta', () => {
  test('keeps unknown members, replaces and deletes the named ones', () => {
    const message = { id: 'm', meta_json: '{"kind":"approval","mystery":{"a":1},"job":{"status":"running"},"approval":{"status":"pending"}}' };
    const patched = patchMeta(message, { approval: { status: 'approved' }, job: null });
    expect(patched.id).toBe('m');
    expect(patched.meta_json).toBe('{"kind":"approval","mystery":{"a":1},"approval":{"status":"approved"}}');
    expect(message.meta_json).toContain('pending');
  });

  test.each([null, '{', '[1]'])('meta_json %s starts from an empty object', (stored) => {
    expect(patchMeta({ meta_json: stored }, { kind: 'ask' }).meta_json).toBe('{"kind":"ask"}');
  });
});

describe('readPlan', () => {
  test.each([
    [null, null],
    ['{', null],
    ['{"summary":"x"}', null],
    ['{"steps":{}}', null],
    ['[]', null],
  ])('%s reads as no plan', (text, expected) => expect(readPlan({ plan_json: text })).toBe(expected));

  test('a plan with a list of steps is taken unchanged', () => {
    expect(readPlan({ plan_json: '{"steps":[1],"extra":true}' })).toEqual({ steps: [1], extra: true });
  });
});

describe('agent settings', () => {
  test.each([
    [null, { auto_run: false, budget_usd: 0.5 }],
    ['nope', { auto_run: false, budget_usd: 0.5 }],
    ['{"auto_run":"yes","budget_usd":2}', { auto_run: false, budget_usd: 0.5 }],
    ['{"auto_run":true,"budget_usd":"2"}', { auto_run: false, budget_usd: 0.5 }],
    ['{"auto_run":true,"budget_usd":2,"x":1}', { auto_run: true, budget_usd: 2 }],
  ])('reads %s', (text, expected) => expect(readAgentSettings(text)).toEqual(expected));

  test.each([
    [{ auto_run: true, budget_usd: 250.456 }, '{"auto_run":true,"budget_usd":100}'],
    [{ auto_run: 'true', budget_usd: -3 }, '{"auto_run":false,"budget_usd":0}'],
    [{ auto_run: true, budget_usd: 1.234 }, '{"auto_run":true,"budget_usd":1.23}'],
    [{ budget_usd: Number.NaN }, '{"auto_run":false,"budget_usd":0.5}'],
    [{ budget_usd: Infinity }, '{"auto_run":false,"budget_usd":0.5}'],
  ])('stores %j as %s', (settings, stored) => expect(JSON.stringify(cleanAgentSettings(settings))).toBe(stored));
});

describe('goalCheck', () => {
  const lines = ['About 30 seconds', 'Has music'];
  test.each([
    [2, 'Has music'],
    ['1', 'About 30 seconds'],
    [5, 'Goal 5'],
    ['5', '5'],
    ['x'.repeat(250), `${'x'.repeat(200)}…`],
  ])('%j', (goal, text) => expect(goalCheck(lines, goal, true, 'e').goal).toBe(text));

  test('evidence is cut to 300 characters', () => {
    expect(goalCheck(lines, 1, false, 'e'.repeat(301)).evidence).toBe(`${'e'.repeat(300)}…`);
  });
});

test.each([
  ['short', 5, 'short'],
  ['hello world', 6, 'hello…'],
  ['😀😀😀', 2, '😀😀…'],
  ['ab  cd', 4, 'ab…'],
])('truncate(%j, %i)', (text, n, expected) => expect(truncate(text, n)).toBe(expected));

test('messageTime is strictly increasing within one millisecond', () => {
  const first = messageTime();
  const second = messageTime();
  expect(first).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/);
  expect(second > first).toBe(true);
});
