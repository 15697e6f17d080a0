// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import {
  accountFromSubscription,
  elevenLabsError,
  elevenLabsFields,
  elevenLabsMusicBody,
  elevenLabsSpeechBody,
  elevenLabsTranscript,
  elevenLabsVoices,
  matchVoice,
  planName,
  readElevenLabsAccount,
  runElevenLabs,
  voiceChoices,
  voiceSettings,
  type ElevenLabsVoice,
} from './elevenlabs';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'el-test';
const nothing = () => undefined;
const MP4 = `data:video/mp4;base64,${Buffer.from('fake video').toString('base64')}`;
const WAV = `data:audio/wav;base64,${Buffer.from('RIFFfake').toString('base64')}`;
const voice = (name: string, voice_id: string, category = 'premade', owned = false): ElevenLabsVoice => ({ name, voice_id, category, owned });

describe('request bodies', () => {
  it('refuses a script longer than the model takes, counting code points', () => {
    const script = 'a'.repeat(5001);
    expect(() => elevenLabsSpeechBody({ text: script, model_id: 'eleven_v3' })).toThrow(
      'The script is 5,001 characters and Eleven v3 takes up to 5,000. Split it, or pick Flash v2.5 for long reads.',
    );
    expect(elevenLabsSpeechBody({ text: script, model_id: 'eleven_flash_v2_5' })).toMatchObject({ model_id: 'eleven_flash_v2_5' });
    expect(() => elevenLabsSpeechBody({ text: '😀'.repeat(5000), model_id: 'eleven_v3' })).not.toThrow();
    expect(() => elevenLabsSpeechBody({ text: ' ' })).toThrow('The script is empty.');
  });

  it.each([
    ['eleven_v3', { stability: 0.3 }, { stability: 0.5 }],
    ['eleven_v3', { stability: 0.2 }, { stability: 0 }],
    ['eleven_multilingual_v2', { stability: 0.3 }, { stability: 0.3 }],
    ['eleven_multilingual_v2', { speed: 2, use_speaker_boost: false }, { speed: 1.2, use_speaker_boost: false }],
    ['eleven_multilingual_v2', {}, null],
  ])('voice settings for %s %j', (model, input, expected) => {
    expect(voiceSettings(input, model)).toEqual(expected);
  });

  it('sends the language only to models other than Multilingual v2, and holds music lengths', () => {
    expect(elevenLabsSpeechBody({ text: 'x', language_code: 'de' })).not.toHaveProperty('language_code');
    expect(elevenLabsSpeechBody({ text: 'x', language_code: 'de', model_id: 'eleven_v3' })).toMatchObject({ language_code: 'de' });
    expect(elevenLabsMusicBody({ prompt: 'jazz', duration_seconds: 1 })).toEqual({ prompt: 'jazz', model_id: 'music_v2_5', music_length_ms: 3000 });
  });
});

describe('voices', () => {
  const voices = [voice('Narrator', 'aaaa1111', 'cloned', true), voice('Narrator', 'bbbb2222', 'cloned', true), voice('Alice - Clear narrator', 'cccc3333')];

  it('labels twins by the start of their ids and matches labels, names and ids', () => {
    expect(voiceChoices(voices)).toEqual([
      ['Narrator · Cloned', 'aaaa1111'],
      ['Narrator · Cloned (bbbb)', 'bbbb2222'],
      ['Alice - Clear narrator · Default', 'cccc3333'],
    ]);
    expect(matchVoice('Narrator · Cloned (bbbb)', voices)).toBe('bbbb2222');
    expect(matchVoice(' alice ', voices)).toBe('cccc3333');
    expect(matchVoice('cccc3333', voices)).toBe('cccc3333');
    expect(matchVoice('Bob', voices)).toBeNull();
  });

  it('reads three pages at most, owned voices first', async () => {
    const many = Array.from({ length: 350 }, (_, i) => ({ voice_id: `v${i}`, name: `Voice ${i}`, category: 'premade' }));
    many[250] = { voice_id: 'mine', name: ' Mine ', category: 'generated' };
    await bed.fakes.setState({ elevenlabs: { voices: many } });
    const list = await elevenLabsVoices(KEY);
    expect(list).toHaveLength(300);
    expect(list[0]).toEqual({ name: 'Mine', owned: true, voice_id: 'mine', category: 'generated' });
    const pages = (await bed.fakes.requests()).map((r) => r.query);
    expect(pages).toEqual([
      { page_size: '100', include_total_count: 'false' },
      { page_size: '100', include_total_count: 'false', next_page_token: '100' },
      { page_size: '100', include_total_count: 'false', next_page_token: '200' },
    ]);
    expect(elevenLabsFields('elevenlabs/text-to-speech', list)[1]).toMatchObject({ kind: 'enum', default: 'Mine · Designed' });
  });

  it('falls back to a text voice field without voices', () => {
    expect(elevenLabsFields('elevenlabs/voice-changer', [])[1]).toMatchObject({ kind: 'text', default: 'JBFqnCBsd6RMkjVDRZzb' });
    expect(elevenLabsFields('elevenlabs/unknown')).toEqual([]);
  });
});

