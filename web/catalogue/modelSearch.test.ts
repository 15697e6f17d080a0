import { afterEach, describe, expect, it } from 'vitest';
import { memoryCache } from './cache.test';
import { connectCatalogueCache } from './cache';
import { capabilityById } from './capabilities';
import { CREDITS_PSEUDO_KEY } from './modelFields';
import { affordableFirst, cheapestFirst, falKeyProblems, FAL_KEY_REFUSED, findModels, lookupPrices, priceText, rankCandidates } from './modelSearch';
import { connectCatalogueSources, type Price } from './sources';
import { fakeCatalogueSources, withAdapterMembers } from './testing/fakeSources';
import { adapterIds } from '../providers/registry';
import { emptyModelCard, type ModelCard } from '../core/modelCards';

function card(provider: string, model_id: string, extra: Partial<ModelCard> = {}): ModelCard {
  return { ...emptyModelCard(), provider, model_id, display_name: model_id, ...extra };
}

const ids = (cards: ModelCard[]) => cards.map((c) => c.model_id);

/** Provider sources whose requests are recorded; keys and answers set per test. */
function fakeSources(options: {
  keys?: Record<string, string>;
  falKey?: string | null;
  falCards?: (category: string, filter: string) => ModelCard[];
  prices?: Record<string, Price>;
  replicate?: ModelCard[];
  refused?: string[];
  credits?: { balance: number; daily_left: number; run_max: number } | null;
}) {
  const requests: string[] = [];
  const keys = options.keys ?? {};
  const sources = fakeCatalogueSources(
    {
      fal: {
        runKey: async () => options.falKey ?? null,
        async search(key, filter, category, limit) {
          requests.push(`fal search ${key ?? 'none'} [${category}] [${filter}] ${limit}`);
          return (options.falCards ?? (() => []))(category, filter);
        },
        async prices(key, asked) {
          requests.push(`fal prices ${key} ${asked.join(',')}`);
          const answer = new Map<string, Price>();
          for (const id of asked) if (options.prices?.[id]) answer.set(id, options.prices[id]!);
          return answer;
        },
        keyRefused: (key) => (options.refused ?? []).includes(key),
      },
      replicate: {
        async collection(_key, slug) {
          requests.push(`replicate collection ${slug}`);
          return options.replicate ?? [];
        },
        async search(_key, query, _category, limit) {
          requests.push(`replicate search ${query} ${limit}`);
          return options.replicate ?? [];
        },
      },
      elevenlabs: {
        cardsFor: (capability) => (capability === 'text-to-speech' ? [card('elevenlabs', 'elevenlabs/tts'), card('elevenlabs', 'elevenlabs/dialogue')] : []),
        tool: (id) =>
          id === 'elevenlabs/tts'
            ? { capability: 'text-to-speech', output: 'audio' }
            : id === 'elevenlabs/dialogue'
              ? { capability: 'dialogue', output: 'text' }
              : null,
      },
      openai: {
        cardsFor: (capability) => (capability === 'text-to-speech' ? [card('openai', 'openai/tts')] : []),
        tool: (id) => (id === 'openai/tts' ? { capability: 'text-to-speech', output: 'audio' } : null),
        voiceRank: 900,
      },
      xai: { tool: (id) => (id === 'xai/image' ? { capability: 'text-to-image', output: 'image' } : null) },
    },
    {
      providerKey: async (provider) => keys[provider] ?? null,
      // The registry's order, with the providers above standing in for theirs.
      adapterIds,
      creditsStatus: async () => options.credits ?? null,
    },
  );
  connectCatalogueSources(sources);
  return { requests };
}

afterEach(() => {
  connectCatalogueSources(null);
  connectCatalogueCache(null);
});

const tts = capabilityById('text-to-speech')!;

