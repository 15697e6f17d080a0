import { expect, test } from 'vitest';
import { readParams } from './records';

test.each([
  ['{"seed":4}', { seed: 4 }],
  ['{', {}],
  ['[]', {}],
])('readParams of %j', (params_json, params) => {
  expect(readParams({ params_json })).toEqual(params);
});
