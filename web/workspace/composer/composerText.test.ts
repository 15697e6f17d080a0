import { afterEach, describe, expect, test, vi } from 'vitest';
import { MEDIA_EXTENSIONS } from '../../core/format';
import type { BrainStatus } from '../agentRecords';
import {
  acceptedExtensions,
  brainTitle,
  composerPlaceholder,
  dragHasFiles,
  EXAMPLE_PROMPTS,
  exampleNeedsFile,
  KIND_EXTENSIONS,
  nameExtension,
  pathExtension,
  splitByExtension,
} from './composerText';
import { registerDroppedFiles, takeDroppedFile } from './droppedFiles';

const brain = (more: Partial<BrainStatus>): BrainStatus => ({
  tier: 'included',
  provider: null,
  label: 'Talvo Agent',
  reason: null,
  remaining: null,
  resets_at: null,
  ...more,
});

test('the four kinds together are the media extensions, in order', () => {
  expect(Object.values(KIND_EXTENSIONS).flat()).toEqual([...MEDIA_EXTENSIONS]);
});

test.each([
  [['audio'], ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg']],
  [
    ['3d', 'image'],
    [...KIND_EXTENSIONS['3d']!, ...KIND_EXTENSIONS.image!],
  ],
  [['text'], MEDIA_EXTENSIONS],
  [[], MEDIA_EXTENSIONS],
  [undefined, MEDIA_EXTENSIONS],
])('acceptedExtensions(%j)', (kinds, extensions) => {
  expect([...acceptedExtensions(kinds)]).toEqual([...extensions]);
});

test.each([
  ['C:\\Users\\me\\Videos\\clip.MP4', 'mp4'],
  ['https://cdn.example.com/a/photo.png?size=2#top', 'png'],
  ['/home/me/my.folder/notes', ''],
  ['README', ''],
  ['/tmp/archive.tar.gz', 'gz'],
  ['/tmp/odd.', ''],
])('pathExtension(%j) is %j', (path, ext) => {
  expect(pathExtension(path)).toBe(ext);
});

test.each([
  ['Photo.JPG', 'jpg'],
  ['noext', ''],
  ['.hidden', 'hidden'],
  ['a.b.Wav', 'wav'],
])('nameExtension(%j) is %j', (name, ext) => {
  expect(nameExtension(name)).toBe(ext);
});

test('splitByExtension keeps the input order on both sides', () => {
  const files = ['b.png', 'song.exe', 'a.MP3', 'x'].map((name) => ({ name }));
  expect(splitByExtension(files, ['png', 'mp3'])).toEqual({
    accepted: [{ name: 'b.png' }, { name: 'a.MP3' }],
    rejected: [{ name: 'song.exe' }, { name: 'x' }],
  });
});

test('dragHasFiles looks for the Files type', () => {
  const drag = (types: string[]) => ({ dataTransfer: { types } as unknown as DataTransfer });
  expect([dragHasFiles(drag(['text/plain', 'Files'])), dragHasFiles(drag(['text/plain'])), dragHasFiles({ dataTransfer: null })]).toEqual([true, false, false]);
});

test('examples that name "this photo" (image, clip, video) wait for a file', () => {
  expect(EXAMPLE_PROMPTS).toHaveLength(6);
  expect(EXAMPLE_PROMPTS.filter(exampleNeedsFile)).toEqual(['Turn this photo into a short video', 'Remove the background from this image']);
  expect(['Cut THIS Clip short', 'this video', 'thisphoto please', 'this photos', 'this  photo'].map(exampleNeedsFile)).toEqual([
    true,
    true,
    false,
    false,
    false,
  ]);
});

describe('composerPlaceholder', () => {
  const ask = { id: 'q', kind: 'text', question: 'Which colour?', status: 'pending' };
  test.each([
    [brain({ tier: 'none', reason: 'daily_limit' }), ask, true, 'Waiting for your answer: Which colour?'],
    [brain({ tier: 'none', reason: 'daily_limit' }), null, true, 'Add something to this job. The agent picks it up at its next step.'],
    [null, null, false, 'Describe what you want to make. Attach images, video, audio or 3D files to work from.'],
    [brain({ tier: 'key' }), null, false, 'Describe what you want to make. Attach images, video, audio or 3D files to work from.'],
    [brain({ tier: 'none', reason: 'daily_limit' }), null, false, "Today's included requests are used up. Connect fal or Replicate to keep going."],
    [brain({ tier: 'none', reason: 'unavailable' }), null, false, 'The included agent is paused. Connect fal or Replicate to keep working.'],
    [brain({ tier: 'none', reason: 'signed_out' }), null, false, 'Connect fal or Replicate so the agent can think.'],
  ])('%#', (status, question, running, text) => {
    expect(composerPlaceholder(status, question, running)).toBe(text);
  });
});

test.each([
  [brain({}), 'The agent thinks with Talvo Agent, included with Talvo'],
  [
    brain({ tier: 'key', provider: 'replicate', label: 'Gemini 2.5 Flash', reason: 'daily_limit' }),
    "Today's included requests are used up, so the agent thinks with Gemini 2.5 Flash on your Replicate account",
  ],
  [
    brain({ tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash', reason: 'unavailable' }),
    'The included agent is paused, so the agent thinks with Gemini 2.5 Flash on your fal account',
  ],
  [brain({ tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash', reason: 'other' }), 'The agent thinks with Gemini 2.5 Flash on your fal account'],
])('brainTitle %#', (status, title) => {
  expect(brainTitle(status)).toBe(title);
});

describe('dropped files', () => {
  afterEach(() => vi.useRealTimers());

  test('each file gets its own webfile: path, good for one use', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const files = [new File(['a'], 'a.png'), new File(['b'], 'b.mp3')];
    const paths = registerDroppedFiles(files);
    const stamp = (1_700_000_000_000).toString(36);
    expect(paths).toHaveLength(2);
    for (const path of paths) expect(path).toMatch(new RegExp(`^webfile:${stamp}-[0-9a-z]+$`));
    expect(new Set(paths).size).toBe(2);
    expect(takeDroppedFile(paths[1]!)).toBe(files[1]);
    expect(takeDroppedFile(paths[1]!)).toBeNull();
    expect(takeDroppedFile('webfile:unknown')).toBeNull();
  });
});
