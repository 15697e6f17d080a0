// How long the intent match takes on 146 kB of pasted prose, against one plain
// `toLowerCase().includes` over the same text. Target: within 20 times.
import { test } from 'vitest';
import { matchCapability } from '../web/catalogue/intent';
import { median } from './median';

const SIZE = 146 * 1024;
const fill = (pattern: string) => pattern.repeat(Math.ceil(SIZE / pattern.length)).slice(0, SIZE);

const CASES: Record<string, string> = {
  // Every sentence has trim verbs and no first/last span: each verb used to scan the rest of the text.
  'prose full of trim verbs': fill('Please use the take we keep, then cut and drop what we lose. '),
  'a long run of digits': fill('1234567890'),
  'a trim request at the very end': `${fill('We talked about the edit for a while. ')} cut the last 3 seconds`,
  'lines of times': fill('0:05 - and 12 s, then\n'),
};

test('intent match on 146 kB of pasted text', () => {
  const lines: string[] = [];
  let worst = 0;
  for (const [name, text] of Object.entries(CASES)) {
    const base = median(() => text.toLowerCase().includes('voiceover'));
    // A new text every round: the match keeps what it found in the last few texts.
    let round = 0;
    const time = median(() => matchCapability(`${text} ${round++}`, ['video']));
    worst = Math.max(worst, time / base);
    lines.push(`${name}: ${time.toFixed(2)} ms against ${base.toFixed(2)} ms (${(time / base).toFixed(1)}x)`);
  }
  lines.push(`worst ratio: ${worst.toFixed(1)}x (target: within 20x)`);
  console.log(lines.join('\n'));
});
