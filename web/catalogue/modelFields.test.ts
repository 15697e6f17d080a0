import { describe, expect, it, vi } from 'vitest';
import { CREDITS_PSEUDO_KEY, falFieldTries, modelFieldsAndVersion, readFieldsAndVersion, type ModelFieldSources } from './modelFields';
import { emptyInputField, emptyModelCard, type ModelCard } from '../core/modelCards';

const falDocument = {
  components: { schemas: { Input: { properties: { prompt: { type: 'string' }, image_url: { type: 'string' } }, required: ['prompt'] } } },
};

function cardOf(provider: string, model_id: string): ModelCard {
  return { ...emptyModelCard(), provider, model_id };
}

/** Sources over an in-memory cache table; every request is recorded. */
function sourcesWith(overrides: Partial<ModelFieldSources> = {}) {
  const rows = new Map<string, string>();
  const requests: string[] = [];
  const sources: ModelFieldSources = {
    async cachedFetch(key, _age, request, accept = () => true) {
      const row = rows.get(key);
      if (row !== undefined && accept(JSON.parse(row))) return JSON.parse(row);
      const result = await request();
      if (accept(result)) rows.set(key, JSON.stringify(result ?? null));
      return result;
    },
    async cachePut(key, value) {
      rows.set(key, value);
    },
    providerKey: async (provider) => (provider === 'fal' ? 'user-key' : provider === 'replicate' ? 'r8-key' : null),
    async falModelSchema(key, id) {
      requests.push(`schema ${key ?? 'none'} ${id}`);
      return falDocument;
    },
    async falSchemaPage(id) {
      requests.push(`page ${id}`);
      return falDocument;
    },
    async replicateModel(key, id) {
      requests.push(`replicate ${key} ${id}`);
      return ['v1', { components: { schemas: { Input: { properties: { seed: { type: 'integer' } } } } } }];
    },
    elevenLabsVoices: async () => [{ voice_id: 'v' }],
    elevenLabsFields: (id, voices) => [{ ...emptyInputField('voice', `${id} ${voices.length}`, 'enum') }],
    adapterRegistry: (provider) => (provider === 'openai' ? { fields: async (id, key) => [emptyInputField(`${id}:${key}`, 'x', 'text')] } : undefined),
    ...overrides,
  };
  return { sources, rows, requests };
}

