import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import { createAccountApi } from './accountApi';
import { commandClient } from '../bridge/commandClient';
import type { AccountState } from '../bridge/accountRecords';

const config = { oauth_providers: ['google'], email_enabled: true, terms_url: 't', privacy_url: 'p' };

function state(user: string | null, done = false, interests: string[] = []): AccountState {
  return {
    mode: 'live',
    user: user ? { id: user, email: `${user}@example.com`, name: null, avatar_url: null } : null,
    onboarding: { done, interests },
    config,
  };
}

/** A fake command channel: answers from a table of handlers and records every call. */
function fakeChannel(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: CommandRequest[] = [];
  setTransport(async (request) => {
    calls.push(request);
    const handler = handlers[request.command];
    if (!handler) throw `command ${request.command} not found`;
    return handler(request.args ?? {});
  });
  const count = (command: string) => calls.filter((c) => c.command === command).length;
  return { calls, count };
}

afterEach(() => setTransport(null));

describe('accountState with automatic completion of onboarding', () => {
  test.each([
    ['nobody is signed in', state(null)],
    ['onboarding is done', state('u1', true, ['video'])],
  ])('passes the state through when %s, without reading keys', async (_, answer) => {
    const channel = fakeChannel({ account_state: () => answer, list_provider_keys: () => ['fal'] });
    expect(await createAccountApi().accountState()).toEqual(answer);
    expect(channel.count('list_provider_keys')).toBe(0);
  });

  test('a user without keys stays in onboarding and is not looked at twice', async () => {
    const channel = fakeChannel({ account_state: () => state('u1'), list_provider_keys: () => [] });
    const api = createAccountApi();
    expect((await api.accountState()).onboarding.done).toBe(false);
    expect((await api.accountState()).onboarding.done).toBe(false);
    expect(channel.count('list_provider_keys')).toBe(1);
    expect(channel.count('onboarding_complete')).toBe(0);
  });

  test('a user with a connected key has onboarding completed once with the current interests', async () => {
    const channel = fakeChannel({
      account_state: () => state('u1', false, ['images']),
      list_provider_keys: () => ['fal'],
      onboarding_complete: () => null,
    });
    const api = createAccountApi();
    const first = await api.accountState();
    expect(first.onboarding).toEqual({ done: true, interests: ['images'] });
    expect(channel.calls.find((c) => c.command === 'onboarding_complete')?.args).toEqual({ interests: ['images'] });
    await api.accountState();
    expect(channel.count('onboarding_complete')).toBe(1);
  });

  test('a failed onboarding_complete still answers done', async () => {
    fakeChannel({
      account_state: () => state('u1'),
      list_provider_keys: () => ['openai'],
      onboarding_complete: () => {
        throw 'Please sign in again.';
      },
    });
    expect((await createAccountApi().accountState()).onboarding.done).toBe(true);
  });

  test('a failed key list counts as no keys', async () => {
    const channel = fakeChannel({
      account_state: () => state('u1'),
      list_provider_keys: () => {
        throw 'keychain error: locked';
      },
    });
    expect((await createAccountApi().accountState()).onboarding.done).toBe(false);
    expect(channel.count('onboarding_complete')).toBe(0);
  });

  test('overlapping reads for a new user run the key check once', async () => {
    const channel = fakeChannel({ account_state: () => state('u1'), list_provider_keys: () => ['fal'], onboarding_complete: () => null });
    const api = createAccountApi();
    const [a, b] = await Promise.all([api.accountState(), api.accountState()]);
    expect(channel.count('list_provider_keys')).toBe(1);
    expect([a.onboarding.done, b.onboarding.done].sort()).toEqual([false, true]);
  });

  test('a change of user and back considers the first user again', async () => {
    let user = 'u1';
    const channel = fakeChannel({ account_state: () => state(user), list_provider_keys: () => [] });
    const api = createAccountApi();
    await api.accountState();
    user = 'u2';
    await api.accountState();
    user = 'u1';
    await api.accountState();
    expect(channel.count('list_provider_keys')).toBe(3);
  });

  test('a failing account_state rejects with its text unchanged', async () => {
    fakeChannel({
      account_state: () => {
        throw "Talvo can't reach its servers. Check your connection and try again.";
      },
    });
    await expect(createAccountApi().accountState()).rejects.toBe("Talvo can't reach its servers. Check your connection and try again.");
  });
});

describe('commandClient', () => {
  let channel: ReturnType<typeof fakeChannel>;
  beforeEach(() => {
    channel = fakeChannel({
      auth_send_code: () => null,
      auth_sign_out: () => {
        throw 'keychain error: no daemon';
      },
      credits_call: () => ({ status: 200, body: {} }),
      onboarding_complete: () => null,
      brain_status: () => {
        throw 'http error: timed out';
      },
      brain_complete: () => {
        throw 'Please sign in again.';
      },
    });
  });

  test('sends arguments as given, and an absent credits body as null', async () => {
    await commandClient.sendCode('  Someone@Example.com ');
    await commandClient.completeOnboarding([]);
    await commandClient.credits('status', '?referral=1');
    expect(channel.calls.map((c) => [c.command, c.args])).toEqual([
      ['auth_send_code', { email: '  Someone@Example.com ' }],
      ['onboarding_complete', { interests: [] }],
      ['credits_call', { op: 'status', query: '?referral=1', body: null }],
    ]);
  });

  test('signOut rejects with the command text', async () => {
    await expect(commandClient.signOut()).rejects.toBe('keychain error: no daemon');
  });

  test('brainStatus answers the unavailable record when the command fails', async () => {
    expect(await commandClient.brainStatus()).toEqual({
      available: false,
      label: 'Included agent',
      reason: 'unavailable',
      remaining: null,
      resets_at: null,
    });
  });

  test('brainComplete sends no empty image list and turns a failure into an answer', async () => {
    expect(await commandClient.brainComplete('sys', 'hi', [])).toEqual({
      ok: false,
      code: 'other',
      error: 'Please sign in again.',
      resetsAt: null,
      retryAfter: null,
    });
    expect(channel.calls[0]?.args).toEqual({ system: 'sys', prompt: 'hi', images: null });
  });
});