describe('planName and errors', () => {
  it.each([
    ['creator_2024', 'Creator'],
    ['growing_business', 'Business'],
    ['', 'ElevenLabs'],
    ['grant_tier_1', 'Grant'],
    ['new_fancy_tier', 'New fancy tier'],
  ])('%s reads as %s', (tier, plan) => expect(planName(tier)).toBe(plan));

  it.each([
    [401, { detail: { status: 'quota_exceeded' } }, 'Out of ElevenLabs credits.'],
    [401, { detail: { code: 'missing_permissions', status: 'x' } }, 'Your ElevenLabs key is not allowed to use music.'],
    [401, { detail: { status: 'invalid_api_key' } }, 'ElevenLabs rejected the API key.'],
    [403, { detail: { code: 'feature_unavailable' } }, 'Your ElevenLabs plan does not include music.'],
    [403, {}, 'Your ElevenLabs key is not allowed to use music.'],
    [403, { detail: { message: 'No way' } }, 'ElevenLabs refused music: No way'],
    [404, { detail: { status: 'voice_not_found' } }, 'ElevenLabs could not find that voice.'],
    [429, {}, 'ElevenLabs is busy'],
    [
      422,
      {
        detail: [
          { loc: ['body', 'text'], msg: 'field required' },
          { loc: ['body'], msg: 'bad' },
        ],
      },
      'ElevenLabs could not run music: text: field required; bad',
    ],
    [400, { detail: { param: 'prompt', message: 'too long' } }, 'ElevenLabs could not run music: prompt: too long'],
    [503, {}, 'ElevenLabs had a problem (503). Try again shortly.'],
    [409, { detail: { message: 'busy' } }, 'ElevenLabs music failed (409): busy'],
    [409, 'x'.repeat(400), 'ElevenLabs answered unexpectedly (409 Conflict). Try again in a moment.'],
    [409, { detail: { message: `Busy. ${'x'.repeat(400)}` } }, 'ElevenLabs music failed (409): Busy.'],
  ])('%i %j', (status, body, sentence) => {
    expect(elevenLabsError(status, body, 'music').startsWith(sentence)).toBe(true);
  });
});

describe('transcripts', () => {
  it('joins channels with a blank line and groups words by speaker', () => {
    expect(elevenLabsTranscript({ transcripts: [{ text: ' One ' }, { text: '' }, { text: 'Two' }] }, false)).toBe('One\n\nTwo');
    const words = [{ text: 'Hi', speaker_id: 's2' }, { text: ' there', speaker_id: 's2' }, { text: ' ' }, { text: 'Yes', speaker_id: 's1' }];
    expect(elevenLabsTranscript({ text: 'Hi there Yes', words }, true)).toBe('Speaker 1: Hi there\nSpeaker 2: Yes');
    expect(elevenLabsTranscript({ text: 'Hi there Yes', words }, false)).toBe('Hi there Yes');
  });
});