describe('readFieldsAndVersion', () => {
  it('reads a fal model once and then from the cache', async () => {
    const { sources, rows, requests } = sourcesWith();
    const card = cardOf('fal', 'fal-ai/flux');
    const [fields, version] = await readFieldsAndVersion(sources, card);
    expect(fields.map((f) => [f.name, f.kind, f.required])).toEqual([
      ['prompt', 'longtext', true],
      ['image_url', 'media', false],
    ]);
    expect(version).toBeNull();
    await readFieldsAndVersion(sources, card);
    expect(requests).toEqual(['schema user-key fal-ai/flux']);
    expect(rows.has('fal:fields-miss:fal-ai/flux')).toBe(false);
  });

  it('tries without the key and the public page, keeping the reasons', async () => {
    const { sources, rows, requests } = sourcesWith({
      async falModelSchema(key, id) {
        requests.push(`schema ${key ?? 'none'} ${id}`);
        if (key) throw new Error('fal schema lookup failed (401 Unauthorized)');
        return { models: [] };
      },
    });
    const [fields] = await readFieldsAndVersion(sources, cardOf('fal', 'a/b'), 'k');
    expect(fields).toHaveLength(2);
    expect(requests).toEqual(['schema k a/b', 'schema none a/b', 'page a/b']);
    expect(JSON.parse(rows.get('fal:fields-miss:a/b')!)).toEqual([
      'with the key: fal schema lookup failed (401 Unauthorized)',
      'without the key: keys models; schemas none',
      'public page: ok',
    ]);
  });

  it('never caches an empty fal answer and asks again next time', async () => {
    const { sources, rows, requests } = sourcesWith({
      falModelSchema: async () => null,
      async falSchemaPage() {
        requests.push('page');
        throw new Error('fal schema page failed (404 Not Found)');
      },
    });
    expect(await readFieldsAndVersion(sources, cardOf('fal', 'x/y'), CREDITS_PSEUDO_KEY)).toEqual([[], null]);
    expect(rows.has('fal:fields:x/y')).toBe(false);
    expect(JSON.parse(rows.get('fal:fields-miss:x/y')!)).toEqual([
      'with the key: no schema in the answer',
      'without the key: no schema in the answer',
      'public page: fal schema page failed (404 Not Found)',
    ]);
    await readFieldsAndVersion(sources, cardOf('fal', 'x/y'), CREDITS_PSEUDO_KEY);
    expect(requests).toEqual(['page', 'page']);
  });

  it('sends the credits pseudo-key as no key', async () => {
    const { sources, requests } = sourcesWith({ providerKey: async () => CREDITS_PSEUDO_KEY });
    await readFieldsAndVersion(sources, cardOf('fal', 'c/d'));
    expect(requests).toEqual(['schema none c/d']);
  });

  it('ignores a failed write of the reasons', async () => {
    const { sources } = sourcesWith({
      falModelSchema: async () => 'text',
      falSchemaPage: async () => [],
      cachePut: async () => {
        throw new Error('database error: locked');
      },
    });
    expect(await falFieldTries(sources, 'k', 'e/f')).toEqual([]);
  });

  it('reads Replicate fields with the version and caches the pair', async () => {
    const { sources, rows, requests } = sourcesWith();
    const card = cardOf('replicate', 'owner/model');
    const [fields, version] = await readFieldsAndVersion(sources, card);
    expect(fields.map((f) => f.name)).toEqual(['seed']);
    expect(version).toBe('v1');
    expect(await readFieldsAndVersion(sources, card)).toEqual([fields, 'v1']);
    expect(requests).toEqual(['replicate r8-key owner/model']);
    expect(JSON.parse(rows.get('rep:fields:owner/model')!)[1]).toBe('v1');
  });

  it('passes a Replicate failure on', async () => {
    const { sources } = sourcesWith({
      replicateModel: async () => {
        throw new Error('replicate model lookup failed (500 Internal Server Error)');
      },
    });
    await expect(readFieldsAndVersion(sources, cardOf('replicate', 'o/m'))).rejects.toThrow('replicate model lookup failed (500 Internal Server Error)');
  });

  it('reads ElevenLabs, adapter and on-device fields', async () => {
    const { sources } = sourcesWith({ providerKey: async () => 'key' });
    expect((await readFieldsAndVersion(sources, cardOf('elevenlabs', 'elevenlabs/tts')))[0][0]?.label).toBe('elevenlabs/tts 1');
    expect((await readFieldsAndVersion(sources, cardOf('openai', 'openai/image')))[0][0]?.name).toBe('openai/image:key');
    const [local, none] = await modelFieldsAndVersion(cardOf('local', 'local/convert'));
    expect(none).toBeNull();
    expect(local.map((f) => f.name)).toEqual(['source', 'format', 'width', 'fps']);
  });

  it('fails clearly without a key or for an unknown provider', async () => {
    const { sources } = sourcesWith({ providerKey: async () => null });
    await expect(readFieldsAndVersion(sources, cardOf('fal', 'a'))).rejects.toThrow("Connect your fal key to read this model's inputs.");
    await expect(readFieldsAndVersion(sources, cardOf('acme', 'a'))).rejects.toThrow('unknown provider acme');
    const falModelSchema = vi.fn();
    await expect(readFieldsAndVersion({ ...sources, falModelSchema }, cardOf('fal', 'a'))).rejects.toThrow();
    expect(falModelSchema).not.toHaveBeenCalled();
  });
});
