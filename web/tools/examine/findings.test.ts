import { describe, expect, it } from 'vitest';
import type { TimedWord } from '../conventions';
import { LOOKS, examine, loudness, soundFindings, speechFindings, type Hearing } from './findings';

const level = (db: number, seconds: number) => Array<number>(Math.round(seconds * 10)).fill(db);
const levels = (...parts: [number, number][]) => parts.flatMap(([db, seconds]) => level(db, seconds));
const words = (...list: [number, number, string][]): TimedWord[] => list.map(([start, end, text]) => ({ start, end, text }));

describe('loudness', () => {
  it('measures whole windows of 0.1 s and drops a last partial one', () => {
    const tone = Float32Array.from({ length: 4 * 4800 + 50 }, (_, k) => 0.5 * Math.sin((2 * Math.PI * 1000 * k) / 48000) * (k < 9600 ? 1 : 0.1));
    const measured = loudness(tone, 48000);
    expect(measured).toHaveLength(4);
    expect(measured[0]).toBeCloseTo(-9.03, 1);
    expect(measured[2]).toBeCloseTo(-29.03, 1);
    expect(loudness(new Float32Array(10), 48000)).toEqual([]);
    expect(loudness(new Float32Array(3), 0)).toEqual([-120, -120, -120]);
  });
});

describe('soundFindings', () => {
  it.each<[string, number[], string[]]>([
    ['no levels', [], ['Sound: it has no sound.']],
    ['silent throughout', levels([-60, 3.5]), ['Sound: silent all the way through (3.5 s).']],
    [
      'the last 2 s silent; a 0.5 s dip is not listed',
      levels([-20, 3], [-50, 0.5], [-20, 4.5], [-60, 2]),
      ['Sound: 10.0 s long, average level -20 dBFS.', 'Silent stretches: 8.0 s–10.0 s.', 'Loudest around 0.5 s.'],
    ],
    [
      '10 s at -30 then 10 s at -20',
      levels([-30, 10], [-20, 10]),
      [
        'Sound: 20.0 s long, average level -23 dBFS.',
        'No silences longer than 0.6 s.',
        'Loudest around 10.5 s.',
        'The biggest jump in loudness is at about 10.0 s (+10 dB): often a drop, a chorus or an entrance.',
      ],
    ],
    [
      'a rise of 5 dB is no jump',
      levels([-30, 5], [-25, 5]),
      ['Sound: 10.0 s long, average level -27 dBFS.', 'No silences longer than 0.6 s.', 'Loudest around 5.5 s.'],
    ],
    [
      'a jump right after a silence is not counted',
      levels([-20, 3], [-60, 2], [-5, 3]),
      ['Sound: 8.0 s long, average level -8 dBFS.', 'Silent stretches: 3.0 s–5.0 s.', 'Loudest around 5.5 s.'],
    ],
    [
      'exactly 0.6 s of silence counts',
      levels([-20, 1], [-46, 0.6], [-20, 0.4]),
      ['Sound: 2.0 s long, average level -20 dBFS.', 'Silent stretches: 1.0 s–1.6 s.', 'Loudest around 0.5 s.'],
    ],
    ['one block gives no loudest second', levels([-20, 1.5]), ['Sound: 1.5 s long, average level -20 dBFS.', 'No silences longer than 0.6 s.']],
  ])('%s', (_, input, expected) => expect(soundFindings(input)).toEqual(expected));

  it('lists 10 of twelve silences and says how many more', () => {
    const parts: [number, number][] = [];
    for (let k = 0; k < 12; k += 1) parts.push([-20, 1], [-50, 1]);
    const [, stretches] = soundFindings(levels(...parts));
    expect(stretches).toBe(
      'Silent stretches: 1.0 s–2.0 s, 3.0 s–4.0 s, 5.0 s–6.0 s, 7.0 s–8.0 s, 9.0 s–10.0 s, 11.0 s–12.0 s, 13.0 s–14.0 s, 15.0 s–16.0 s, 17.0 s–18.0 s, 19.0 s–20.0 s and 2 more.',
    );
  });

  it('takes the earlier block when two jumps rise alike', () => {
    const found = soundFindings(levels([-30, 2], [-20, 1], [-30, 2], [-20, 1]));
    expect(found.at(-1)).toBe('The biggest jump in loudness is at about 2.0 s (+10 dB): often a drop, a chorus or an entrance.');
  });
});