describe('rankCandidates', () => {
  it('scores fal by position and others by popularity, marks the first recommended, and changes no card passed in', () => {
    fakeSources({});
    const fal = [card('fal', 'a/one'), card('fal', 'a/two')];
    const others = [card('replicate', 'r/low', { run_count: 10 }), card('replicate', 'r/high', { run_count: 1000 })];
    const frozen = structuredClone([...fal, ...others]);
    const ranked = rankCandidates('upscale-image', fal, others);
    expect(ranked.map((c) => [c.model_id, Math.round(c.score * 100) / 100])).toEqual([
      ['a/one', 100],
      ['a/two', 98],
      ['r/high', 93.5],
      ['r/low', 78.68],
    ]);
    expect(ranked.map((c) => c.recommended)).toEqual([true, false, false, false]);
    expect([...fal, ...others]).toEqual(frozen);
  });

  it.each([
    ['text-to-image', 'owner/model/lora', true],
    ['image-edit', 'owner/model/lora', false],
    ['text-to-image', 'fal-ai/flux-lora-fast-trainer', false],
    ['text-to-image', 'fal-ai/some-training-run', false],
  ])('%s keeps %s: %s', (capability, id, kept) => {
    fakeSources({});
    expect(ids(rankCandidates(capability, [card('fal', id)], []))).toEqual(kept ? [id] : []);
  });

  it('drops a card whose category is training, and one naming an avoided fragment', () => {
    fakeSources({});
    const capability = { ...capabilityById('text-to-image')!, avoid: ['Sketchy'] };
    const cards = [card('fal', 'x/train', { category: 'training' }), card('fal', 'x/sketchy-v1'), card('fal', 'x/ok')];
    expect(ids(rankCandidates(capability, cards, []))).toEqual(['x/ok']);
  });

  it('puts ElevenLabs speech first, OpenAI speech at its voice rank, and drops fal copies of ElevenLabs', () => {
    fakeSources({});
    const fal = [card('fal', 'fal-ai/elevenlabs/tts/eleven-v3'), card('fal', 'fal-ai/speech-02-hd'), card('fal', 'fal-ai/kokoro')];
    const others = [card('elevenlabs', 'elevenlabs/tts'), card('elevenlabs', 'elevenlabs/dialogue'), card('openai', 'openai/tts')];
    const ranked = rankCandidates(tts, fal, others);
    expect(ranked.map((c) => [c.model_id, c.score, c.featured])).toEqual([
      ['elevenlabs/tts', 1000, true],
      ['openai/tts', 900, true],
      ['fal-ai/speech-02-hd', 98 + 300 - 20 * 4, true],
      ['elevenlabs/dialogue', 300 - 20 * 5, true],
      ['fal-ai/kokoro', 96, false],
    ]);
  });

  it('scores an adapter tool of another output below the matching ones', () => {
    fakeSources({});
    const unknown = card('xai', 'xai/unknown');
    expect(rankCandidates('upscale-image', [], [card('xai', 'xai/image'), unknown])[0]!.score).toBe(390);
    const ranked = rankCandidates(tts, [], [card('xai', 'xai/image'), unknown]);
    expect(ranked.find((c) => c.model_id === 'xai/image')?.score).toBe(280 - 20 * tts.featured.length);
    expect(ranked.find((c) => c.model_id === 'xai/unknown')?.featured).toBe(false);
  });

  it('replaces the sixth fal card by a lower Replicate card, which stays last', () => {
    fakeSources({});
    const fal = Array.from({ length: 8 }, (_, i) => card('fal', `f/${i}`));
    const ranked = rankCandidates('upscale-image', fal, [card('replicate', 'r/one')]);
    expect(ids(ranked)).toEqual(['f/0', 'f/1', 'f/2', 'f/3', 'f/4', 'r/one']);
  });

  it('adds no seventh provider when six kept cards come from six providers, and drops duplicates', () => {
    fakeSources({});
    const others = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7'].map((p) => card(p, `${p}/m`));
    const ranked = rankCandidates('upscale-image', [], [...others, card('p1', 'p1/m')]);
    expect(ids(ranked)).toEqual(['p1/m', 'p2/m', 'p3/m', 'p4/m', 'p5/m', 'p6/m']);
  });
});

