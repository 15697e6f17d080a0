// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { IncludedBrain } from '../bridge/accountRecords';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { CREDITS_PSEUDO_KEY } from '../providers/creditsKey';
import { providerTestBed } from '../providers/testing/providerTestBed';
import { brainState, fallbackComplete, think } from './brain';
import { BrainError } from './calls';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);
beforeEach(() => {
  // Replicate's polling waits run at once.
  bed.testClock();
});
afterEach(() => setTransport(null));

const GEMINI_ON_REPLICATE = {
  replicate: {
    models: { 'google/gemini-2.5-flash': { official: true, version: 'v-gemini', inputs: ['prompt', 'system_instruction'], output: 'From Replicate.' } },
  },
};

const included = (over: Partial<IncludedBrain> = {}): IncludedBrain => ({
  available: true,
  label: 'Included agent',
  reason: null,
  remaining: 40,
  resets_at: null,
  ...over,
});

describe('brainState', () => {
  test.each([
    [included(), true, false, { tier: 'included', provider: 'fal', label: 'Included agent', reason: null }],
    [included(), false, false, { tier: 'included', provider: null, label: 'Included agent', reason: null }],
    [included({ available: false }), false, true, { tier: 'key', provider: 'replicate', label: 'Gemini 2.5 Flash', reason: 'unavailable' }],
    [included({ available: false, reason: 'daily_limit' }), true, true, { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash', reason: 'daily_limit' }],
    [included({ available: false, reason: 'offline' }), false, false, { tier: 'none', provider: null, label: 'No brain', reason: 'offline' }],
    [included({ available: false }), false, false, { tier: 'none', provider: null, label: 'No brain', reason: 'unavailable' }],
  ])('%j with fal %s and Replicate %s', (status, fal, replicate, expected) => {
    expect(brainState(status, fal, replicate)).toEqual({ ...expected, remaining: status.remaining, resets_at: status.resets_at });
  });
});

describe('fallbackComplete against the fake fal and Replicate', () => {
  test("the router failing, fal's enterprise router answers", async () => {
    await bed.fakes.queue({ path: '/openrouter/router', status: 500, body: { detail: 'router down' } });
    expect(await fallbackComplete('fal-key', 'rep-key', 'System', 'Prompt')).toEqual({
      text: 'Answer from google/gemini-2.5-flash.',
      provider: 'fal',
      label: 'Gemini 2.5 Flash',
    });
    const sent = (await bed.fakes.requests()).map((r) => [r.host, r.path, JSON.parse(r.body)]);
    expect(sent).toEqual([
      ['fal.run', '/openrouter/router', { model: 'google/gemini-2.5-flash', system_prompt: 'System', prompt: 'Prompt', temperature: 0.2 }],
      ['fal.run', '/openrouter/router/enterprise', { model: 'google/gemini-2.5-flash', system_prompt: 'System', prompt: 'Prompt' }],
    ]);
  });

  test('both fal endpoints failing, Replicate answers', async () => {
    await bed.fakes.setState(GEMINI_ON_REPLICATE);
    await bed.fakes.queue({ path: '/openrouter/router', status: 500, body: { detail: 'down' } });
    await bed.fakes.queue({ path: '/openrouter/router/enterprise', status: 200, body: { error: 'overloaded' } });
    expect(await fallbackComplete('fal-key', 'rep-key', 'System', 'Prompt')).toEqual({
      text: 'From Replicate.',
      provider: 'replicate',
      label: 'Gemini 2.5 Flash',
    });
    const created = (await bed.fakes.requests()).find((r) => r.method === 'POST' && r.host === 'api.replicate.com')!;
    expect(JSON.parse(created.body).input).toEqual({ prompt: 'Prompt', system_instruction: 'System' });
  });

  test('all three failing gives their texts joined with " · "', async () => {
    await bed.fakes.queue({ path: '/openrouter/router', status: 500, body: { detail: 'down' } });
    await bed.fakes.queue({ path: '/openrouter/router/enterprise', status: 200, body: { output: null } });
    await expect(fallbackComplete('fal-key', 'rep-key', 'S', 'P')).rejects.toThrow(
      'openrouter/router failed (500 Internal Server Error): down · openrouter/router/enterprise returned no output · replicate model lookup failed (404 Not Found)',
    );
  });

  test('only a Replicate key: Replicate alone is asked', async () => {
    await bed.fakes.setState(GEMINI_ON_REPLICATE);
    expect(await fallbackComplete(null, 'rep-key', 'S', 'P')).toMatchObject({ text: 'From Replicate.', provider: 'replicate' });
    expect((await bed.fakes.requests()).every((r) => r.host === 'api.replicate.com')).toBe(true);
  });

  test.each([null, CREDITS_PSEUDO_KEY])('fal key %s and no Replicate key asks for a key, without a request', async (falKey) => {
    await expect(fallbackComplete(falKey, null, 'S', 'P')).rejects.toThrow('Connect fal or Replicate so the agent can think.');
    expect(await bed.fakes.requests()).toEqual([]);
  });

  test('a stop ends the sequence at once', async () => {
    await bed.fakes.queue({ path: '/openrouter/router', delayMs: 120_000, body: { output: 'late' } });
    const stop = new AbortController();
    const answer = fallbackComplete('fal-key', 'rep-key', 'S', 'P', stop.signal);
    answer.catch(() => undefined);
    // Stopped once the first request is in, however long it took to get there.
    await vi.waitFor(async () => expect(await bed.fakes.requests()).toHaveLength(1), { timeout: 30_000, interval: 20 });
    stop.abort();
    await expect(answer).rejects.toMatchObject({ name: 'AbortError' });
    expect((await bed.fakes.requests()).map((r) => r.path)).toEqual(['/openrouter/router']);
  });
});

describe('think', () => {
  function channel(answer: (request: CommandRequest) => unknown) {
    const calls: CommandRequest[] = [];
    setTransport(async (request) => {
      calls.push(request);
      return answer(request);
    });
    return calls;
  }

  test('the included agent answers with its label, images passed along', async () => {
    const calls = channel(() => ({ ok: true, text: '{"say":"hi"}', label: 'Talvo agent' }));
    expect(await think('included', 'sys', 'prompt', ['data:image/png;base64,AA'])).toEqual({
      text: '{"say":"hi"}',
      tag: { tier: 'included', provider: null, label: 'Talvo agent' },
    });
    expect(calls).toEqual([{ command: 'brain_complete', args: { system: 'sys', prompt: 'prompt', images: ['data:image/png;base64,AA'] } }]);
  });

  test('a refused completion becomes a BrainError with its fields', async () => {
    channel(() => ({ ok: false, code: 'daily_limit', error: 'Used up.', resetsAt: '2026-01-02T00:00:00Z', retryAfter: null }));
    const failure = await think('included', 's', 'p').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(BrainError);
    expect(failure).toMatchObject({ name: 'BrainError', code: 'daily_limit', message: 'Used up.', resetsAt: '2026-01-02T00:00:00Z', retryAfter: null });
  });

  test('a failed command reads as code other with its text', async () => {
    channel(() => Promise.reject('brain_complete exploded'));
    await expect(think('included', 's', 'p')).rejects.toMatchObject({ code: 'other', message: 'brain_complete exploded' });
  });

  test('the key tier thinks on the stored fal key', async () => {
    bed.keys.set('fal', 'fal-key');
    expect(await think('key', 's', 'p', ['data:image/png;base64,AA'])).toEqual({
      text: 'Answer from google/gemini-2.5-flash.',
      tag: { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash' },
    });
  });

  test('the credits stand-in stored as a fal key is not a key to think with', async () => {
    bed.keys.set('fal', CREDITS_PSEUDO_KEY);
    await expect(think('key', 's', 'p')).rejects.toThrow('Connect fal or Replicate so the agent can think.');
    expect(await bed.fakes.requests()).toEqual([]);
  });

  test('no tier, no brain', async () => {
    await expect(think('none', 's', 'p')).rejects.toThrow('No brain is available.');
  });
});
