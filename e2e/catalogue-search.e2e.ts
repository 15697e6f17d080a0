// Model search and field help in Chromium against the served app: answers kept in the real cache
// table, and the field help asked of the maker's site (mapped to a local TLS fake) by the page itself.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { TALVO_SEAMS_BIN } from './harness';
import { useFakeProvidersSession } from './providerSession';
import { openBridgePage, useTalvoSession, type TalvoSession } from './session';
import { startTlsFake, type TlsFake } from './tlsFake';

let site: TlsFake;
beforeAll(async () => {
  site = await startTlsFake(['talvo.ai']);
});
afterAll(async () => {
  await site?.close();
});

const session = useTalvoSession({}, {}, () => [
  `--host-resolver-rules=MAP talvo.ai 127.0.0.1:${site.port}`,
  `--ignore-certificate-errors-spki-list=${site.spki}`,
]);

function cacheKeysOf(from: TalvoSession, prefix: string): string[] {
  const out = execFileSync(
    'sqlite3',
    ['-readonly', '-json', join(from.server.dataDir, 'talvo.sqlite'), `SELECT key FROM cache WHERE key LIKE '${prefix}%' ORDER BY key`],
    { encoding: 'utf8' },
  );
  return out.trim() ? (JSON.parse(out) as { key: string }[]).map((row) => row.key) : [];
}

const cacheKeys = (prefix: string) => cacheKeysOf(session, prefix);

/** Makes a cache row a day older than it is. */
function ageCacheRow(from: TalvoSession, key: string): void {
  execFileSync('sqlite3', [join(from.server.dataDir, 'talvo.sqlite'), `UPDATE cache SET fetched_at = fetched_at - 86400 WHERE key = '${key}'`]);
}

type ReadGate = { __afterReads(key: string, count: number): Promise<void> };

/**
 * Counts the page's answered reads of the cache table. `__afterReads(key, n)` settles once n reads
 * of the key have answered and every caller of those has gone on, so a search held on it is
 * surely found under way by a second search of the same key, however slow the table is.
 */
async function countCacheReads(page: Page): Promise<void> {
  await page.evaluate(() => {
    const { catalogue, recordStore } = window.__talvoTestBridge;
    const answered = new Map<string, number>();
    let waiting: { key: string; count: number; wake: () => void }[] = [];
    catalogue.connectCatalogueCache({
      cacheGet: async (key, ageSecs) => {
        const row = await recordStore.cacheGet(key, ageSecs);
        answered.set(key, (answered.get(key) ?? 0) + 1);
        const due = waiting.filter((waiter) => waiter.key === key && waiter.count <= answered.get(key)!);
        waiting = waiting.filter((waiter) => !due.includes(waiter));
        due.forEach((waiter) => waiter.wake());
        return row;
      },
      cachePut: (key, value) => recordStore.cachePut(key, value),
      cacheAge: (key) => recordStore.cacheAge(key),
    });
    (window as unknown as ReadGate).__afterReads = async (key, count) => {
      if ((answered.get(key) ?? 0) < count) await new Promise<void>((wake) => waiting.push({ key, count, wake }));
      // A task later, the callers whose reads answered have run on to where they join a request.
      await new Promise((turn) => setTimeout(turn, 0));
    };
  });
}