describe('cheap and credits ordering', () => {
  const priced = (id: string, price: number | null, provider = 'fal') =>
    card(provider, id, price === null ? {} : { unit_price: price, unit: 'image', price_label: `$${price} / image` });

  it('puts cards within a cent of the cheapest first in rank order, the rest by price, unknown prices last', () => {
    const cards = [priced('dear', 0.2), priced('none', null), priced('cheap', 0.03), priced('near', 0.035), priced('mid', 0.1)];
    const ordered = cheapestFirst(cards, 'text-to-image');
    expect(ids(ordered)).toEqual(['cheap', 'near', 'mid', 'dear', 'none']);
    expect(ordered.map((c) => c.recommended)).toEqual([true, false, false, false, false]);
    expect(cards.every((c) => !c.recommended)).toBe(true);
  });

  it.each([
    ['no status', null, ['top', 'ok', 'replicate/x']],
    ['top over the balance', { balance: 5, daily_left: 5, run_max: 0 }, ['ok', 'replicate/x', 'top']],
    ['top over the per-run limit', { balance: 100, daily_left: 100, run_max: 5 }, ['ok', 'replicate/x', 'top']],
    ['top affordable', { balance: 50, daily_left: 50, run_max: 0 }, ['top', 'ok', 'replicate/x']],
  ])('affordableFirst with %s', (_, status, expected) => {
    const cards = [priced('top', 0.4), priced('ok', 0.05), priced('replicate/x', null, 'replicate')];
    const ordered = affordableFirst(cards, 'text-to-image', status);
    expect(ids(ordered)).toEqual(expected);
    expect(ordered[0]!.recommended).toBe(expected[0] !== 'top' || cards[0]!.recommended);
  });

  it('leaves the order when no fal card is affordable and nothing else is offered', () => {
    const cards = [priced('a', 0.4), priced('b', 0.3)];
    expect(ids(affordableFirst(cards, 'text-to-image', { balance: 1, daily_left: 1, run_max: 0 }))).toEqual(['a', 'b']);
  });

  it('priceText rounds to 4 decimals and trims', () => {
    expect([0.04, 1, 0.0025, 0.1, 0.00004, 12.5].map(priceText)).toEqual(['0.04', '1', '0.0025', '0.1', '0', '12.5']);
  });
});

describe('lookupPrices', () => {
  it('reads fresh per-id rows, asks the misses in one batch, writes one row per id and never the batch', async () => {
    const cache = memoryCache(
      new Map([
        ['fal:price:a', { value: '[0.02,"image"]', ageSecs: 10 }],
        ['fal:price:b', { value: 'null', ageSecs: 10 }],
        ['fal:price:c', { value: '[0.5,"image"]', ageSecs: 90000 }],
      ]),
    );
    const { requests } = fakeSources({ prices: { c: [0.4, 'image'], d: [1, 'second'] } });
    const prices = await lookupPrices('user-key', ['a', 'b', 'c', 'd', 'e', 'a']);
    expect([...prices]).toEqual([
      ['a', [0.02, 'image']],
      ['c', [0.4, 'image']],
      ['d', [1, 'second']],
    ]);
    expect(requests).toEqual(['fal prices user-key c,d,e']);
    expect([...cache.rows.keys()].sort()).toEqual(['fal:price:a', 'fal:price:b', 'fal:price:c', 'fal:price:d', 'fal:price:e']);
    expect(cache.rows.get('fal:price:e')?.value).toBe('null');
  });

  it('joins two identical batches started together, and keeps credits prices under their own prefix', async () => {
    const cache = memoryCache();
    const { requests } = fakeSources({ prices: { m: [0.1, 'image'] } });
    await Promise.all([lookupPrices(CREDITS_PSEUDO_KEY, ['m']), lookupPrices(CREDITS_PSEUDO_KEY, ['m'])]);
    expect(requests).toEqual([`fal prices ${CREDITS_PSEUDO_KEY} m`]);
    expect([...cache.rows.keys()]).toEqual(['credits:price:m']);
  });

  it('a failed batch leaves the misses unpriced and writes nothing', async () => {
    const cache = memoryCache();
    fakeSources({});
    connectCatalogueSources(
      withAdapterMembers((await import('./sources')).catalogueSources(), 'fal', {
        prices: async () => {
          throw new Error('fal pricing failed (500 Internal Server Error)');
        },
      }),
    );
    expect((await lookupPrices('k', ['x'])).size).toBe(0);
    expect(cache.rows.size).toBe(0);
  });
});

