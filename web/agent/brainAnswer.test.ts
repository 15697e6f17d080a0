import { describe, expect, test } from 'vitest';
import { normaliseToolName, parseBrainText, readAction, readBrainAnswer, readGoal, readSuggestions, recoverToolCall } from './brainAnswer';

const action = (answer: Record<string, unknown>) => readAction(answer).action;

describe('parseBrainText', () => {
  test.each([
    ['a bare object', '  {"say":"Hi","action":{"type":"reply"}}  ', { say: 'Hi', action: { type: 'reply' } }],
    [
      'a fenced answer after prose, skipping an earlier object that is not an answer',
      'Here is {"note":1} my answer:\n```json\n{"say":"Hi","action":{"type":"reply"}}\n```',
      { say: 'Hi', action: { type: 'reply' } },
    ],
    ['an object with a text type', 'ok {"type":"run_step","step":2}', { type: 'run_step', step: 2 }],
    ['the first object when none looks like an answer', 'x {"a":1} {"b":2}', { a: 1 }],
    ['an answer nested in a wrapper', '[{"say":"In a list"}]', { say: 'In a list' }],
    ['a whole object, even one that only wraps an answer', ' {"wrapper":{"say":"hi"}} ', { wrapper: { say: 'hi' } }],
    ['a wrapper with text after it gives the answer inside', '{"wrapper":{"say":"hi"}} ok', { say: 'hi' }],
  ])('%s', (_, text, expected) => expect(parseBrainText(text)).toEqual(expected));

  test('tool-call markup comes before a remembered object', () => {
    const text = 'Running it now {"a":1}\n<invoke name="run_step">\n<parameter name="step">3</parameter>\n</invoke>';
    expect(parseBrainText(text)).toEqual({ say: 'Running it now {"a":1}', action: { type: 'run_step', step: 3 } });
  });

  test.each([
    ['no braces', 'I will make it now.', 'the agent replied without JSON'],
    ['braces the wrong way round', '} then {', 'the agent replied without JSON'],
    ['a span that is not an object', '{1} and {2}', null],
  ])('%s fails', (_, text, message) => {
    const failure = (() => {
      try {
        parseBrainText(text);
      } catch (error) {
        return (error as Error).message;
      }
      return 'did not fail';
    })();
    if (message) expect(failure).toBe(message);
    else expect(failure).toMatch(/JSON/);
  });
});

describe('recoverToolCall', () => {
  test('reads the first invoke block, its typed parameters and the prose around it', () => {
    const text = [
      'I will search.',
      '```xml',
      '<invoke name="search_models">',
      '<parameter name="capability"> text-to-image </parameter>',
      '<parameter name="options">{"a":[1]}</parameter>',
      '<parameter name="broken">[1,</parameter>',
      '<parameter name="flag">true</parameter>',
      '<parameter name="count">-2.5</parameter>',
      '<parameter name="code">007</parameter>',
      '</invoke>',
      '```',
      'Then <invoke name="reply">ignored</invoke> done.',
    ].join('\n');
    expect(recoverToolCall(text)).toEqual({
      say: 'I will search. Then done.',
      action: { type: 'search_models', capability: 'text-to-image', options: { a: [1] }, broken: '[1,', flag: true, count: -2.5, code: '007' },
    });
  });

  test('a block without its closing tag runs to the end', () => {
    expect(recoverToolCall('Sure <invoke name="reply"><parameter name="suggestions">["A"]</parameter>')).toEqual({
      say: 'Sure',
      action: { type: 'reply', suggestions: ['A'] },
    });
  });

  test('text without markup gives nothing', () => expect(recoverToolCall('<invoke name="1x">')).toBeNull());
});