test('searches share one request, repeat from the cache table, answer a stale row when the provider fails, and prices keep per-id rows', async () => {
  const page = await openBridgePage(session);
  await countCacheReads(page);
  const seen = await page.evaluate(async () => {
    const { catalogue } = window.__talvoTestBridge;
    const calls: string[] = [];
    const card = (id: string) => ({ ...catalogue.emptyModelCard(), provider: 'fal', model_id: id });
    // The first of the two searches side by side is held until the second has read the table.
    let held: string | null = catalogue.falSearchKey('text-to-video', '');
    catalogue.connectCatalogueSources(
      window.__talvoTestBridge.fakeCatalogueSources({
        fal: {
          runKey: async () => 'user-key',
          search: async (_key, filter, category) => {
            calls.push(`search ${category}|${filter}`);
            if (held === catalogue.falSearchKey(category, filter)) await (window as unknown as ReadGate).__afterReads(held, 2);
            return [card(`fal-ai/${category}-a`), card(`fal-ai/${category}-b`)];
          },
          prices: async (_key, ids) => {
            calls.push(`prices ${ids.join(',')}`);
            return new Map([[ids[0]!, [0.04, 'image'] as [number, string]]]);
          },
        },
      }),
    );
    const together = await Promise.all([catalogue.searchFal('user-key', 'text-to-video', ''), catalogue.searchFal('user-key', 'text-to-video', '')]);
    held = null;
    const afterTogether = [...calls];
    calls.length = 0;
    const first = await catalogue.findModels('upscale-image', '', '');
    const afterFirst = [...calls];
    calls.length = 0;
    const again = await catalogue.findModels('upscale-image', '', '');
    const afterAgain = [...calls];
    return { together, afterTogether, first, afterFirst, again, afterAgain };
  });
  expect(seen.afterTogether).toEqual(['search text-to-video|']);
  expect(seen.together[0]).toEqual(seen.together[1]);
  expect(seen.afterFirst).toEqual(['search image-to-image|upscale', 'prices fal-ai/image-to-image-a,fal-ai/image-to-image-b']);
  expect(seen.first[0]).toMatchObject({ price_label: '$0.04 / image', recommended: true });
  expect(seen.afterAgain).toEqual([]);
  expect(seen.again).toEqual(seen.first);
  // A day later the row is stale and the provider fails: the stored row answers. Never seen with 12: nothing.
  // The page's clock moves with the row, so what the page keeps of it is a day old too.
  ageCacheRow(session, 'fal:search:text-to-video:');
  await page.clock.setSystemTime(Date.now() + 86_400_000);
  const offline = await page.evaluate(async () => {
    const { catalogue } = window.__talvoTestBridge;
    const calls: string[] = [];
    catalogue.connectCatalogueSources(
      window.__talvoTestBridge.withAdapterMembers(catalogue.catalogueSources(), 'fal', {
        search: async (_key, filter, category) => {
          calls.push(`search ${category}|${filter}`);
          throw new Error('fal catalogue search failed (503 Service Unavailable)');
        },
      }),
    );
    const answers = await Promise.all([catalogue.searchFal('user-key', 'text-to-video', ''), catalogue.searchFal('user-key', 'text-to-video', '', 12)]);
    return { answers: answers.map((cards) => cards.map((card) => card.model_id)), calls };
  });
  expect(offline).toEqual({
    answers: [['fal-ai/text-to-video-a', 'fal-ai/text-to-video-b'], []],
    calls: ['search text-to-video|', 'search text-to-video|'],
  });
  expect(cacheKeys('fal:price')).toEqual(['fal:price:fal-ai/image-to-image-a', 'fal:price:fal-ai/image-to-image-b']);
  expect(cacheKeys('fal:search:')).toEqual(['fal:search:image-to-image:upscale', 'fal:search:text-to-video:']);
  await page.close();
});

test('field help: one POST from the page for the unknown fields, none for known ones, local storage the second time', async () => {
  const page = await openBridgePage(session);
  const origin = session.server.origin;
  const cors = { 'access-control-allow-origin': origin, 'access-control-allow-headers': 'content-type', 'access-control-allow-methods': 'POST' };
  site.requests.length = 0;
  site.replies.push(
    { method: 'OPTIONS', status: 204, headers: cors },
    {
      method: 'POST',
      status: 200,
      headers: { ...cors, 'content-type': 'application/json' },
      body: JSON.stringify({ fields: { camera_move: { label: 'Camera move', help: 'How the camera travels.' } } }),
    },
  );
  const answers = await page.evaluate(async () => {
    const { catalogue } = window.__talvoTestBridge;
    const field = (name: string, kind: 'text' | 'integer' | 'enum') => catalogue.emptyInputField(name, name, kind);
    const fields = [field('prompt', 'text'), field('seed', 'integer'), field('camera_move', 'enum')];
    const first = await catalogue.fetchFieldHelp('fal', 'fal-ai/help-test', fields);
    const second = await catalogue.fetchFieldHelp('fal', 'fal-ai/help-test', [field('camera_move', 'enum')]);
    const known = await catalogue.fetchFieldHelp('fal', 'fal-ai/known', [field('seed', 'integer'), field('aspect_ratio', 'enum')]);
    return { first, second, known, stored: localStorage.getItem('field-help:v1:fal-ai/help-test') };
  });
  const posts = site.requests.filter((request) => request.method === 'POST');
  expect(posts.map((request) => [request.host, request.path, JSON.parse(request.body.toString())])).toEqual([
    ['talvo.ai', '/api/field-help', { model_id: 'fal-ai/help-test', names: ['prompt', 'camera_move'] }],
  ]);
  expect(answers.first.camera_move).toEqual({ label: 'Camera move', help: 'How the camera travels.' });
  expect(answers.second).toEqual(answers.first);
  expect(answers.known).toEqual({});
  expect(JSON.parse(answers.stored!)).toEqual(answers.first);
  await page.close();
});

