// How long reading a brain answer takes on 256 KiB of adversarial text, against JSON.parse of a
// valid JSON text of the same size. Prints each case's median time and its ratio; the target is
// within 20 times JSON.parse.
import { test } from 'vitest';
import { readBrainAnswer } from '../web/agent/brainAnswer';
import { median } from './median';

const SIZE = 256 * 1024;
const ANSWER = '{"say":"Here it is.","action":{"type":"reply","suggestions":["More"]}}';

function fill(pattern: string, tail = ''): string {
  return pattern.repeat(Math.ceil((SIZE - tail.length) / pattern.length)).slice(0, SIZE - tail.length) + tail;
}

const CASES: Record<string, string> = {
  'unclosed braces': fill('{'),
  'unclosed objects': fill('{"a":'),
  'escaped strings with braces': fill('{"say\\":"\\"{\\\\\\"}\\u00'),
  'nested objects broken at the end': (() => {
    const depth = Math.floor((SIZE - 4) / 6);
    return `${'{"a":'.repeat(depth)}1]${'}'.repeat(depth)}`.slice(0, SIZE);
  })(),
  'brace soup then the answer': fill('x {"k":[1,{"y":"}{"} {{ "\\"" }', ANSWER),
  'unclosed tool-call markup': fill('<invoke name="run_step"><parameter name="step">1', ANSWER),
  'a valid answer with a long say': `{"say":"${fill('Long text \\"quoted\\" {x}. ').slice(0, SIZE - 60)}","action":{"type":"reply"}}`,
};

const VALID = JSON.stringify({ items: Array.from({ length: SIZE / 40 }, (_, i) => ({ id: i, name: 'abcdefghij', ok: true })) }).slice(0, SIZE);
const VALID_JSON = VALID.slice(0, VALID.lastIndexOf('},') + 1) + ']}';

test('brain answer parsing on 256 KiB of adversarial text', () => {
  const base = median(() => JSON.parse(VALID_JSON));
  const lines = [`JSON.parse of ${(VALID_JSON.length / 1024).toFixed(0)} KiB: ${base.toFixed(2)} ms`];
  let worst = 0;
  for (const [name, text] of Object.entries(CASES)) {
    const time = median(() => {
      try {
        readBrainAnswer(text);
      } catch {
        // most of these texts hold no answer; the time is what counts
      }
    });
    worst = Math.max(worst, time / base);
    lines.push(`${name}: ${time.toFixed(2)} ms (${(time / base).toFixed(1)}x)`);
  }
  lines.push(`worst ratio: ${worst.toFixed(1)}x (target: within 20x)`);
  console.log(lines.join('\n'));
});
