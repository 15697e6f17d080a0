import { describe, expect, it } from 'vitest';
import {
  ToolError,
  cutAtWords,
  fileExtension,
  pickInput,
  pickInputs,
  runTool,
  settingBool,
  settingChoice,
  settingNumber,
  settingText,
  speechSpan,
  toolOutput,
  type TimedWord,
  type ToolInput,
} from './index';

describe('settings readers', () => {
  it.each([
    [settingBool, 'Yes', true],
    [settingBool, 'ON', true],
    [settingBool, 'no', false],
    [settingBool, 'false', false],
    [settingBool, 'maybe', false],
    [settingBool, undefined, 'fb'],
    [settingBool, true, true],
    [settingNumber, '2.5', 2.5],
    [settingNumber, '', 'fb'],
    [settingNumber, 'abc', 'fb'],
    [settingNumber, Number.NaN, 'fb'],
    [settingNumber, 3, 3],
    [settingText, '  hi ', 'hi'],
    [settingText, '   ', 'fb'],
    [settingText, 4, '4'],
    [settingText, true, 'fb'],
  ] as const)('%o reads %o as %o', (reader, value, expected) => {
    expect((reader as (s: Record<string, unknown>, k: string, f: unknown) => unknown)({ k: value }, 'k', 'fb')).toBe(expected);
  });

  it('reads choices lower-cased and trimmed, else the default', () => {
    expect(settingChoice({ fit: ' Cover ' }, 'fit', ['cover', 'contain'], 'contain')).toBe('cover');
    expect(settingChoice({ fit: 'stretch' }, 'fit', ['cover', 'contain'], 'contain')).toBe('contain');
  });
});

it.each([
  ['clip.final.MP4?x=1', 'mp4'],
  ['.hidden', ''],
  ['name.', ''],
  ['noext', ''],
  ['a.b.webm', 'webm'],
])('fileExtension(%s) is %s', (name, ext) => expect(fileExtension(name)).toBe(ext));

describe('inputs and results', () => {
  const input = (name: string, kind: string, slot: string | null): ToolInput => ({ blob: new Blob([name]), name, kind, slot });

  it('prefers a slotted input even when an unslotted one comes first', () => {
    const loose = input('a.mp4', 'video', null);
    const slotted = input('b.mp4', 'video', 'video');
    expect(pickInput([loose, slotted], 'video', 'video', 'a video')).toBe(slotted);
    expect(pickInput([input('x.png', 'image', null), loose], 'video', 'video', 'a video')).toBe(loose);
    expect(() => pickInput([input('x.png', 'image', 'base')], 'video', 'video', 'a video')).toThrow(new ToolError('This needs a video to work on.'));
    expect(pickInputs([loose, input('c.png', 'image', null), input('d.mp4', 'video', null)], 'videos', 'video').map((i) => i.name)).toEqual(['a.mp4', 'd.mp4']);
  });

  it('passes a blob of the right type on without copying and types everything else', () => {
    const mp4 = new Blob(['x'], { type: 'video/mp4' });
    expect(toolOutput(mp4, 'trimmed', 'mp4').blob).toBe(mp4);
    const other = toolOutput(new Uint8Array([1]), 'thing', 'xyz');
    expect([other.name, other.kind, other.blob.type]).toEqual(['thing.xyz', 'file', 'application/octet-stream']);
    expect(toolOutput(new Uint8Array([1]), 'audio', 'mp3')).toMatchObject({ kind: 'audio', blob: { type: 'audio/mpeg' } });
  });
});

