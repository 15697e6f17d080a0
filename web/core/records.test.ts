import { expect, test } from 'vitest';
import { readMeta, readParams, readPlan } from './records';

test.each([null, '', '{"summary":', '[1,2]', 'null'])('readPlan of %j is null', (plan_json) => {
  expect(readPlan({ plan_json })).toBeNull();
});

test('readPlan fills missing inputs and notes and keeps the rest', () => {
  const plan = readPlan({ plan_json: JSON.stringify({ summary: 'Ad', steps: [{ id: 's1' }], scenes: [] }) });
  expect(plan).toEqual({ summary: 'Ad', steps: [{ id: 's1' }], inputs: [], notes: [], scenes: [] });
});

test.each([null, '', '{"kind":"reply"', '"text"'])('readMeta of %j is an empty record', (meta_json) => {
  expect(readMeta({ meta_json })).toEqual({});
});

test('readMeta answers the parsed record', () => {
  expect(readMeta({ meta_json: '{"kind":"plan","suggestions":["x"]}' })).toEqual({ kind: 'plan', suggestions: ['x'] });
});

test.each([
  ['{"seed":4}', { seed: 4 }],
  ['{', {}],
  ['[]', {}],
])('readParams of %j', (params_json, params) => {
  expect(readParams({ params_json })).toEqual(params);
});
