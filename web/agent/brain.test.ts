import { afterEach, describe, expect, test } from 'vitest';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import type { IncludedBrain } from '../account/types';
import { brainState, fallbackComplete, think, type FallbackCompletions } from './brain';
import { BrainError } from './calls';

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
    [included({ available: false, reason: null }), false, true, { tier: 'key', provider: 'replicate', label: 'Gemini 2.5 Flash', reason: 'unavailable' }],
    [included({ available: false, reason: 'daily_limit' }), true, true, { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash', reason: 'daily_limit' }],
    [included({ available: false, reason: 'offline' }), false, false, { tier: 'none', provider: null, label: 'No brain', reason: 'offline' }],
    [included({ available: false, reason: null }), false, false, { tier: 'none', provider: null, label: 'No brain', reason: 'unavailable' }],
  ])('%j with fal %s and Replicate %s', (status, fal, replicate, expected) => {
    expect(brainState(status, fal, replicate)).toEqual({ ...expected, remaining: status.remaining, resets_at: status.resets_at });
  });
});

function completions(results: Record<keyof FallbackCompletions, string | Error>, log: string[] = []): FallbackCompletions {
  const make = (name: keyof FallbackCompletions) => async (key: string, model: string) => {
    log.push(`${name}:${key}:${model}`);
    const result = results[name];
    if (result instanceof Error) throw result;
    return result;
  };
  return { falRouter: make('falRouter'), falAnyLlm: make('falAnyLlm'), replicate: make('replicate') };
}

describe('fallbackComplete with stand-in completions', () => {
  test('tries fal\'s router, then any-llm, then Replicate, and answers the first success', async () => {
    const log: string[] = [];
    const stubs = completions({ falRouter: new Error('router down'), falAnyLlm: new Error('any-llm down'), replicate: 'hello' }, log);
    expect(await fallbackComplete('fk', 'rk', 's', 'p', undefined, stubs)).toEqual({ text: 'hello', provider: 'replicate', label: 'Gemini 2.5 Flash' });
    expect(log).toEqual(['falRouter:fk:google/gemini-2.5-flash', 'falAnyLlm:fk:google/gemini-2.5-flash', 'replicate:rk:google/gemini-2.5-flash']);
  });

  test('joins every failure with " · "', async () => {
    const stubs = completions({ falRouter: new Error('a'), falAnyLlm: new Error('b'), replicate: new Error('c') });
    await expect(fallbackComplete('fk', 'rk', 's', 'p', undefined, stubs)).rejects.toThrow('a · b · c');
  });

  test('without a key it asks for one', async () => {
    const stubs = completions({ falRouter: 'x', falAnyLlm: 'x', replicate: 'x' });
    await expect(fallbackComplete(null, null, 's', 'p', undefined, stubs)).rejects.toThrow('Connect fal or Replicate so the agent can think.');
  });

  test('a stop ends the sequence at once with its own failure', async () => {
    const controller = new AbortController();
    const log: string[] = [];
    const stopped = new DOMException('The run was stopped.', 'AbortError');
    const stubs: FallbackCompletions = {
      falRouter: async () => {
        log.push('router');
        controller.abort();
        throw stopped;
      },
      falAnyLlm: async () => (log.push('any-llm'), 'x'),
      replicate: async () => (log.push('replicate'), 'x'),
    };
    await expect(fallbackComplete('fk', 'rk', 's', 'p', controller.signal, stubs)).rejects.toBe(stopped);
    expect(log).toEqual(['router']);
  });
});

describe('think', () => {
  afterEach(() => setTransport(null));

  function channel(answer: (request: CommandRequest) => unknown) {
    const calls: CommandRequest[] = [];
    setTransport(async (request) => {
      calls.push(request);
      return answer(request);
    });
    return calls;
  }

  const noFallback = async () => {
    throw new Error('not expected');
  };

  test('the included agent answers with its label, images passed along', async () => {
    const calls = channel(() => ({ ok: true, text: '{"say":"hi"}', label: 'Talvo agent' }));
    expect(await think('included', 'sys', 'prompt', ['data:image/png;base64,AA'], noFallback)).toEqual({
      text: '{"say":"hi"}',
      tag: { tier: 'included', provider: null, label: 'Talvo agent' },
    });
    expect(calls).toEqual([{ command: 'brain_complete', args: { system: 'sys', prompt: 'prompt', images: ['data:image/png;base64,AA'] } }]);
  });

  test('a refused completion becomes a BrainError with its fields', async () => {
    channel(() => ({ ok: false, code: 'busy', error: 'Try again shortly.', resetsAt: null, retryAfter: 20 }));
    const failure = await think('included', 's', 'p', null, noFallback).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(BrainError);
    expect(failure).toMatchObject({ name: 'BrainError', code: 'busy', message: 'Try again shortly.', retryAfter: 20, resetsAt: null });
  });

  test('a failed command reads as code other with its text', async () => {
    channel(() => Promise.reject('brain_complete exploded'));
    await expect(think('included', 's', 'p', null, noFallback)).rejects.toMatchObject({ code: 'other', message: 'brain_complete exploded' });
  });

  test('the key tier runs the fall-back brain without images', async () => {
    const seen: unknown[] = [];
    const fallback = async (...args: unknown[]) => {
      seen.push(args);
      return { text: 'ok', provider: 'fal' as const, label: 'Gemini 2.5 Flash' };
    };
    expect(await think('key', 's', 'p', ['img'], fallback)).toEqual({ text: 'ok', tag: { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash' } });
    expect(seen).toEqual([['s', 'p', undefined]]);
  });

  test('no tier, no brain', async () => {
    await expect(think('none', 's', 'p', null, noFallback)).rejects.toThrow('No brain is available.');
  });
});
