import { expect, test } from 'vitest';
import { failureText } from './failureText';

test.each([
  ['an error', new Error('The key is empty.'), 'The key is empty.'],
  ['an error whose message carries an error turned into text', new Error('Error: ErrnoError: FS error'), 'ErrnoError: FS error'],
  ['a text with a leading "Error:"', 'Error:   Please sign in again.', 'Please sign in again.'],
  ['only the first "Error:" of a text', 'Error: Error: twice', 'Error: twice'],
  ['a plain text', "Talvo can't reach its servers.", "Talvo can't reach its servers."],
  ['an error-like value from elsewhere', { toString: (): string => 'Error: The editor stopped.' }, 'The editor stopped.'],
])('failureText shows %s', (_case, failure, shown) => {
  expect(failureText(failure)).toBe(shown);
});
