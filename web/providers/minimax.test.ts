// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { cachedVoices, checkKey, codeMessage, DEFAULT_VOICES, hexBytes, run, speechBody, videoBody, voices } from './minimax';
import { adapterFor } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const KEY = 'mm-test';
const PNG_DATA = 'data:image/png;base64,iVBORw0KGgo=';
const BALANCE = 'Your MiniMax account is out of balance. Top it up at https://platform.minimax.io, then try again.';
const TURNED_DOWN = 'MiniMax turned down your API key. Replace it under Providers.';
const BUSY = "MiniMax is busy: your account's rate limit was reached. Try again in a moment.";

describe('codeMessage', () => {
  it.each([
    [0, 'ok', null],
    [1004, '', TURNED_DOWN],
    [2049, 'x', TURNED_DOWN],
    [1008, '', BALANCE],
    [1026, '', "MiniMax's safety check blocked the video. Reword the prompt or use other images."],
    [1027, '', "MiniMax's safety check blocked the video. Reword the prompt or use other images."],
    [1002, '', BUSY],
    [1039, '', BUSY],
    [2013, 'duration must be 6', 'MiniMax could not run the video: duration must be 6.'],
    [2013, '', 'MiniMax could not run the video: a setting is not allowed.'],
    [1000, '', 'MiniMax video failed (1000).'],
    [1000, 'unknown', 'MiniMax video failed (1000): unknown.'],
  ])('%i %j', (code, message, sentence) => {
    expect(codeMessage(code, message, 'video')).toBe(sentence);
  });
});

