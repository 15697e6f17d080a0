import { describe, expect, it } from 'vitest';
import type { TimedWord } from '../conventions';
import { alignScript, checkedColour, layoutCaptions, parseTimings, wrapText } from './index';

const timed = (texts: string[], step = 0.5, gap = 0.1): TimedWord[] => texts.map((text, k) => ({ start: k * step, end: k * step + step - gap, text }));
const layout = (o: Partial<Parameters<typeof layoutCaptions>[2]> & { script?: string; duration?: number }) =>
  layoutCaptions(o.script ?? '', o.duration ?? 100, { maxWords: 6, start: 0, end: null, timings: null, ...o });

describe('parseTimings', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['{not json', null],
    [{ chunks: 'x' }, null],
    [{ other: [] }, null],
    ['[]', null],
    [
      JSON.stringify({
        chunks: [
          { timestamp: [2, 3], text: ' b ' },
          { start: 0, end: 1, text: 'a' },
          { start: 1, end: 1, text: 'same' },
          { start: 'x', end: 2, text: 'no' },
          { timestamp: [4, 5], text: '   ' },
          7,
        ],
      }),
      [
        { start: 0, end: 1, text: 'a' },
        { start: 2, end: 3, text: 'b' },
      ],
    ],
    [[{ timestamp: [1, Number.NaN], start: 1, end: 2, text: 'pair wins' }], null],
  ])('%j', (value, expected) => expect(parseTimings(value)).toEqual(expected));
});

describe('alignScript', () => {
  const script = 'One two three four five six seven eight nine ten';

  it('keeps the script spelling with the speaker timing when six of ten words match', () => {
    const heard = timed(['one', 'too', 'three', 'for', 'five', 'six', 'heaven', 'eight', 'nein', 'ten']);
    const aligned = alignScript(script, heard)!;
    expect(aligned.map((w) => w.text)).toEqual(script.split(' '));
    expect(aligned[2]).toEqual({ start: 1, end: 1.4, text: 'three' });
    // "two" is missing: it fills the time from "One"'s end to "three"'s start
    expect(aligned[1]).toEqual({ start: 0.4, end: 1, text: 'two' });
    // "seven" sits between "six" (ends 2.9) and "eight" (starts 3.5)
    expect(aligned[6]!.start).toBeCloseTo(2.9);
    expect(aligned[6]!.end).toBeCloseTo(3.5);
  });

  it('gives a squeezed missing word at least 0.01 s', () => {
    const aligned = alignScript('a b c', [
      { start: 0, end: 1, text: 'a' },
      { start: 1, end: 2, text: 'c' },
    ])!;
    expect(aligned[1]).toEqual({ start: 1, end: 1.01, text: 'b' });
  });

  it('refuses when fewer than half match, or the table would be too large', () => {
    expect(alignScript(script, timed(['one', 'too', 'three', 'for', 'five', 'sex', 'heaven', 'ate', 'nein', 'ten']))).toBeNull();
    expect(alignScript('', timed(['a']))).toBeNull();
    const many = timed(
      Array.from({ length: 2001 }, () => 'w'),
      0.1,
      0.01,
    );
    expect(alignScript(Array.from({ length: 2000 }, () => 'w').join(' '), many)).toBeNull();
    expect(alignScript(Array.from({ length: 1999 }, () => 'w').join(' '), many.slice(0, 2001))).not.toBeNull();
  });
});

describe('layoutCaptions', () => {
  it('breaks word timings at a 0.8 s pause and after a question', () => {
    const words: TimedWord[] = [
      { start: 0, end: 0.3, text: 'Ready' },
      { start: 0.4, end: 0.7, text: 'now' },
      { start: 1.5, end: 1.8, text: 'are' },
      { start: 1.9, end: 2.2, text: 'you?' },
      { start: 2.3, end: 2.6, text: 'Go' },
    ];
    expect(layout({ timings: words })).toEqual([
      { start: 0, end: 0.7, text: 'Ready now' },
      { start: 1.5, end: 2.2, text: 'are you?' },
      { start: 2.3, end: 2.6, text: 'Go' },
    ]);
  });

  it('closes at a comma only once half a caption holds words', () => {
    const words = timed(['one,', 'two', 'three,', 'four', 'five', 'six', 'seven', 'eight']);
    expect(layout({ timings: words, maxWords: 4 }).map((c) => c.text)).toEqual(['one, two three,', 'four five six seven', 'eight']);
  });

  it('keeps at most 120 captions by growing the words per caption', () => {
    const words = timed(
      Array.from({ length: 1000 }, (_, k) => `w${k}`),
      0.1,
      0.01,
    );
    const captions = layout({ timings: words, duration: 100 });
    expect(captions.length).toBeLessThanOrEqual(120);
    expect(captions[0]!.text.split(' ')).toHaveLength(9);
  });

  it('splits phrase timings into lines that share the phrase time by weight', () => {
    const phrases = parseTimings(JSON.stringify({ chunks: [{ timestamp: [1, 3], text: 'one two three. four five six seven' }] }))!;
    expect(layout({ timings: phrases, maxWords: 3 })).toEqual([
      // weights 17, 16 and 8 of 41 over 2 s
      { start: 1, end: 1.829, text: 'one two three.' },
      { start: 1.829, end: 2.61, text: 'four five six' },
      { start: 2.61, end: 3, text: 'seven' },
    ]);
  });

  it('spreads a script evenly between start and an end counted back from the close', () => {
    const captions = layout({ script: 'aa bb. cc', duration: 10, start: 2, end: -3, maxWords: 6 });
    // weights 9 and 5 of 14 over 2 s to 7 s
    expect(captions).toEqual([
      { start: 2, end: 5.214, text: 'aa bb.' },
      { start: 5.214, end: 7, text: 'cc' },
    ]);
    expect(() => layout({ script: 'a', duration: 10, start: 8, end: 8 })).toThrow("The captions' start is past their end.");
  });
});

describe('text on canvas', () => {
  const measurer = { measureText: (t: string) => ({ width: t.length * 10 }) };

  it('wraps by width, never leaves a line empty and lets the last line take the rest', () => {
    expect(wrapText(measurer, 'aa bb cc dd', 50, 3)).toEqual(['aa bb', 'cc dd']);
    expect(wrapText(measurer, 'extraordinary a', 50, 3)).toEqual(['extraordinary', 'a']);
    expect(wrapText(measurer, 'aa bb cc dd ee ff gg', 50, 2)).toEqual(['aa bb', 'cc dd ee ff gg']);
  });

  it.each([
    ['#fff', '#fff'],
    ['#FF6A1AcC', '#FF6A1AcC'],
    ['  White ', 'White'],
    ['rgba(0, 0, 0, 50%)', 'rgba(0, 0, 0, 50%)'],
    ['blue', '#0e0e10'],
    ['#ffff', '#0e0e10'],
    ['rgb(0,0,0);x', '#0e0e10'],
    ['url(x)', '#0e0e10'],
    [null, '#0e0e10'],
  ])('colour %j is %j', (value, expected) => expect(checkedColour(value, '#0e0e10')).toBe(expected));
});