describe('readAction', () => {
  test.each([
    ['Run Step', 'run_step'],
    ['run-step', 'run_step'],
    ['ÄSK User', 'Äsk_user'],
  ])('normalises %s', (name, expected) => expect(normaliseToolName(name)).toBe(expected));

  test.each([
    ['type reply with say', { type: 'reply', say: 'Hi' }, { type: 'reply', suggestions: [] }],
    ['action text with the step as text', { action: 'run_step', step: 'S2' }, { type: 'run', step: 2, modelId: null }],
    ['only a say', { say: 'Hello' }, { type: 'reply', suggestions: [] }],
    ['an alias with a name member', { say: 'x', action: { name: 'Respond' } }, { type: 'reply', suggestions: [] }],
    ['ask without question, kind or options', { say: 'Sure', action: { type: 'Ask' } }, { type: 'reply', suggestions: [] }],
    [
      'ask with options',
      { say: 'Pick one', action: { type: 'ask', options: [{ label: 'A' }], accept: 'Image ', multiple: 'yes' } },
      { type: 'ask', kind: '', question: 'Pick one', options: [{ label: 'A' }], accept: ['image'], multiple: false },
    ],
    [
      'ask_user with a question',
      { action: { tool: 'ask-user', kind: 'FILES', question: ' Which photo? ', accept: ['Video', 3], multiple: true } },
      { type: 'ask', kind: 'files', question: 'Which photo?', options: [], accept: ['video'], multiple: true },
    ],
    [
      'search',
      { action: { type: 'search', capability: ' upscale ', query: 4, prefer: 'cheap' } },
      { type: 'search', capability: 'upscale', query: '', prefer: 'cheap' },
    ],
    ['inspect', { action: { type: 'inspect_model', model_id: 'fal-ai/flux' } }, { type: 'inspect', modelId: 'fal-ai/flux' }],
    [
      'look with a text list',
      { action: { type: 'examine', input: 'A1', for: 'Speech, sound picture' } },
      { type: 'look', file: 'A1', wants: ['speech', 'sound', 'picture'] },
    ],
    ['look with a list', { action: { type: 'inspect_file', file: 'S1', look_for: ['Picture'] } }, { type: 'look', file: 'S1', wants: ['picture'] }],
    [
      'plan, goal from done_when',
      { action: { type: 'propose_plan', summary: 'A poster', steps: [{ title: 'x' }], done_when: '1. Shows a cat\n- Is square\n\n' } },
      { type: 'plan', summary: 'A poster', steps: [{ title: 'x' }], scenes: undefined, goal: ['Shows a cat', 'Is square'] },
    ],
    ['plan without steps', { action: { type: 'plan', steps: 'none' } }, { type: 'plan', summary: '', steps: [], scenes: undefined, goal: [] }],
    [
      'redo',
      { action: { type: 'retry_step', step: 2, prompt: '  ', model_id: 'm', note: 'brighter' } },
      { type: 'redo', step: 2, prompt: null, modelId: 'm', note: 'brighter' },
    ],
    ['revise', { action: { type: 'change-plan', steps: [], goal: [{ check: 'Loud' }] } }, { type: 'revise', summary: '', steps: [], goal: ['Loud'] }],
    ['unknown tool', { action: { type: 'Dance Now' } }, { type: 'unknown', name: 'dance_now' }],
    ['arguments fall back to the answer', { model_id: 'm1', action: { type: 'run', step: 1 } }, { type: 'run', step: 1, modelId: 'm1' }],
  ])('%s', (_, answer, expected) => expect(action(answer)).toEqual(expected));

  test('the say is the first text of say, message, reply', () => {
    expect(readAction({ say: 3, message: ' Done ', reply: 'no' }).say).toBe('Done');
  });

  test('only the listed members of an action are taken', () => {
    const read = action({ say: 'x', action: { type: 'run_step', step: 1, budget_usd: 100, status: 'approved', auto_run: true } });
    expect(Object.keys(read).sort()).toEqual(['modelId', 'step', 'type']);
  });

  test.each([
    [{ step: -2 }, 1],
    [{ step: 'S0' }, 1],
    [{ step: 0 }, 1],
    [{ step: 1.5 }, 1],
    [{ step: 's4.2' }, 4],
    [{ step: 'step 3' }, 3],
    [{ step: 'first', step_index: 5 }, 5],
    [{ step: 'first' }, 0],
    [{}, 0],
  ])('step of %j reads as %i', (args, step) => expect(action({ action: { type: 'run', ...args } })).toMatchObject({ step }));

  test('the step is read from the answer when the action has none', () => {
    expect(action({ action: { type: 'run' }, index: 3 })).toMatchObject({ step: 3 });
  });

  test.each([
    [{ type: 'select_output', step: 1, version: 'previous' }, 1, -1],
    [{ type: 'select_output', version: 'S2.3' }, 2, 3],
    [{ type: 'undo', step: 2 }, 2, -1],
    [{ type: 'select', step: 1, version: 'v2' }, 1, 2],
    [{ type: 'select', step: 1, version: 'Version 4' }, 1, 4],
    [{ type: 'select', step: 1, version: 1.5 }, 1, null],
    [{ type: 'select', step: 1, version: -2 }, 1, null],
    [{ type: 'select', step: 1, output: 'nothing' }, 1, 0],
    [{ type: 'select', step: 'S3.2' }, 3, 2],
  ])('%j selects step %i version %s', (args, step, version) => expect(action({ action: args })).toEqual({ type: 'select', step, version }));

  test.each([
    [{ say: '', action: { type: 'reply' } }, 'a reply needs its text in "say"'],
    [{ action: { type: 'ask', kind: 'text' } }, 'ask_user needs its "question"'],
    [{ say: '  ' }, 'the reply names no action'],
    [{ suggestions: ['x'] }, 'the reply names no action'],
  ])('%j fails', (answer, message) => expect(() => readAction(answer)).toThrow(message));
});