describe('judging replies', () => {
  it.each([
    [200, { base_resp: { status_code: 1008, status_msg: 'insufficient balance' } }, BALANCE],
    [401, undefined, TURNED_DOWN],
    [429, undefined, BUSY],
    [502, undefined, 'MiniMax had a problem (502). Try again shortly.'],
    [400, { error: { code: 1026, message: 'x' } }, "MiniMax's safety check blocked the video. Reword the prompt or use other images."],
    [404, { error: 'nothing here' }, 'MiniMax video failed (404): nothing here.'],
  ])('%i %j fails with %j', async (status, body, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v2/video_generation', status, ...(body === undefined ? { raw: '' } : { body }) });
    await expect(run(KEY, 'minimax/h3', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it('rewords a refused key in the key check and passes other failures on', async () => {
    await expect(checkKey(KEY)).resolves.toBeUndefined();
    expect(JSON.parse((await bed.fakes.requests())[0]!.body)).toEqual({ voice_type: 'system' });
    await bed.fakes.queue({ path: '/v1/get_voice', body: { base_resp: { status_code: 1004, status_msg: 'invalid' } } });
    await expect(checkKey(KEY)).rejects.toThrow('MiniMax did not accept that key. Copy it again from https://platform.minimax.io (API Keys).');
    // A bare 401 and an error code of 2049 turn the key down too.
    await bed.fakes.queue({ path: '/v1/get_voice', status: 401, raw: '' });
    await expect(checkKey(KEY)).rejects.toThrow('MiniMax did not accept that key.');
    await bed.fakes.queue({ path: '/v1/get_voice', status: 400, body: { error: { code: 2049, message: 'bad key' } } });
    await expect(checkKey(KEY)).rejects.toThrow('MiniMax did not accept that key.');
    await bed.fakes.queue({ path: '/v1/get_voice', body: { base_resp: { status_code: 1008 } } });
    await expect(checkKey(KEY)).rejects.toThrow(BALANCE.replace('the video', 'the key check'));
  });
});

describe('voices', () => {
  it('lists own voices, then English system voices, then the rest, at most 150', async () => {
    const system = Array.from({ length: 200 }, (_, i) => ({ voice_id: i % 2 ? `English_${i}` : `Other_${i}` }));
    await bed.fakes.setState({
      minimax: { voices: { voice_cloning: [{ voice_id: 'mine' }, { voice_id: '' }], voice_generation: [{ voice_id: 'made' }], system_voice: system } },
    });
    const list = await voices(KEY);
    expect(list).toHaveLength(150);
    expect(list.slice(0, 3)).toEqual(['mine', 'made', 'English_1']);
    expect(list[101]).toBe('English_199');
    expect(list[102]).toBe('Other_0');
    await bed.fakes.setState({ minimax: { voices: {} } });
    expect(await voices(KEY)).toEqual(DEFAULT_VOICES);
  });

  it('shares one request per key for ten minutes, and forgets a failure', async () => {
    const clock = bed.testClock();
    const [a, b] = await Promise.all([cachedVoices('cache-key'), cachedVoices('cache-key')]);
    expect(a).toEqual(['my_clone', 'English_Graceful_Lady', 'Wise_Woman']);
    expect(b).toEqual(a);
    const entry = adapterFor('minimax')!;
    const speech = await entry.fields('minimax/speech', 'cache-key');
    expect(speech.find((f) => f.name === 'voice')).toMatchObject({ enum_values: a, default: 'my_clone' });
    expect(await bed.fakes.requests()).toHaveLength(1);
    clock.advance(600_000);
    await cachedVoices('cache-key');
    expect(await bed.fakes.requests()).toHaveLength(2);

    await bed.fakes.queue({ path: '/v1/get_voice', status: 500, raw: '' });
    expect(await cachedVoices('failing-key')).toEqual(DEFAULT_VOICES);
    expect(await cachedVoices('failing-key')).toEqual(a);
    const sent = await bed.fakes.requests();
    expect(sent).toHaveLength(4);
    expect(sent.every((r) => !r.path.includes('key'))).toBe(true);
    expect(entry.voiceRank).toBe(800);
  });
});

describe('request bodies', () => {
  it.each([
    [{ duration: 3 }, 4],
    [{ duration: 3, model: 'MiniMax-H3-Max' }, 5],
    [{ duration: 20 }, 15],
    [{ duration: '7.5s' }, 8],
    [{}, 6],
  ])('a video with %j lasts %i seconds', (values, seconds) => {
    expect(videoBody({ prompt: 'x', ...values }, {}).duration).toBe(seconds);
  });

  it('checks resolutions per model and picks the ratio', () => {
    expect(() => videoBody({ prompt: 'x', model: 'MiniMax-H3-Max', resolution: '2K' }, {})).toThrow(
      'MiniMax has no resolution for MiniMax-H3-Max "2K". Pick one in Adjust.',
    );
    expect(videoBody({ prompt: 'x', resolution: '2k' }, {})).toEqual({
      model: 'MiniMax-H3',
      content: [{ type: 'text', text: 'x' }],
      resolution: '2K',
      duration: 6,
      ratio: '16:9',
    });
    expect(videoBody({ prompt: 'x', aspect_ratio: '1:1' }, { first: 'mm_file://1', last: 'mm_file://2' })).toMatchObject({
      ratio: 'adaptive',
      content: [
        { type: 'text', text: 'x' },
        { type: 'image_url', image_url: { url: 'mm_file://1' }, role: 'first_frame' },
        { type: 'image_url', image_url: { url: 'mm_file://2' }, role: 'last_frame' },
      ],
    });
    expect(() => videoBody({ image: 'a.png' }, { first: 'mm_file://1' })).toThrow('The prompt is empty.');
  });

  it('builds a speech request with clamped speed and a picked emotion', () => {
    expect(speechBody({ speed: '3', emotion: 'HAPPY', language_boost: 'Spanish' }, 'Hola.', 'v1')).toEqual({
      model: 'speech-2.8-hd',
      text: 'Hola.',
      stream: false,
      output_format: 'hex',
      language_boost: 'Spanish',
      voice_setting: { voice_id: 'v1', speed: 2, emotion: 'happy' },
      audio_setting: { sample_rate: 32000, bitrate: 128000, format: 'mp3', channel: 1 },
    });
    expect(() => speechBody({ emotion: 'bored' }, 'x', 'v')).toThrow('MiniMax has no emotion "bored". Pick one in Adjust.');
  });

  it('reads hex audio', () => {
    expect([...hexBytes(' 00ffA1 ')]).toEqual([0, 255, 161]);
    expect(() => hexBytes('abc')).toThrow('MiniMax returned audio Talvo could not read.');
    expect(() => hexBytes('zz')).toThrow('MiniMax returned audio Talvo could not read.');
  });
});

describe('run', () => {
  it('uploads the start and end stills one after the other, then polls every 10 s', async () => {
    const clock = bed.testClock();
    const statuses: string[] = [];
    const result = await run(KEY, 'minimax/h3-image', { image: PNG_DATA, end_image: PNG_DATA, prompt: 'turn', aspect_ratio: '1:1' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'in progress', 'in progress']);
    expect(clock.waits).toEqual([10_000, 10_000]);
    const requests = await bed.fakes.requests();
    expect(requests.map((r) => r.pathname)).toEqual([
      '/v1/files/upload',
      '/v1/files/upload',
      '/v2/video_generation',
      expect.stringMatching(/^\/v2\/query\/video_generation\//),
      expect.stringMatching(/^\/v2\/query\/video_generation\//),
    ]);
    expect(requests[0]!.body).toContain('filename="image.png"');
    const start = JSON.parse(requests[2]!.body);
    expect(start.ratio).toBe('adaptive');
    expect(start.content.slice(1).map((c: { image_url: { url: string } }) => c.image_url.url)).toEqual(['mm_file://880001', 'mm_file://880002']);
    expect(result.outputs).toEqual([
      { url: expect.stringMatching(/^https:\/\/cdn\.hailuoai\.video\/video\//), kind: 'video', content_type: 'video/mp4', field: 'video' },
    ]);
    expect(result.raw).toEqual({ task_id: expect.any(String), usage: { duration: 6 } });
  });

  it('ignores pictures on the words tool and needs one on the picture tool', async () => {
    bed.testClock();
    await run(KEY, 'minimax/h3', { prompt: 'x', image: PNG_DATA }, () => undefined);
    const [start] = await bed.fakes.requests();
    expect(start!.pathname).toBe('/v2/video_generation');
    expect(JSON.parse(start!.body).ratio).toBe('16:9');
    await expect(run(KEY, 'minimax/h3-image', { prompt: 'x' }, () => undefined)).rejects.toThrow('Add the start image.');
    await expect(run(KEY, 'minimax/h3-image', { image: PNG_DATA }, () => undefined)).rejects.toThrow('The prompt is empty.');
  });

  it.each([
    [{ status: 'failed', error: { code: 1026, message: 'x' } }, "MiniMax's safety check blocked the video. Reword the prompt or use other images."],
    [{ status: 'cancelled' }, 'MiniMax video failed (-1).'],
    [{ status: 'failed', error: { code: 0 } }, 'MiniMax could not make the video.'],
    [{ status: 'succeeded', content: {} }, 'MiniMax finished but returned no video.'],
  ])('a task %j fails with %j', async (task, sentence) => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v2/video_generation', body: { task_id: 42 } });
    await bed.fakes.queue({ path: '/v2/query/video_generation/42', body: { task } });
    await expect(run(KEY, 'minimax/h3', { prompt: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it('fails without a task id or an uploaded file id, and after 20 minutes', async () => {
    const clock = bed.testClock();
    await bed.fakes.queue({ path: '/v2/video_generation', body: { task_id: '' } });
    await expect(run(KEY, 'minimax/h3', { prompt: 'x' }, () => undefined)).rejects.toThrow('MiniMax did not start the video.');
    await bed.fakes.queue({ path: '/v1/files/upload', body: { file: {} } });
    await expect(run(KEY, 'minimax/h3-image', { prompt: 'x', image: PNG_DATA }, () => undefined)).rejects.toThrow('MiniMax did not return the uploaded image.');
    await bed.fakes.setState({ minimax: { pollsBeforeDone: 1000 } });
    const running = run(KEY, 'minimax/h3', { prompt: 'x' }, (s) => s === 'in progress' && clock.advance(400_000));
    await expect(running).rejects.toThrow('MiniMax is still making the video after 20 minutes. Try again later.');
  });
});

describe('speech', () => {
  const mp3 = () => readFileSync(join(import.meta.dirname, '../../fakes/fixtures/tiny.mp3'));

  it('speaks a short script in one request, without part statuses', async () => {
    const statuses: string[] = [];
    const result = await run(KEY, 'minimax/speech', { text: 'Hello there.', voice: 'my_clone' }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running']);
    expect(result.outputs).toEqual([{ url: expect.stringMatching(/^temp:.+[0-9a-f]{16}\.mp3$/), kind: 'audio', content_type: 'audio/mpeg', field: 'audio' }]);
    expect(result.raw).toEqual({ tool: 'minimax/speech', parts: 1 });
    expect(Buffer.from(await (await readReference(result.outputs[0]!.url)).arrayBuffer())).toEqual(mp3());
    const [spoken] = await bed.fakes.requests();
    expect(JSON.parse(spoken!.body)).toMatchObject({ text: 'Hello there.', voice_setting: { voice_id: 'my_clone' } });
  });

  it('speaks a long script in parts of at most 9000 and joins them into one MP3', async () => {
    const sentence = `${'word '.repeat(199)}end. `;
    const script = sentence.repeat(10).trim();
    const statuses: string[] = [];
    const result = await run(KEY, 'minimax/speech', { text: script }, (s) => statuses.push(s));
    expect(statuses).toEqual(['running', 'speaking part 1 of 2', 'speaking part 2 of 2']);
    const sent = (await bed.fakes.requests()).map((r) => JSON.parse(r.body) as { text: string; voice_setting: { voice_id: string } });
    expect(sent.map((b) => b.text.length <= 9000)).toEqual([true, true]);
    expect(sent[0]!.voice_setting.voice_id).toBe('English_expressive_narrator');
    const bytes = Buffer.from(await (await readReference(result.outputs[0]!.url)).arrayBuffer());
    expect(bytes).toEqual(Buffer.concat([mp3(), mp3()]));
    expect(result.raw).toEqual({ tool: 'minimax/speech', parts: 2 });
  });

  it.each([
    [{ data: {} }, 'MiniMax returned no audio.'],
    [{ data: { audio: 'abc' } }, 'MiniMax returned audio Talvo could not read.'],
    [{ data: { audio: '  ' } }, 'MiniMax returned an empty file.'],
    [{ base_resp: { status_code: 1008 } }, 'Your MiniMax account is out of balance.'],
  ])('an answer %j fails with %j', async (answer, sentence) => {
    await bed.fakes.queue({ path: '/v1/t2a_v2', body: answer });
    await expect(run(KEY, 'minimax/speech', { text: 'x' }, () => undefined)).rejects.toThrow(sentence);
  });

  it('needs a script', async () => {
    await expect(run(KEY, 'minimax/speech', { text: ' ' }, () => undefined)).rejects.toThrow('The script is empty.');
  });
});
