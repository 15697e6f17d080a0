// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { checkKey, friendlyError, run, transcriptBody, transcriptText, wordTimings } from './assemblyai';
import { adapterIds } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'aai-test';
const WAV = `data:audio/wav;base64,${Buffer.from('RIFFfake').toString('base64')}`;
const nothing = () => undefined;

describe('transcriptBody', () => {
  it('lower-cases the language, detects without one, and splits key terms', () => {
    expect(transcriptBody({ language: 'EN', speakers: 'true' }, 'u')).toEqual({
      audio_url: 'u',
      speech_models: ['universal-3-5-pro'],
      language_code: 'en',
      speaker_labels: true,
    });
    expect(transcriptBody({ key_terms: 'Talvo, Ada,\n\nLovelace', model: 'universal-2' }, 'u')).toEqual({
      audio_url: 'u',
      speech_models: ['universal-2'],
      language_detection: true,
      keyterms_prompt: ['Talvo', 'Ada', 'Lovelace'],
    });
    expect(() => transcriptBody({ model: 'Universal-2' }, 'u')).toThrow('AssemblyAI has no model called Universal-2. Pick one in Adjust.');
  });

  it('keeps one line per utterance and falls back to the text without speakers', () => {
    const utterances = [
      { speaker: 'A', text: 'one' },
      { speaker: 'A', text: 'two' },
      { speaker: 'B', text: 'three' },
    ];
    expect(transcriptText({ utterances, text: 'x' })).toBe('Speaker A: one\nSpeaker A: two\nSpeaker B: three');
    expect(transcriptText({ utterances: [{ text: 'one' }], text: ' plain ' })).toBe('plain');
    expect(
      wordTimings({
        words: [
          { text: 'a', start: 1500, end: 2250 },
          { text: 'b', start: 3000, end: 3000 },
        ],
      }),
    ).toEqual([{ start: 1.5, end: 2.25, text: 'a' }]);
  });
});

it.each([
  [401, {}, 'AssemblyAI turned down your API key. Replace it under Providers.'],
  [402, 'whatever', 'Your AssemblyAI account is out of credit. Add credit at www.assemblyai.com/dashboard, then try again.'],
  [400, { error: 'Account balance is negative' }, 'Your AssemblyAI account is out of credit.'],
  [429, {}, "AssemblyAI is busy: your account's rate limit was reached. Try again in a moment."],
  [400, { error: 'bad audio_url' }, 'AssemblyAI could not run transcription: bad audio_url'],
  [500, {}, 'AssemblyAI had a problem (500). Try again shortly.'],
  [403, { error: 'Forbidden' }, 'AssemblyAI transcription failed (403): Forbidden.'],
])('friendlyError %i %j', (status, body, sentence) => expect(friendlyError(status, body, 'transcription').startsWith(sentence)).toBe(true));

it('checkKey sends the bare key and refuses 401 and 403', async () => {
  await checkKey(KEY);
  expect((await bed.fakes.requests())[0]).toMatchObject({ path: '/v2/transcript?limit=1', headers: { authorization: KEY } });
  await bed.fakes.queue({ path: '/v2/transcript', status: 403, body: { error: 'no' } });
  await expect(checkKey(KEY)).rejects.toThrow('AssemblyAI did not accept that key. Copy it again from www.assemblyai.com/dashboard.');
  expect(adapterIds).toContain('assemblyai');
});

describe('run', () => {
  it('uploads, polls four times three seconds apart, and gives timings in seconds', async () => {
    const testClock = bed.testClock();
    await bed.fakes.setState({ assemblyai: { pollsBeforeDone: 3 } });
    const statuses: string[] = [];
    const result = await run(KEY, 'assemblyai/universal', { file: WAV, speakers: true }, (s) => statuses.push(s));
    expect(statuses).toEqual(['uploading', 'in progress', 'in progress', 'in progress', 'in progress']);
    expect(testClock.waits).toEqual([3000, 3000, 3000, 3000]);
    expect(result.text).toBe('Speaker A: Hello there\nSpeaker B: friend.');
    expect(result.raw).toEqual({
      id: 'job-1',
      language_code: 'en',
      audio_duration: 2,
      timings: [
        { start: 0.1, end: 0.5, text: 'Hello' },
        { start: 0.6, end: 0.9, text: 'there' },
        { start: 1.2, end: 1.6, text: 'friend.' },
      ],
    });
    const paths = (await bed.fakes.requests()).map((r) => `${r.method} ${r.pathname}`);
    expect(paths.slice(0, 3)).toEqual(['POST /v2/upload', 'POST /v2/transcript', 'GET /v2/transcript/job-1']);
  });

  it.each([
    [{ status: 'error', error: 'audio too short' }, 'AssemblyAI could not transcribe that: audio too short'],
    [{ status: 'error' }, 'AssemblyAI could not transcribe that: unknown error'],
  ])('reports a failed job %j', async (poll, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v2/transcript/job-1', body: { id: 'job-1', ...poll } });
    await expect(run(KEY, 'assemblyai/universal', { audio: WAV }, nothing)).rejects.toThrow(sentence);
  });

  it('gives up after 30 minutes at the next check', async () => {
    const testClock = bed.testClock({ hold: true });
    await bed.fakes.setState({ assemblyai: { pollsBeforeDone: 1000 } });
    const outcome = expect(run(KEY, 'assemblyai/universal', { file: WAV }, nothing)).rejects.toThrow(
      'AssemblyAI is still transcribing after 30 minutes. Try again later.',
    );
    const first = await testClock.nextWait();
    testClock.advance(1_800_000);
    first.run();
    await outcome;
  });
});
