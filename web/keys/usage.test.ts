import { expect, test } from 'vitest';
import { compactNumber, creditsLeft, type ElevenLabsAccount } from './usage';

const account = (credits_used: number | null, credits_limit: number | null): ElevenLabsAccount => ({
  plan: 'Creator',
  credits_used,
  credits_limit,
  resets_at: null,
});

test.each([
  [1000, 10000, { left: 9000, limit: 10000 }],
  [12000, 10000, { left: 0, limit: 10000 }],
  [0, 1, { left: 1, limit: 1 }],
  [null, 10000, null],
  [1000, null, null],
  [0, 0, null],
  [0, -5, null],
])('creditsLeft with %s used of %s', (used, limit, left) => {
  expect(creditsLeft(account(used, limit))).toEqual(left);
});

test.each([
  [12345, '12.3K'],
  [999, '999'],
  [1000, '1K'],
  [9960, '10K'],
  [1_250_000, '1.3M'],
  [0.25, '0.3'],
  [0, '0'],
])('compactNumber(%s) reads %s in English', (value, text) => {
  expect(compactNumber(value)).toBe(text);
});