test('readSuggestions keeps three distinct trimmed texts of at most 90 characters', () => {
  expect(readSuggestions([' A ', 'A', '', 5, 'x'.repeat(95), 'B', 'C'])).toEqual(['A', `${'x'.repeat(90)}…`, 'B']);
});

test('readGoal keeps six lines of at most 200 characters', () => {
  expect(readGoal(['1) a', '2. b', '* c', '• d', 'e', 'f', 'g'])).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
  expect(readGoal(['z'.repeat(201)])).toEqual([`${'z'.repeat(200)}…`]);
});

describe('readBrainAnswer', () => {
  test('reads saw, fits, checks and gap', () => {
    const read = readBrainAnswer(
      JSON.stringify({
        saw: ' A red fox ',
        fits: 'Yes',
        say: 'Looks right.',
        action: { type: 'reply', checks: 'ignored because the answer has its own' },
        checks: [{ pass: 'Yes', n: 2, because: 'It is red.' }, { met: 1, goal: 'dropped' }, { ok: false, goal: 'Is loud', proof: 'quiet' }, { met: 'nope' }],
        gap: { need: 'Dance moves', why: 'No tool', alternatives: [{ label: 'Animate', prompt: 'Animate it' }] },
      }),
    );
    expect(read).toEqual({
      say: 'Looks right.',
      action: { type: 'reply', suggestions: [] },
      saw: 'A red fox',
      fits: true,
      checks: [
        { goal: 2, met: true, evidence: 'It is red.' },
        { goal: 'Is loud', met: false, evidence: 'quiet' },
        { goal: 3, met: false, evidence: '' },
      ],
      gap: { need: 'Dance moves', why: 'No tool', alternatives: [{ label: 'Animate', prompt: 'Animate it' }] },
    });
  });

  test('checks and gap may come with the action; an empty list of checks is kept', () => {
    const read = readBrainAnswer('{"say":"ok","fits":"maybe","action":{"type":"reply","checks":[],"gap":{"what":"x"}}}');
    expect(read).toEqual({ say: 'ok', action: { type: 'reply', suggestions: [] }, checks: [], gap: { need: 'x', why: '', alternatives: [] } });
  });

  test('an empty saw and no checks are left out', () => {
    expect(readBrainAnswer('{"say":"hi","saw":"  ","fits":false}')).toEqual({ say: 'hi', action: { type: 'reply', suggestions: [] }, fits: false });
  });
});

test('a parameter named __proto__ stays an ordinary member', () => {
  const call = recoverToolCall('<invoke name="run_step"><parameter name="__proto__">{"step":9}</parameter></invoke>');
  const action = call?.action as Record<string, unknown>;
  expect(Object.getPrototypeOf(action)).toBe(Object.prototype);
  expect(readAction(call!).action).toEqual({ type: 'run', step: 0, modelId: null });
});