describe('runElevenLabs', () => {
  it('speaks with a voice id without reading the library, and matches a typed name through it', async () => {
    const result = await runElevenLabs(KEY, 'elevenlabs/text-to-speech', { text: 'Hello', voice: 'ownedVoiceNarrator1' }, nothing);
    expect(result.outputs[0]).toMatchObject({ kind: 'audio', content_type: 'audio/mpeg', field: 'audio' });
    expect((await bed.fakes.requests()).map((r) => r.path)).toEqual(['/v1/text-to-speech/ownedVoiceNarrator1?output_format=mp3_44100_128']);
    await bed.fakes.clearRequests();
    await runElevenLabs(KEY, 'elevenlabs/text-to-speech', { text: 'Hello', voice: 'alice' }, nothing);
    const [list, speech] = await bed.fakes.requests();
    expect(list!.pathname).toBe('/v2/voices');
    expect(speech).toMatchObject({ pathname: '/v1/text-to-speech/premadeVoiceAlice01', headers: { 'xi-api-key': KEY } });
    await expect(runElevenLabs(KEY, 'elevenlabs/text-to-speech', { text: 'Hi', voice: 'Nobody here' }, nothing)).rejects.toThrow(
      'ElevenLabs has no voice called "Nobody here" in your library. Pick one in Adjust.',
    );
  });

  it('transcribes with speakers and fails on an unknown tool', async () => {
    const result = await runElevenLabs(KEY, 'elevenlabs/speech-to-text', { file: WAV, diarize: true, num_speakers: 40 }, nothing);
    expect(result.text).toBe('Speaker 1: Hello there\nSpeaker 2: friend.');
    expect((await bed.fakes.requests())[0]!.body).toMatch(/name="num_speakers"\r\n\r\n32\r\n/);
    await expect(runElevenLabs(KEY, 'elevenlabs/nope', {}, nothing)).rejects.toThrow('unknown ElevenLabs tool elevenlabs/nope');
  });

  it('dubs through the project, absorbing four failed polls in a row', async () => {
    const testClock = bed.testClock();
    const statuses: string[] = [];
    await bed.fakes.queue({ path: '/v1/dubbing/project/dub1/language/es', status: 503, body: {}, times: 4 });
    const result = await runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'Spanish' }, (s) => statuses.push(s));
    expect(result.raw).toEqual({ project_id: 'dub1', language_id: 'es', target_language: 'es' });
    expect(result.outputs[0]).toMatchObject({ kind: 'audio', content_type: 'audio/flac', field: 'lossless_audio' });
    expect(new Uint8Array(await (await readReference(result.outputs[0]!.url)).slice(0, 4).arrayBuffer())).toEqual(new Uint8Array(Buffer.from('fLaC')));
    expect(statuses).toEqual(['running', 'preparing the dub', 'dubbing', 'downloading the dub']);
    expect(testClock.waits.every((ms) => ms === 5000)).toBe(true);
  });

  it('fails the dub on the fifth failed poll in a row, and reads a failed project', async () => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1/dubbing/project/dub1/language/fr', status: 503, body: {}, times: 5 });
    await expect(runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'fr' }, nothing)).rejects.toThrow(
      'ElevenLabs had a problem (503). Try again shortly.',
    );
    await expect(runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'Klingon' }, nothing)).rejects.toThrow(
      'Choose the language to dub into in Adjust.',
    );
  });

  const failure = (code: string, message: string) => ({ code, message, retryable: false });
  it.each([
    [{ status: 'failed', error: failure('no_speech', 'No speech was found. Try another clip.') }, null, 'No speech was found.'],
    [
      { status: 'failed', error: failure('project_failed', 'The parent project failed.') },
      { status: 'failed', error: failure('source_too_short', 'The source audio is too short.') },
      'The source audio is too short.',
    ],
    [{ status: 'failed', error: null }, { status: 'failed', error: failure('no_speech', 'No speech was found.') }, 'No speech was found.'],
    [{ status: 'failed' }, { status: 'failed' }, 'the source could not be prepared'],
    [
      { status: 'failed', error: failure('project_failed', 'The parent project failed.') },
      { status: 'failed', error: null },
      'the source could not be prepared',
    ],
    [{ status: 'failed', error: 'a bare string' }, { status: 'failed', error: { error: 'old nesting' } }, 'the source could not be prepared'],
  ])('a failed dub %j, its project %j, reads %j', async (poll, project, text) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1/dubbing/project/dub1/language/de', body: poll });
    if (project) await bed.fakes.queue({ path: '/v1/dubbing/project/dub1', body: project });
    await expect(runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'German' }, nothing)).rejects.toThrow(
      `ElevenLabs could not dub this: ${text}`,
    );
  });

  it('reads why the source failed from the project when the language says only that its project failed', async () => {
    bed.testClock();
    await bed.fakes.setState({ elevenlabs: { dubSourceFailure: 'The video has no audio track.' } });
    await expect(runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'es' }, nothing)).rejects.toThrow(
      'ElevenLabs could not dub this: The video has no audio track.',
    );
    expect((await bed.fakes.requests()).map((request) => request.pathname).slice(-2)).toEqual([
      '/v1/dubbing/project/dub1/language/es',
      '/v1/dubbing/project/dub1',
    ]);
  });

  it('gives up on a dub after an hour', async () => {
    const testClock = bed.testClock({ hold: true });
    await bed.fakes.setState({ elevenlabs: { dubPollsBeforeDone: 1000 } });
    const outcome = expect(runElevenLabs(KEY, 'elevenlabs/dubbing', { video: MP4, target_language: 'it' }, nothing)).rejects.toThrow(
      'ElevenLabs dubbing timed out after an hour. The project stays in your ElevenLabs account.',
    );
    (await testClock.nextWait()).run();
    const second = await testClock.nextWait();
    testClock.advance(3_600_000);
    second.run();
    await outcome;
    expect((await bed.fakes.requests()).filter((r) => r.pathname.includes('/language/'))).toHaveLength(1);
  });
});