describe('findModels', () => {
  const falCards = (category: string, filter: string) => [0, 1, 2].map((i) => card('fal', `fal-ai/${category || 'any'}-${filter || 'x'}-${i}`));

  it('with no keys searches fal without a key and ranks the unpriced cards', async () => {
    memoryCache();
    const { requests } = fakeSources({ falCards });
    const found = await findModels('text-to-speech', 'ignored words', 'cheap');
    expect(requests).toEqual(['fal search none [text-to-speech] [] 10', 'fal search none [text-to-audio] [tts] 10']);
    expect(found).toHaveLength(6);
    expect(found[0]!.recommended).toBe(true);
    expect(found.every((c) => c.price_label === null)).toBe(true);
  });

  it('an on-device capability answers its one card at once', async () => {
    const { requests } = fakeSources({});
    const found = await findModels('trim-video', '', '');
    expect(found.map((c) => [c.provider, c.model_id, c.price_label])).toEqual([['local', 'local/trim-video', 'Free · on this device']]);
    expect(requests).toEqual([]);
    await expect(findModels('no-such', '', '')).rejects.toThrow('unknown capability no-such');
  });

  it('with a Replicate key and no fal key drops the fal cards', async () => {
    memoryCache();
    fakeSources({ keys: { replicate: 'r8' }, falCards, replicate: [card('replicate', 'owner/tts', { run_count: 5 })] });
    expect(ids(await findModels('text-to-speech', '', ''))).toEqual(['owner/tts']);
  });

  it('other: the query is the fal filter and the Replicate search; an empty query searches fal with both empty', async () => {
    memoryCache();
    const { requests } = fakeSources({ keys: { replicate: 'r8' }, falCards });
    await findModels('other', 'sticker maker', '');
    expect(requests).toEqual(['fal search none [] [sticker maker] 10', 'replicate search sticker maker 12']);
    requests.length = 0;
    await findModels('other', '', '');
    expect(requests).toEqual(['fal search none [] [] 10']);
  });

  it('cheap mode with a fal key gathers 18 per search, prices them and returns the 6 cheapest', async () => {
    const cache = memoryCache();
    const prices: Record<string, Price> = {};
    for (let i = 0; i < 12; i += 1) prices[`fal-ai/m${i}`] = [(100 - i * 5) / 100, 'image'];
    const { requests } = fakeSources({
      falKey: 'user-key',
      falCards: () => Array.from({ length: 12 }, (_, i) => card('fal', `fal-ai/m${i}`)),
      prices,
    });
    const found = await findModels('upscale-image', '', 'cheap');
    expect(requests[0]).toBe('fal search user-key [image-to-image] [upscale] 18');
    expect(ids(found)).toEqual(['fal-ai/m11', 'fal-ai/m10', 'fal-ai/m9', 'fal-ai/m8', 'fal-ai/m7', 'fal-ai/m6']);
    expect(found[0]).toMatchObject({ price_label: '$0.45 / image', unit_price: 0.45, unit: 'image', recommended: true });
    expect(cache.rows.has('fal:search:image-to-image:upscale:18')).toBe(true);
    // A repeated search is answered from the kept rows.
    requests.length = 0;
    await findModels('upscale-image', '', 'cheap');
    expect(requests).toEqual([]);
  });

  it('asks whatever the registry holds: a provider it has never named adds its tools once it has a key', async () => {
    memoryCache();
    connectCatalogueSources(
      fakeCatalogueSources(
        {
          fal: {},
          acme: { cardsFor: (capability) => (capability === 'text-to-speech' ? [card('acme', 'acme/voice')] : []) },
          zeta: { cardsFor: () => [card('zeta', 'zeta/voice')] },
        },
        { providerKey: async (provider) => (provider === 'acme' ? 'acme-key' : null) },
      ),
    );
    expect((await findModels('text-to-speech', '', '')).map((c) => c.model_id)).toEqual(['acme/voice']);
  });

  it('with credits, puts an affordable card first', async () => {
    memoryCache();
    fakeSources({
      falKey: CREDITS_PSEUDO_KEY,
      falCards: () => [card('fal', 'fal-ai/dear'), card('fal', 'fal-ai/fair')],
      prices: { 'fal-ai/dear': [0.5, 'image'], 'fal-ai/fair': [0.02, 'image'] },
      credits: { balance: 10, daily_left: 10, run_max: 0 },
    });
    const found = await findModels('upscale-image', '', '');
    expect(ids(found)).toEqual(['fal-ai/fair', 'fal-ai/dear']);
    expect(found[0]!.recommended).toBe(true);
  });
});

describe('falKeyProblems', () => {
  it.each([
    ['a refused own key', 'bad', ['bad'], [FAL_KEY_REFUSED]],
    ['an accepted own key', 'good', ['bad'], []],
    ['the credits pseudo-key', CREDITS_PSEUDO_KEY, [CREDITS_PSEUDO_KEY], []],
    ['no key', null, [], []],
  ])('%s', async (_, falKey, refused, expected) => {
    fakeSources({ falKey, refused });
    expect(await falKeyProblems()).toEqual(expected);
  });
});
