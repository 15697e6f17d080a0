// The page's provider layer in Chromium against `talvo --serve` (a seams build), whose provider
// requests reach the fake providers.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { loadPageBridge, TALVO_SEAMS_BIN } from './harness';
import type { PageBridge } from './pageBridge';
import { useTalvoSession } from './session';

declare global {
  interface Window {
    __talvoTestBridge: PageBridge;
  }
}

describe.skipIf(!TALVO_SEAMS_BIN)('the provider layer against the fake providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  beforeAll(async () => {
    fakes = await startProviderFakes();
  });
  afterAll(async () => {
    await fakes?.stop();
  });
  beforeEach(() => fakes.reset());
  const session = useTalvoSession(async () => ({ bin: TALVO_SEAMS_BIN, env: fakes.env() }));

  async function openPage(): Promise<Page> {
    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await loadPageBridge(page);
    return page;
  }

  test("a key header sent to another provider's host arrives without it", async () => {
    await fakes.queue({ path: '/v1/predictions', status: 201, body: { id: 'p1' } });
    await fakes.queue({ path: '/fal-ai/flux', status: 200, body: { request_id: 'r1' } });
    const page = await openPage();
    const statuses = await page.evaluate(async () => {
      const { providerFetch } = window.__talvoTestBridge.providerHttp;
      const headers = { Authorization: 'Key fal-secret', 'Content-Type': 'application/json' };
      const foreign = await providerFetch('fal', 'https://api.replicate.com/v1/predictions', { method: 'POST', headers, body: '{}' });
      const own = await providerFetch('fal', 'https://queue.fal.run/fal-ai/flux', { method: 'POST', headers, body: '{}' });
      return [foreign.status, own.status];
    });
    expect(statuses).toEqual([201, 200]);
    const [foreign, own] = await fakes.requests();
    expect(foreign).toMatchObject({ host: 'api.replicate.com', method: 'POST' });
    expect(foreign!.headers.authorization).toBeUndefined();
    expect(own).toMatchObject({ host: 'queue.fal.run' });
    expect(own!.headers.authorization).toBe('Key fal-secret');
  });

  test('a download answered 404 fails with its address cut before the query', async () => {
    await fakes.queue({ path: '/files/a/out.png', status: 404, raw: 'gone' });
    const page = await openPage();
    const failure = await page.evaluate(async () => {
      try {
        await window.__talvoTestBridge.providerHttp.downloadMedia('https://v3.fal.media/files/a/out.png?signature=secret');
        return 'downloaded';
      } catch (error) {
        return (error as Error).message;
      }
    });
    expect(failure).toBe('http error: HTTP status client error (404 Not Found) for url (https://v3.fal.media/files/a/out.png)');
    expect((await fakes.requests()).map((r) => r.path)).toEqual(['/files/a/out.png?signature=secret']);
  });

  test('keys: stored trimmed without a request, blank refused, listed in directory order, removed', async () => {
    const page = await openPage();
    const outcome = await page.evaluate(async () => {
      const { webApi } = window.__talvoTestBridge;
      await webApi.setProviderKey!('fal', '  k  ');
      let blank = '';
      try {
        await webApi.setProviderKey!('openai', '   ');
      } catch (error) {
        blank = (error as Error).message;
      }
      const listed = (await webApi.listProviderStatus!()).map((s) => [s.id, s.connected]);
      return { blank, listed };
    });
    expect(await session.server.call('get_provider_key', { provider: 'fal' })).toBe('k');
    expect(outcome.blank).toBe('The key is empty.');
    expect(outcome.listed).toEqual([
      ['fal', true], ['replicate', false], ['runware', false], ['wavespeed', false], ['elevenlabs', false], ['openai', false],
      ['google', false], ['minimax', false], ['xai', false], ['cartesia', false], ['deepgram', false], ['assemblyai', false],
    ]);
    expect(await fakes.requests()).toEqual([]);

    await page.evaluate(() => window.__talvoTestBridge.webApi.deleteProviderKey!('fal'));
    expect(await session.server.call('get_provider_key', { provider: 'fal' })).toBeNull();
  });
});