describe('readElevenLabsAccount', () => {
  it('reads the plan and credits, and none for a key without the permission', async () => {
    expect(await readElevenLabsAccount(KEY)).toEqual({
      plan: 'Creator',
      credits_used: 1200,
      credits_limit: 100000,
      resets_at: '2027-01-01T00:00:00+00:00',
    });
    await bed.fakes.queue({ path: '/v1/user/subscription', status: 401, body: { detail: { status: 'missing_permissions' } } });
    expect(await readElevenLabsAccount(KEY)).toBeNull();
    await expect(readElevenLabsAccount('refused-key')).rejects.toThrow('ElevenLabs rejected the API key.');
  });

  it.each([
    [1_798_761_600, '2027-01-01T00:00:00+00:00'],
    [0, '1970-01-01T00:00:00+00:00'],
    [253_402_300_799, '9999-12-31T23:59:59+00:00'],
    [253_402_300_800, null],
    [8_640_000_000_000, null],
    [-62_198_755_200, null],
    [8_640_000_000_001, null],
    [1.5, null],
    ['1798761600', null],
  ])('a reset at %j reads %j', (unix, text) => {
    expect(accountFromSubscription({ tier: 'pro', next_character_count_reset_unix: unix }).resets_at).toBe(text);
  });

  it('a request given up on is aborted with the reason the caller gave', async () => {
    // Held far longer than the wait below may take on a busy machine: the abort must come first.
    await bed.fakes.queue({ path: '/v1/user/subscription', delayMs: 120_000, body: {} });
    const giveUp = new AbortController();
    const reading = readElevenLabsAccount(KEY, giveUp.signal);
    await vi.waitFor(async () => expect(await bed.fakes.requests()).toHaveLength(1), { timeout: 30_000 });
    giveUp.abort(new Error('ElevenLabs did not answer in time'));
    await expect(reading).rejects.toThrow('ElevenLabs did not answer in time');
  });
});