describe('runTool', () => {
  it.each(['no-such', 'constructor'])('answers %s it has no tool for', async (id) => {
    await expect(runTool(id, [], {})).rejects.toThrow(new ToolError(`There is no tool on this device for ${id}.`));
  });
  it.each([
    ['trim-audio', 'This needs a sound to work on.'],
    ['join-audio', 'Joining needs at least two sounds.'],
    ['mix-audio', 'Mixing needs at least two sounds.'],
    ['add-captions', 'This needs a video to work on.'],
    ['title-card', 'Give the card some words: a title, a line under it or a footer.'],
    ['add-audio', 'This needs at least one audio track to add.'],
    ['assemble-film', 'Assembling a film needs at least one clip.'],
    ['export-for', 'This needs a video to work on.'],
  ])('runs %s', async (id, text) => {
    await expect(runTool(id, [], {})).rejects.toThrow(new ToolError(text));
  });
  it('refuses to convert what is neither video, sound nor image', async () => {
    await expect(runTool('convert', [{ blob: new Blob(['x']), name: 'a.glb', kind: '3d', slot: 'source' }], {})).rejects.toThrow(
      new ToolError('Only a video, a sound or an image can be converted.'),
    );
  });
});

describe('speech and cuts at the words', () => {
  const w = (start: number, end: number, text = 'la'): TimedWord => ({ start, end, text });

  it.each([
    ['no words', [w(1, 2, '...')], null],
    ['two words', [w(3, 4), w(1, 2)], { first: 1, last: 4 }],
    ['three words 5 s apart', [w(0, 1), w(6, 7), w(12, 13)], { first: 0, last: 13 }],
    ['stray words around a run', [w(0, 0.5), w(10, 11), w(11.5, 12), w(12.5, 13), w(13.2, 14), w(30, 31)], { first: 10, last: 14 }],
  ])('%s', (_name, words, span) => expect(speechSpan(words)).toEqual(span));

  const sound = async () => new Blob(['s']);
  const timings = (words: TimedWord[]) => ({ wordTimings: async () => words });

  it('cuts before, from and after the words with a 0.15 s margin', async () => {
    const words = [w(12.4, 13), w(13.5, 14), w(14.2, 20)];
    expect(await cutAtWords(sound, { words: 'before', start: '0' }, 60, timings(words))).toEqual({ start: 0, end: 12.25 });
    expect((await cutAtWords(sound, { words: 'from' }, 60, timings(words))).start).toBeCloseTo(12.25);
    expect(await cutAtWords(sound, { words: 'after', end: 50 }, 60, timings(words))).toEqual({ start: 20.15, end: 50 });
    expect(await cutAtWords(sound, { words: 'off', start: 3 }, 60, {})).toEqual({ start: 3, end: null });
  });

  it.each([
    ['before', [w(0.3, 1), w(1.2, 2), w(2.1, 3)], {}, 'The singing or speech starts right at the beginning (0.3 s), so there is nothing before it to keep.'],
    ['after', [w(1, 2), w(2.1, 3), w(3.1, 9.8)], {}, 'The singing or speech goes on to the end (9.8 s of 10.0 s), so nothing comes after it.'],
    ['from', [], {}, 'No singing or speech was heard in it, so there was no point to cut at. Say the time to cut at instead (for example: keep 0:00 to 0:42).'],
    [
      'from',
      null,
      {},
      'Nothing that can time words is connected, so the singing or speech could not be found. Say the time to cut at instead (for example: keep 0:00 to 0:42).',
    ],
  ] as const)('mode %s fails with its text', async (mode, words, _x, text) => {
    const options = words === null ? {} : timings([...words]);
    await expect(cutAtWords(sound, { words: mode }, 10, options)).rejects.toThrow(new ToolError(text));
  });

  it('counts a failed transcription as no words but passes an abort on', async () => {
    const failing = { wordTimings: async () => Promise.reject(new Error('offline')) };
    await expect(cutAtWords(sound, { words: 'from' }, 10, failing)).rejects.toThrow(/No singing or speech was heard/);
    const aborting = { wordTimings: async () => Promise.reject(new DOMException('The operation was aborted.', 'AbortError')) };
    await expect(cutAtWords(sound, { words: 'from' }, 10, aborting)).rejects.toMatchObject({ name: 'AbortError' });
  });
});
