import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryCache } from './cache.test';
import { connectCatalogueCache } from './cache';
import { elevenLabsAccount, elevenLabsVoices, keyHash, withElevenLabsAccounts, rememberElevenLabsAccount, searchFal, searchReplicate } from './catalogueFetch';
import { capabilityById } from './capabilities';
import { connectCatalogueSources } from './sources';
import { fakeCatalogueSources } from './testing/fakeSources';
import { emptyModelCard } from '../core/modelCards';

/** Sources over adapters made of these members only; any other request finds nothing. */
function sourcesWith(adapters: Parameters<typeof fakeCatalogueSources>[0]) {
  connectCatalogueSources(fakeCatalogueSources(adapters));
}

afterEach(() => {
  connectCatalogueSources(null);
  connectCatalogueCache(null);
  vi.useRealTimers();
});

const replicateCard = { ...emptyModelCard(), provider: 'replicate', model_id: 'owner/model' };

describe('keyHash', () => {
  it('is the first 12 hex characters of the SHA-256 of the key, and one changed character changes it', async () => {
    expect(await keyHash('abc')).toBe('ba7816bf8f01');
    expect(await keyHash('abd')).not.toBe(await keyHash('abc'));
    expect(await keyHash('clé')).toMatch(/^[0-9a-f]{12}$/);
  });
});

describe('searches', () => {
  it('keys a fal search by category, filter and a count other than 10; a failure answers an empty list', async () => {
    const cache = memoryCache();
    const asked: string[] = [];
    sourcesWith({
      fal: {
        search: async (_key, filter, category, limit) => {
          asked.push(`${category}|${filter}|${limit}`);
          if (filter === 'broken') throw new Error('fal catalogue search failed (500 Internal Server Error)');
          return [{ ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/x' }];
        },
      },
    });
    await searchFal(null, 'text-to-image', '');
    await searchFal(null, 'image-to-image', 'upscale', 18);
    expect(await searchFal(null, '', 'broken')).toEqual([]);
    expect(asked).toEqual(['text-to-image||10', 'image-to-image|upscale|18', '|broken|10']);
    expect([...cache.rows.keys()]).toEqual(['fal:search:text-to-image:', 'fal:search:image-to-image:upscale:18']);
  });

  it('Replicate: the collection first; when empty or failed, a search for the capability text', async () => {
    const cache = memoryCache();
    const asked: string[] = [];
    sourcesWith({
      replicate: {
        collection: async (_key, slug) => (asked.push(`collection ${slug}`), []),
        search: async (_key, query, _category, limit) => (asked.push(`search ${query} ${limit}`), [replicateCard]),
      },
    });
    expect(await searchReplicate('r8', capabilityById('text-to-image')!, '')).toEqual([replicateCard]);
    expect(asked).toEqual(['collection text-to-image', 'search text to image 12']);
    expect(cache.rows.get('rep:collection:text-to-image')?.value).toBe('[]');
    expect(cache.rows.has('rep:search:text to image')).toBe(true);
  });

  it('Replicate for other with an empty query asks nothing', async () => {
    memoryCache();
    sourcesWith({});
    expect(await searchReplicate('r8', capabilityById('other')!, '')).toEqual([]);
  });

  it('a failed search answers the stored row however old, so a seen catalogue works offline', async () => {
    memoryCache(new Map([['rep:search:logo', { value: JSON.stringify([replicateCard]), ageSecs: 3 * 86400 }]]));
    sourcesWith({
      replicate: {
        search: async () => {
          throw new Error('network down');
        },
      },
    });
    expect(await searchReplicate('r8', { ...capabilityById('other')! }, 'logo')).toEqual([replicateCard]);
  });
});

describe('ElevenLabs caches', () => {
  it('keeps voices and account per key hash; a new key reads afresh', async () => {
    const cache = memoryCache();
    let reads = 0;
    sourcesWith({
      elevenlabs: {
        voices: async (key) => (reads++, [{ voice_id: key }]),
        account: async () => ({ plan: 'creator' }),
      },
    });
    await elevenLabsVoices('key-one');
    expect(await elevenLabsVoices('key-one')).toEqual([{ voice_id: 'key-one' }]);
    expect(await elevenLabsVoices('key-two')).toEqual([{ voice_id: 'key-two' }]);
    expect(reads).toBe(2);
    expect(await elevenLabsAccount('key-one')).toEqual({ plan: 'creator' });
    expect(cache.rows.has(`el:account:${await keyHash('key-one')}`)).toBe(true);
    expect(cache.rows.has(`el:voices:${await keyHash('key-two')}`)).toBe(true);
  });

  it('an account that does not answer within 4 s is none; a remembered account answers without a request', async () => {
    memoryCache();
    vi.useFakeTimers();
    let started!: (signal: AbortSignal | undefined) => void;
    const asked = new Promise<AbortSignal | undefined>((resolve) => (started = resolve));
    sourcesWith({ elevenlabs: { account: (_, signal) => (started(signal), new Promise(() => undefined)) } });
    const late = elevenLabsAccount('slow');
    const signal = await asked;
    await vi.advanceTimersByTimeAsync(3999);
    expect(await Promise.race([late.then(() => 'answered'), Promise.resolve('waiting')])).toBe('waiting');
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await late).toBeNull();
    // The request given up on is ended, not left running.
    expect(signal?.aborted).toBe(true);
    await rememberElevenLabsAccount('slow', { plan: 'pro' });
    expect(await elevenLabsAccount('slow')).toEqual({ plan: 'pro' });
  });

  it('the status list fills the connected ElevenLabs entry only', async () => {
    memoryCache();
    sourcesWith({ elevenlabs: { account: async () => ({ plan: 'starter' }) } });
    const list = await withElevenLabsAccounts(
      async () => [
        { id: 'fal', connected: true, account: null },
        { id: 'elevenlabs', connected: true, account: null },
      ],
      async (provider) => (provider === 'elevenlabs' ? 'el-key' : null),
    );
    expect(list.map((entry) => entry.account)).toEqual([null, { plan: 'starter' }]);
  });
});
