// @vitest-environment node
// Replies that are not what a call asked for, queued on the fake providers: a key check passes
// only on the provider's own answer, and error texts stay short and say what happened.
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { type ScriptedReply } from '../../fakes/providerFake';
import { runElevenLabs } from './elevenlabs';
import { runFal } from './fal';
import { createKeyStatus } from './keyStatus';
import { adapterFor, adapterRegistry } from './registry';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const { storeProviderKey } = createKeyStatus(adapterRegistry);
const KEY = 'good-key';

// Each key check: the provider, its name in texts, and the request the check sends.
const KEY_CHECKS: readonly [string, string, Omit<ScriptedReply, 'status'>][] = [
  ['google', 'Google', { path: '/v1beta/models' }],
  ['xai', 'xAI', { path: '/v1/api-key' }],
  ['openai', 'OpenAI', { path: '/v1/models' }],
  ['runware', 'Runware', { path: '/v1', method: 'POST' }],
  ['wavespeed', 'WaveSpeed', { path: '/api/v3/balance' }],
  ['minimax', 'MiniMax', { path: '/v1/get_voice' }],
  ['cartesia', 'Cartesia', { path: '/voices' }],
  ['deepgram', 'Deepgram', { path: '/v1/listen' }],
  ['assemblyai', 'AssemblyAI', { path: '/v2/transcript', method: 'GET' }],
  ['elevenlabs', 'ElevenLabs', { path: '/v1/user/subscription' }],
];

const html = (status: number, page: string): Omit<ScriptedReply, 'path'> => ({ status, headers: { 'content-type': 'text/html' }, raw: page });
const PORTAL = '<!DOCTYPE html><html><head><title>Sign in to the hotel Wi-Fi</title></head><body>Accept the terms</body></html>';
const BAD_KEY_REPLIES: readonly [string, Omit<ScriptedReply, 'path'>, (name: string) => string][] = [
  [
    'a 503 page',
    html(503, '<html><body>Service Unavailable</body></html>'),
    (name) => `${name} could not be reached (503 Service Unavailable). Check your connection, then try again.`,
  ],
  [
    'a 502 in JSON',
    { status: 502, body: { message: 'upstream' } },
    (name) => `${name} could not be reached (502 Bad Gateway). Check your connection, then try again.`,
  ],
  ['a captive portal at 200', html(200, PORTAL), (name) => `${name} could not be reached (200 OK). Check your connection, then try again.`],
  [
    'a truncated answer',
    { status: 200, headers: { 'content-type': 'application/json' }, raw: '{"data": [{"id": "mo' },
    (name) => `${name} answered unexpectedly (200 OK). Try again in a moment.`,
  ],
  ['an empty answer', { status: 200, raw: '' }, (name) => `${name} answered unexpectedly (200 OK). Try again in a moment.`],
  ['a list for an object', { status: 200, body: [1, 2, 3] }, (name) => `${name} answered unexpectedly (200 OK). Try again in a moment.`],
];

describe('key checks', () => {
  const cases = KEY_CHECKS.flatMap(([provider, name, request]) =>
    BAD_KEY_REPLIES.map(([label, reply, text]) => [provider, label, request, reply, text(name)] as const),
  );

  it.each(cases)('%s: %s is refused and the key is not stored', async (provider, _, request, reply, text) => {
    await bed.fakes.queue({ provider, ...request, ...reply });
    await expect(storeProviderKey(provider, KEY)).rejects.toThrow(text);
    expect(bed.test.keys.stored.has(provider)).toBe(false);
    const sent = await bed.fakes.requests();
    expect(sent.filter((r) => r.provider === provider)).toHaveLength(1);
  });

  it.each(KEY_CHECKS.map(([provider]) => provider))("%s: the fake's own answer passes and the key is stored", async (provider) => {
    await storeProviderKey(provider, KEY);
    expect(bed.test.keys.stored.get(provider)).toBe(KEY);
  });
});

