// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { getProviderKey, listConnectedProviders, providerDirectory, removeProviderKey } from './directory';
import { createKeyStatus } from './keyStatus';
import { buildRegistry } from './registry';
import { testAdapter } from './testing/testAdapter';
import { KNOWN_PROVIDERS } from './testing/testPlatform';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);
beforeEach(() => bed.fakes.setDefault({ provider: 'openai', path: '/v1/models', body: { data: [] } }));

const keptAccounts: Array<[string, unknown]> = [];
const { storeProviderKey, listProviderStatus } = createKeyStatus(
  buildRegistry([{ id: 'openai', adapter: testAdapter, voiceRank: 900 }]),
  async (key, account) => void keptAccounts.push([key, account]),
);

describe('the directory', () => {
  it('lists twelve providers in display order', () => {
    expect(providerDirectory.map((p) => p.id)).toEqual(KNOWN_PROVIDERS);
  });

  it('orders the connected providers by the directory and drops strangers', async () => {
    bed.test.keys.stored = new Map([
      ['openai', 'a'],
      ['stability', 'b'],
      ['fal', 'c'],
    ]);
    bed.test.keys.known.add('stability');
    expect(await listConnectedProviders()).toEqual(['fal', 'openai']);
  });

  it('answers no key for a provider the native side does not know, without asking for it', async () => {
    expect(await getProviderKey('stability')).toBeNull();
    expect(await getProviderKey('stability')).toBeNull();
    expect(bed.test.calls.filter((c) => c.command === 'get_provider_key')).toHaveLength(1);
  });

  it('removes a key', async () => {
    bed.test.keys.stored.set('fal', 'k');
    await removeProviderKey('fal');
    expect(bed.test.keys.stored.has('fal')).toBe(false);
  });
});

describe('storing a key', () => {
  it.each(['', '   ', '\n\t'])('refuses the empty key %j before any request', async (key) => {
    await expect(storeProviderKey('openai', key)).rejects.toThrow('The key is empty.');
    expect(await bed.fakes.requests()).toEqual([]);
    expect(bed.test.keys.stored.size).toBe(0);
  });

  it('tries the trimmed key with the provider, then stores it', async () => {
    await storeProviderKey('openai', '  sk-good \n');
    const [request] = await bed.fakes.requests();
    expect(request!.headers.authorization).toBe('Bearer sk-good');
    expect(bed.test.keys.stored.get('openai')).toBe('sk-good');
  });

  it('keeps nothing when the provider refuses the key', async () => {
    await expect(storeProviderKey('openai', 'refused-key')).rejects.toThrow('OpenAI did not accept that key.');
    expect(bed.test.keys.stored.size).toBe(0);
  });

  it('reads an ElevenLabs key account before storing the key, and hands the account on to be kept', async () => {
    keptAccounts.length = 0;
    await storeProviderKey('elevenlabs', ' el-good ');
    expect(bed.test.keys.stored.get('elevenlabs')).toBe('el-good');
    expect(keptAccounts).toEqual([['el-good', expect.objectContaining({ plan: 'Creator', credits_used: 1200 })]]);
    await expect(storeProviderKey('elevenlabs', 'refused-key')).rejects.toThrow('ElevenLabs rejected the API key.');
    expect(keptAccounts).toHaveLength(1);
  });

  it.each(['fal', 'replicate'])('stores a %s key without trying it', async (provider) => {
    await storeProviderKey(provider, ' refused-key ');
    expect(bed.test.keys.stored.get(provider)).toBe('refused-key');
    expect(await bed.fakes.requests()).toEqual([]);
  });
});

describe('the status list', () => {
  it('lists the supported providers in directory order with their connection', async () => {
    bed.test.keys.known.delete('minimax');
    bed.test.keys.stored.set('openai', 'sk');
    const list = await listProviderStatus();
    expect(list.map((s) => s.id)).toEqual(KNOWN_PROVIDERS.filter((id) => id !== 'minimax'));
    expect(list.filter((s) => s.connected).map((s) => s.id)).toEqual(['openai']);
    expect(Object.keys(list[0]!)).toEqual(['id', 'name', 'connected', 'key_hint', 'docs_url', 'description', 'account', 'group']);
  });

  it('fails with the native text when the key list fails', async () => {
    bed.test.adapter = { ...bed.test.adapter, keys: { ...bed.test.adapter.keys, list: () => Promise.reject('Sign in to use your provider keys.') } };
    platform.current = bed.test.adapter;
    await expect(listProviderStatus()).rejects.toBe('Sign in to use your provider keys.');
  });
});