describe.skipIf(!TALVO_SEAMS_BIN)('model search against the fake fal host (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const fal = useFakeProvidersSession();

  const falCatalogue = async () => (await fal.fakes.requests()).filter((request) => request.host === 'api.fal.ai').map((request) => request.pathname);

  test('with the credits stand-in, searches go without a key and no request carries it', async () => {
    const page = await openBridgePage(fal);
    await fal.fakes.clearRequests();
    const found = await page.evaluate(async () => {
      const { catalogue } = window.__talvoTestBridge;
      const key = catalogue.CREDITS_PSEUDO_KEY;
      const cards = await catalogue.searchFal(key, 'text-to-image', 'schnell');
      const prices = await catalogue.lookupPrices(key, ['fal-ai/flux/schnell']);
      return { cards: cards.map((card) => card.model_id), prices: [...prices], key };
    });
    expect(found.cards).toEqual(['fal-ai/flux/schnell']);
    const requests = await fal.fakes.requests();
    expect(requests.map((request) => [request.host, request.pathname, request.headers.authorization])).toEqual([['api.fal.ai', '/v1/models', undefined]]);
    for (const request of requests) expect(JSON.stringify(request)).not.toContain(found.key);
    await page.close();
  });

  test('one request for two identical searches, none for a repeated search, per-id price rows, the stored row once the fake is gone', async () => {
    const page = await openBridgePage(fal);
    await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key'));
    await fal.fakes.clearRequests();
    await fal.fakes.queue({
      host: 'api.fal.ai',
      path: '/v1/models',
      body: { models: [{ endpoint_id: 'fal-ai/flux/dev', metadata: { display_name: 'FLUX dev' } }] },
    });
    await countCacheReads(page);
    const together = await page.evaluate(async () => {
      const { catalogue } = window.__talvoTestBridge;
      // The first search's request waits until the second search has read the table.
      const sources = catalogue.catalogueSources();
      const search = sources.adapterFor('fal')!.search!;
      catalogue.connectCatalogueSources(
        window.__talvoTestBridge.withAdapterMembers(sources, 'fal', {
          search: async (key, filter, category, limit) => {
            await (window as unknown as ReadGate).__afterReads(catalogue.falSearchKey(category, filter, limit), 2);
            return search(key, filter, category, limit);
          },
        }),
      );
      try {
        return await Promise.all([catalogue.searchFal('fal-e2e-key', 'video', 'lipsync'), catalogue.searchFal('fal-e2e-key', 'video', 'lipsync')]);
      } finally {
        catalogue.connectCatalogueSources(sources);
      }
    });
    expect(together[0]).toEqual(together[1]);
    expect(together[0]!.map((card) => card.model_id)).toEqual(['fal-ai/flux/dev']);
    expect(await falCatalogue()).toEqual(['/v1/models']);

    await fal.fakes.clearRequests();
    const first = await page.evaluate(() => window.__talvoTestBridge.catalogue.findModels('text-to-image', '', ''));
    expect(await falCatalogue()).toEqual(['/v1/models', '/v1/models/pricing']);
    expect(first.find((card) => card.model_id === 'fal-ai/flux/dev')).toMatchObject({ price_label: '$0.025 / image' });
    await fal.fakes.clearRequests();
    const again = await page.evaluate(() => window.__talvoTestBridge.catalogue.findModels('text-to-image', '', ''));
    expect(again).toEqual(first);
    expect(await fal.fakes.requests()).toEqual([]);

    const priced = first
      .filter((card) => card.provider === 'fal')
      .map((card) => card.model_id)
      .sort();
    expect(cacheKeysOf(fal, 'fal:price')).toEqual(priced.map((id) => `fal:price:${id}`));
    expect(cacheKeysOf(fal, 'fal:prices')).toEqual([]);

    // A day later the search row is stale; with the fake gone the search answers it all the same.
    await fal.fakes.stop();
    ageCacheRow(fal, 'fal:search:video:lipsync');
    const [, fresh] = await fal.server.call<[string, boolean]>('cache_get', { key: 'fal:search:video:lipsync', ttlSecs: 21600 });
    expect(fresh).toBe(false);
    const offline = await page.evaluate(() => {
      const { catalogue } = window.__talvoTestBridge;
      return Promise.all([catalogue.searchFal('fal-e2e-key', 'video', 'lipsync'), catalogue.searchFal('fal-e2e-key', 'video', 'lipsync', 12)]);
    });
    expect(offline).toEqual([together[0], []]);
    await page.close();
  });
});
