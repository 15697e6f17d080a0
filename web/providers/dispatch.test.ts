// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { createRunDispatch } from './dispatch';
import { elevenLabsAdapter } from './elevenlabs';
import { adapterFor as pageAdapterFor, adapterIds as pageAdapterIds, buildRegistry } from './registry';
import { testAdapter } from './testing/testAdapter';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const registry = buildRegistry([{ id: 'openai', adapter: testAdapter, voiceRank: 900 }]);

describe('the registry', () => {
  it('answers its own ids only', async () => {
    expect(registry.adapterFor('constructor')).toBeUndefined();
    expect(registry.adapterFor('toString')).toBeUndefined();
    expect(registry.adapterFor('fal')).toBeUndefined();
    expect(pageAdapterFor('constructor')).toBeUndefined();
    // Every provider, in the order the model search asks them.
    expect(pageAdapterIds).toEqual([
      'fal',
      'replicate',
      'elevenlabs',
      'openai',
      'assemblyai',
      'deepgram',
      'google',
      'cartesia',
      'minimax',
      'xai',
      'runware',
      'wavespeed',
    ]);
    const entry = registry.adapterFor('openai')!;
    expect(entry.voiceRank).toBe(900);
    expect(registry.adapterIds).toEqual(['openai']);
    expect(await entry.fields('openai/test-image', null)).toHaveLength(1);
    expect(await entry.fields('openai/other', null)).toEqual([]);
  });

  it('makes one card per tool of the capability', () => {
    expect(testAdapter.cardsFor('text-to-image')).toEqual([
      expect.objectContaining({
        provider: 'openai',
        model_id: 'openai/test-image',
        display_name: 'Test image',
        category: 'text-to-image',
        tags: ['image'],
        price_label: '$0.01 / image',
        unit_price: 0.01,
        unit: 'image',
        score: 0,
        run_count: null,
      }),
    ]);
    expect(testAdapter.cardsFor('music')).toEqual([]);
  });
});

describe('the run dispatch', () => {
  const uploads: string[] = [];
  const replicate = {
    ...testAdapter,
    upload: async (path: string) => {
      uploads.push(path);
      return 'https://replicate.delivery/up/1';
    },
    run: async () => ({ outputs: [], text: 'ok', raw: null, duration_ms: 1, model_version: 'v1' }),
  };
  const dispatch = createRunDispatch({
    registry: buildRegistry([
      { id: 'openai', adapter: testAdapter, voiceRank: 900 },
      { id: 'replicate', adapter: replicate, voiceRank: 0 },
      { id: 'elevenlabs', adapter: elevenLabsAdapter, voiceRank: 0 },
    ]),
    uploadOther: async (_key, bytes, name) => `uploaded ${name} (${bytes.size})`,
  });

  it.each([
    ['fal', 'Connect your fal key, or add Talvo credits, to run this model.'],
    ['openai', 'Connect your openai key to run this model.'],
    ['replicate', 'Connect your replicate key to run this model.'],
    ['stability', 'Connect your stability key to run this model.'],
  ])('a %s run without a key fails before anything is sent', async (provider, message) => {
    await expect(dispatch.requireRunKey(provider)).rejects.toThrow(message);
    expect(await bed.fakes.requests()).toEqual([]);
  });

  it('a provider without a module has no key even when one is stored', async () => {
    bed.keys.set('deepgram', 'dg-key');
    await expect(dispatch.requireRunKey('deepgram')).rejects.toThrow('Connect your deepgram key to run this model.');
    bed.keys.set('openai', 'sk-1');
    expect(await dispatch.requireRunKey('openai')).toBe('sk-1');
  });

  it('uploads: a registry adapter and ElevenLabs only check the file; modules send it', async () => {
    await expect(dispatch.uploadRunInput('openai', 'k', '/gone/a.png')).rejects.toThrow('/gone/a.png is missing');
    await expect(dispatch.uploadRunInput('elevenlabs', 'k', '/gone/b.wav')).rejects.toThrow('/gone/b.wav is missing');
    expect(await dispatch.uploadRunInput('openai', 'k', 'data:image/png;base64,AA==')).toBe('data:image/png;base64,AA==');
    expect(await dispatch.uploadRunInput('replicate', 'k', '/any/c.png')).toBe('https://replicate.delivery/up/1');
    expect(uploads).toEqual(['/any/c.png']);
    expect(await dispatch.uploadRunInput('other', 'k', 'https://v3.fal.media/files/x/clip.wav?s=1')).toBe('uploaded clip.wav (1644)');
  });

  it('runs on the module, the registry adapter, or fails naming the provider', async () => {
    const statuses: string[] = [];
    const result = await dispatch.runOnProvider('openai', 'sk-1', 'openai/test-image', { prompt: 'a cat' }, (s) => statuses.push(s));
    expect([result.text, statuses]).toEqual(['a cat', ['running']]);
    await expect(dispatch.runOnProvider('openai', 'k', 'openai/nope', {}, () => {})).rejects.toThrow('unknown OpenAI tool openai/nope');
    expect((await dispatch.runOnProvider('replicate', 'k', 'a/b', {}, () => {})).model_version).toBe('v1');
    await expect(dispatch.runOnProvider('stability', 'k', 'm', {}, () => {})).rejects.toThrow('unknown provider stability');
  });
});