describe('speechFindings', () => {
  const NONE = ['Speech: no words were heard (no speech or singing, or nothing could transcribe it).'];

  it.each<[string, TimedWord[] | null]>([
    ['no words', null],
    ['an empty list', []],
    ['punctuation and music symbols only', words([1, 2, '♪'], [2, 3, '...'], [3, 4, '—'])],
  ])('%s: no words were heard', (_, list) => expect(speechFindings(list, 10)).toEqual(NONE));

  it('names a song span, its length and both ends', () => {
    const song = words([12.3, 12.8, 'Hello'], [13, 13.5, 'darkness'], [13.6, 14, 'my'], [119, 119.5, 'old'], [120, 120.5, 'friend'], [121, 121.5, 'again']);
    expect(speechFindings(song, 125)).toEqual([
      'Speech or singing runs from 12.3 s to 121.5 s of 125.0 s. There are no words before 12.3 s or after 121.5 s.',
      'No words from 14.0 s to 119.0 s (a 105 s break).',
      'Phrases: [12.3 s–14.0 s] Hello darkness my · [119.0 s–121.5 s] old friend again',
    ]);
    expect(speechFindings(song, 121.9)[0]).toBe('Speech or singing runs from 12.3 s to 121.5 s of 121.9 s. There are no words before 12.3 s.');
    expect(speechFindings(song, null)[0]).toBe('Speech or singing runs from 12.3 s to 121.5 s. There are no words before 12.3 s.');
  });

  it('names isolated words outside the span as mis-heard music', () => {
    const list = words([0.5, 0.7, 'la'], [10, 10.5, 'one'], [10.6, 11, 'two'], [11.2, 11.5, 'three'], [30, 30.4, 'oh']);
    const found = speechFindings(list, 40);
    expect(found[0]).toBe('Speech or singing runs from 10.0 s to 11.5 s of 40.0 s. There are no words before 10.0 s or after 11.5 s.');
    expect(found[1]).toBe('A few isolated words outside that span ("la oh") are probably mis-heard music, not the voice.');
    expect(found[2]).toBe('Phrases: [10.0 s–11.5 s] one two three');
  });

  it('lists 14 of twenty phrases and ends with how many more', () => {
    const list = words(...Array.from({ length: 20 }, (_, k): [number, number, string] => [k * 2, k * 2 + 0.5, `w${k}`]));
    const found = speechFindings(list, 40);
    expect(found).toHaveLength(2);
    expect(found[1]).toMatch(/^Phrases: \[0\.0 s–0\.5 s\] w0 · \[2\.0 s–2\.5 s\] w1 · .* · \[26\.0 s–26\.5 s\] w13 · …6 more phrases$/);
  });

  it('cuts a phrase at 70 characters and joins words 1.2 s apart', () => {
    const long = 'x'.repeat(80);
    const found = speechFindings(words([0, 1, long], [2.2, 3, 'next'], [3.1, 3.2, 'a'], [3.3, 3.4, 'b']), 4);
    expect(found.at(-1)).toBe(`Phrases: [0.0 s–3.4 s] ${'x'.repeat(70)}`);
  });
});

describe('examine', () => {
  const second = (db: number) => Float32Array.from({ length: 48000 }, (_, k) => Math.sqrt(2) * 10 ** (db / 20) * Math.sin((2 * Math.PI * 1000 * k) / 48000));
  const steps = new Float32Array(48000 * 4);
  steps.set(second(-30), 0);
  steps.set(second(-30), 48000);
  steps.set(second(-20), 96000);
  steps.set(second(-20), 144000);
  const hearing = (samples: Float32Array | null, heard: TimedWord[] | null | Error = null): Hearing & { asked: string[] } => {
    const asked: string[] = [];
    return {
      asked,
      samples: async (_, name) => {
        asked.push(`samples ${name}`);
        return samples ? { samples, rate: 48000 } : null;
      },
      words: async (_, name) => {
        asked.push(`words ${name}`);
        if (heard instanceof Error) throw heard;
        return heard;
      },
    };
  };
  const file = new Blob(['x']);

  it('lists the looks in order', () => expect(LOOKS).toEqual(['speech', 'sound', 'picture']));

  it('measures sound from samples and speech from words with the decoded length', async () => {
    const ear = hearing(steps, words([0.5, 1, 'hi'], [1.1, 1.5, 'there']));
    expect(await examine(file, 'a.wav', ['sound', 'speech'], ear)).toEqual([
      'Sound: 4.0 s long, average level -23 dBFS.',
      'No silences longer than 0.6 s.',
      'Loudest around 2.5 s.',
      'The biggest jump in loudness is at about 2.0 s (+10 dB): often a drop, a chorus or an entrance.',
      'Speech or singing runs from 0.5 s to 1.5 s of 4.0 s. There are no words before 0.5 s or after 1.5 s.',
      'Phrases: [0.5 s–1.5 s] hi there',
    ]);
    expect(ear.asked).toEqual(['samples a.wav', 'words a.wav']);
  });

  it.each<[string, string[], Hearing]>([
    ['undecodable, speech asked', ['speech'], hearing(null, words([0, 1, 'hi']))],
    ['undecodable, both asked', ['sound', 'speech'], hearing(null)],
    ['decoding fails', ['sound'], { samples: () => Promise.reject(new Error('bad')), words: () => Promise.resolve(null) }],
  ])('%s: only the could-not-be-read finding', async (_, looks, ear) => {
    expect(await examine(file, 'a.mp4', looks, ear)).toEqual(['Sound: it has no sound, or the sound could not be read.']);
  });

  it('asks nothing for pictures only, and a failed transcription is no words', async () => {
    const ear = hearing(steps, new Error('provider down'));
    expect(await examine(file, 'a.png', ['picture'], ear)).toEqual([]);
    expect(ear.asked).toEqual([]);
    expect(await examine(file, 'a.wav', ['speech'], ear)).toEqual(['Speech: no words were heard (no speech or singing, or nothing could transcribe it).']);
  });
});
