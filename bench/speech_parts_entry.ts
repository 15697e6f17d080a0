// Run by bench/speech_parts.mjs: speechParts on a script of the given size beside one pass of
// its chunk pattern over the same text; prints the median times as one JSON line.
import { SPEECH_CHUNK, speechParts } from '../web/providers/openai';

const size = Number(process.argv[2] ?? '1') * 1024 * 1024;
// Everyday sentences and paragraphs, with now and then a run-on passage longer than any limit.
const sentences = [
  'The lighthouse keeper climbed the stairs again. ',
  'Did the storm pass before dawn? ',
  'It did!\n',
  'Waves broke on the rocks, and the gulls went quiet...  ',
  '\n\n',
];
const runOn = `${'and the tide kept coming in '.repeat(200)}\n`;
let script = '';
for (let i = 0; script.length < size; i += 1) script += i % 500 === 499 ? runOn : sentences[i % sentences.length];
script = script.slice(0, size);

function median(work: () => number): { seconds: number; result: number } {
  const times: number[] = [];
  let result = 0;
  for (let i = 0; i < 21; i += 1) {
    const start = performance.now();
    result = work();
    times.push((performance.now() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  return { seconds: times[10]!, result };
}

const pattern = median(() => script.match(SPEECH_CHUNK)?.length ?? 0);
const parts = {
  4096: median(() => speechParts(script, 4096).length),
  1900: median(() => speechParts(script, 1900).length),
};
process.stdout.write(`${JSON.stringify({ bytes: script.length, pattern, parts })}\n`);
