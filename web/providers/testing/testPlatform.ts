// A platform adapter for unit tests: provider keys in memory behind the real key commands'
// client, and an HTTP member of the test's choice (usually the fake providers').
import { fakeChannel } from '../../bridge/fakeChannel';
import { HostError } from '../../bridge/hostFailures';
import { steadyClock, type PlatformClock } from '../../bridge/clock';
import { createPlatformAdapter, type HttpMethods, type PlatformAdapter } from '../../bridge/platformAdapter';

export interface TestKeys {
  /** Stored keys by provider id. */
  stored: Map<string, string>;
  /** Provider ids the native side knows; others are refused as the host refuses them. */
  known: Set<string>;
}

export const KNOWN_PROVIDERS = [
  'fal',
  'replicate',
  'runware',
  'wavespeed',
  'elevenlabs',
  'openai',
  'google',
  'minimax',
  'xai',
  'cartesia',
  'deepgram',
  'assemblyai',
];

export function createTestPlatform(http: HttpMethods, keys: Partial<TestKeys> = {}) {
  const state: TestKeys = { stored: keys.stored ?? new Map(), known: keys.known ?? new Set(KNOWN_PROVIDERS) };
  const check = (provider: unknown) => {
    if (!state.known.has(String(provider))) throw new HostError('Unknown provider.', 'unknown_provider');
    return String(provider);
  };
  const channel = fakeChannel({
    get_provider_key: ({ args }) => state.stored.get(check(args?.provider)) ?? null,
    set_provider_key: ({ args }) => void state.stored.set(check(args?.provider), String(args?.key)),
    delete_provider_key: ({ args }) => void state.stored.delete(check(args?.provider)),
    list_provider_keys: () => [...state.stored.keys()],
  });
  // Steady until the test hands in a clock of its own.
  let clock: PlatformClock = steadyClock;
  const testsClock: PlatformClock = {
    now: () => clock.now(),
    schedule: (ms, callback) => clock.schedule(ms, callback),
    cancel: (handle) => clock.cancel(handle),
  };
  const adapter: PlatformAdapter = { ...createPlatformAdapter(channel, testsClock), http };
  const useClock = (next: PlatformClock) => {
    clock = next;
  };
  return { adapter, keys: state, calls: channel.calls, useClock };
}