describe('run error texts', () => {
  const EIGHT_MIB_PAGE = `<html><body>${'x'.repeat(8 * 1024 * 1024)}</body></html>`;
  const run = (provider: string, tool: string, input: Record<string, unknown>) => adapterFor(provider)!.run(KEY, tool, input, () => undefined);

  it.each([
    [
      'WaveSpeed, an 8 MiB page at 404',
      'wavespeed',
      { path: '/api/v3/bytedance/seedream-v5.0-pro', ...html(404, EIGHT_MIB_PAGE) },
      () => run('wavespeed', 'wavespeed/image', { prompt: 'x' }),
      'WaveSpeed answered unexpectedly (404 Not Found). Try again in a moment.',
    ],
    [
      'Runware, a page at 404',
      'runware',
      { path: '/v1', ...html(404, EIGHT_MIB_PAGE) },
      () => run('runware', 'runware/image', { prompt: 'x' }),
      'Runware answered unexpectedly (404 Not Found). Try again in a moment.',
    ],
    [
      'xAI, a page at 404',
      'xai',
      { path: '/v1/images/generations', ...html(404, EIGHT_MIB_PAGE) },
      () => run('xai', 'xai/image', { prompt: 'x' }),
      'xAI answered unexpectedly (404 Not Found). Try again in a moment.',
    ],
    [
      'xAI, a truncated image answer',
      'xai',
      { path: '/v1/images/generations', raw: '{"data":[{"b64_json":"iVBORw0' },
      () => run('xai', 'xai/image', { prompt: 'x' }),
      'xAI answered unexpectedly (200 OK). Try again in a moment.',
    ],
    [
      'xAI, a page at 200',
      'xai',
      { path: '/v1/images/generations', ...html(200, PORTAL) },
      () => run('xai', 'xai/image', { prompt: 'x' }),
      'xAI answered unexpectedly (200 OK). Try again in a moment.',
    ],
    [
      'Google, a truncated interaction',
      'google',
      { path: '/v1beta/interactions', raw: '{"id":"v1_1","status":"compl' },
      () => run('google', 'google/nano-banana', { prompt: 'x' }),
      'Google answered unexpectedly (200 OK). Try again in a moment.',
    ],
    [
      'Google, a page at 200',
      'google',
      { path: '/v1beta/interactions', ...html(200, PORTAL) },
      () => run('google', 'google/tts', { text: 'Hi.' }),
      'Google answered unexpectedly (200 OK). Try again in a moment.',
    ],
    [
      'fal, null at 500',
      'fal',
      { method: 'POST', path: '/fal-ai/flux/dev', status: 500, raw: 'null' },
      () => runFal(KEY, 'fal-ai/flux/dev', {}, () => undefined),
      'fal answered unexpectedly (500 Internal Server Error). Try again in a moment.',
    ],
    [
      'fal, JSON of another shape at 400',
      'fal',
      { method: 'POST', path: '/fal-ai/flux/dev', status: 400, body: { trace: [1, 2], ok: false } },
      () => runFal(KEY, 'fal-ai/flux/dev', {}, () => undefined),
      'fal answered unexpectedly (400 Bad Request). Try again in a moment.',
    ],
    [
      'fal, a long detail',
      'fal',
      { method: 'POST', path: '/fal-ai/flux/dev', status: 400, body: { detail: `Bad input. ${'y'.repeat(5000)}` } },
      () => runFal(KEY, 'fal-ai/flux/dev', {}, () => undefined),
      'fal refused the job (400 Bad Request): Bad input.',
    ],
    [
      'ElevenLabs, a page at 200 kept as speech',
      'elevenlabs',
      { path: '/v1/text-to-speech/JBFqnCBsd6RMkjVDRZzb', ...html(200, PORTAL) },
      () => runElevenLabs(KEY, 'elevenlabs/text-to-speech', { text: 'Hi.' }, () => undefined),
      'ElevenLabs answered unexpectedly (200 OK): the reply is not audio. Try again in a moment.',
    ],
    [
      'ElevenLabs, JSON typed as MP3',
      'elevenlabs',
      { path: '/v1/sound-generation', headers: { 'content-type': 'audio/mpeg' }, raw: '{"detail":{"status":"busy"}}' },
      () => runElevenLabs(KEY, 'elevenlabs/sound-effects', { text: 'rain' }, () => undefined),
      'ElevenLabs answered unexpectedly (200 OK): the reply is not audio. Try again in a moment.',
    ],
    [
      'OpenAI, a page kept as speech',
      'openai',
      { path: '/v1/audio/speech', ...html(200, PORTAL) },
      () => run('openai', 'openai/text-to-speech', { input: 'Hi.' }),
      'OpenAI answered unexpectedly (200 OK): the reply is not audio. Try again in a moment.',
    ],
    [
      'Deepgram, JSON kept as speech',
      'deepgram',
      { path: '/v1/speak', body: { err_msg: 'x' } },
      () => run('deepgram', 'deepgram/aura', { text: 'Hi.' }),
      'Deepgram answered unexpectedly (200 OK): the reply is not audio. Try again in a moment.',
    ],
  ])('%s', async (_, provider, reply, start, text) => {
    bed.testClock();
    await bed.fakes.queue({ provider, ...reply });
    const failure = await start().then(
      () => null,
      (error: Error) => error.message,
    );
    expect(failure).toBe(text);
  });
});
