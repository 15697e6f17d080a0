import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { ROOT } from './harness';
import { openBridgePage, useTalvoSession } from './session';

const session = useTalvoSession();

const openPage = () => openBridgePage(session);

function cacheValue(key: string): unknown {
  const out = execFileSync('sqlite3', ['-readonly', '-json', join(session.server.dataDir, 'talvo.sqlite'), `SELECT value FROM cache WHERE key = '${key}'`], {
    encoding: 'utf8',
  });
  const rows = out.trim() ? (JSON.parse(out) as { value: string }[]) : [];
  return rows[0] ? JSON.parse(rows[0].value) : undefined;
}

test('the served page describes the catalogue and the on-device tools exactly', async () => {
  const page = await openPage();
  const read = await page.evaluate(async () => {
    const { catalogue, tools } = window.__talvoTestBridge;
    const local = catalogue.CAPABILITIES.filter((capability) => capability.local).map((capability) => capability.id);
    const card = tools.localToolCard('mix-audio')!;
    return {
      lines: catalogue.capabilityLines(),
      fields: Object.fromEntries(local.map((id) => [id, tools.localToolFields(`local/${id}`)])),
      cardFields: await catalogue.readModelFields(card),
      match: catalogue.matchCapability('put a logo in the corner', ['video', 'image']).id,
    };
  });
  expect(read.lines).toBe(readFileSync(join(ROOT, 'web/catalogue/fixtures/capability-lines.txt'), 'utf8'));
  expect(JSON.stringify(read.fields)).toBe(JSON.stringify(JSON.parse(readFileSync(join(ROOT, 'web/catalogue/fixtures/local-tool-fields.json'), 'utf8'))));
  expect(read.cardFields).toEqual(read.fields['mix-audio']);
  expect(read.match).toBe('overlay-image');
  await page.close();
});

test('a fal model without readable fields leaves its three reasons in the cache table', async () => {
  const page = await openPage();
  const fields = await page.evaluate(async () => {
    const { catalogue, adapter } = window.__talvoTestBridge;
    const sources: Parameters<typeof catalogue.readFieldsAndVersion>[0] = {
      cachedFetch: async (_key, _age, request) => request(),
      cachePut: (key, value) => adapter.store.cachePut(key, value),
      providerKey: async () => catalogue.CREDITS_PSEUDO_KEY,
      falModelSchema: async (key) => {
        if (key !== null) throw new Error('the pseudo-key was sent');
        return { models: [{ endpoint_id: 'fal-ai/none' }], next_cursor: null };
      },
      falSchemaPage: async () => {
        throw new Error('fal schema page failed (404 Not Found)');
      },
      replicateModel: async () => [null, null],
      elevenLabsVoices: async () => [],
      elevenLabsFields: () => [],
      adapterRegistry: () => undefined,
    };
    const card = { ...catalogue.emptyModelCard(), provider: 'fal', model_id: 'fal-ai/none' };
    const [found] = await catalogue.readFieldsAndVersion(sources, card);
    return found;
  });
  expect(fields).toEqual([]);
  expect(cacheValue('fal:fields-miss:fal-ai/none')).toEqual([
    'with the key: keys models,next_cursor; schemas none',
    'without the key: keys models,next_cursor; schemas none',
    'public page: fal schema page failed (404 Not Found)',
  ]);
  expect(cacheValue('fal:fields:fal-ai/none')).toBeUndefined();
  await page.close();
});
