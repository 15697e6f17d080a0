// A fal model's input fields read from the provider's own schema document through the served
// app (a seams build whose provider requests reach the fake providers), then from the cache table.
import { expect, test } from 'vitest';
import { loadPageBridge } from './harness';
import { useFakeProvidersSession } from './providerSession';

const session = useFakeProvidersSession();

test("a fal card's fields come from the fake's schema document once, then from the cache", async () => {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await loadPageBridge(page);
  const readFields = () =>
    page.evaluate(async () => {
      const { catalogue } = window.__talvoTestBridge;
      const card = { ...catalogue.emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux/dev' };
      return (await catalogue.readModelFields(card)).map((field) => [field.name, field.kind, field.required]);
    });
  await page.evaluate(async () => {
    await window.__talvoTestBridge.webApi.setProviderKey!('fal', 'fal-e2e-key');
  });
  await session.fakes.clearRequests();

  const first = await readFields();
  expect(first).toEqual([['prompt', 'longtext', true]]);
  const asked = await session.fakes.requests();
  expect(asked.map((r) => [r.host, r.path.split('?')[0]])).toContainEqual(['api.fal.ai', '/v1/models']);

  await session.fakes.clearRequests();
  expect(await readFields()).toEqual(first);
  expect(await session.fakes.requests()).toEqual([]);
  await page.close();
});
