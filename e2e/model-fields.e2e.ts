// A fal model's input fields read from the provider's own schema document through the served
// app (a seams build whose provider requests reach the fake providers), then from the cache table.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { loadPageBridge, TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession } from './session';

let fakes: ProviderFakes;
beforeAll(async () => {
  fakes = await startProviderFakes();
});
afterAll(async () => {
  await fakes?.stop();
});

const session = useTalvoSession(async () => ({ bin: TALVO_SEAMS_BIN, env: fakes.env() }));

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
  await fakes.clearRequests();

  const first = await readFields();
  expect(first).toEqual([['prompt', 'longtext', true]]);
  const asked = await fakes.requests();
  expect(asked.map((r) => [r.host, r.path.split('?')[0]])).toContainEqual(['api.fal.ai', '/v1/models']);

  await fakes.clearRequests();
  expect(await readFields()).toEqual(first);
  expect(await fakes.requests()).toEqual([]);
  await page.close();
});
