// The page's provider layer in Chromium against `talvo --serve` (a seams build), whose provider
// requests reach the fake providers.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { loadPageBridge, ROOT, signInByCode, TALVO_SEAMS_BIN } from './harness';
import { useFakeProvidersSession } from './providerSession';
import { openBridgePage } from './session';

describe.skipIf(!TALVO_SEAMS_BIN)('the provider layer against the fake providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ resetEachTest: true });

  const openPage = () => openBridgePage(session);

  test("a key header sent to another provider's host arrives without it", async () => {
    await session.fakes.queue({ path: '/v1/predictions', status: 201, body: { id: 'p1' } });
    await session.fakes.queue({ path: '/fal-ai/flux', status: 200, body: { request_id: 'r1' } });
    const page = await openPage();
    const statuses = await page.evaluate(async () => {
      const { providerFetch } = window.__talvoTestBridge.providerHttp;
      const headers = { Authorization: 'Key fal-secret', 'Content-Type': 'application/json' };
      const foreign = await providerFetch('fal', 'https://api.replicate.com/v1/predictions', { method: 'POST', headers, body: '{}' });
      const own = await providerFetch('fal', 'https://queue.fal.run/fal-ai/flux', { method: 'POST', headers, body: '{}' });
      return [foreign.status, own.status];
    });
    expect(statuses).toEqual([201, 200]);
    const [foreign, own] = await session.fakes.requests();
    expect(foreign).toMatchObject({ host: 'api.replicate.com', method: 'POST' });
    expect(foreign!.headers.authorization).toBeUndefined();
    expect(own).toMatchObject({ host: 'queue.fal.run' });
    expect(own!.headers.authorization).toBe('Key fal-secret');
  });

  test('a download answered 404 fails with its address cut before the query', async () => {
    await session.fakes.queue({ path: '/files/a/out.png', status: 404, raw: 'gone' });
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
    expect((await session.fakes.requests()).map((r) => r.path)).toEqual(['/files/a/out.png?signature=secret']);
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
      ['fal', true],
      ['replicate', false],
      ['runware', false],
      ['wavespeed', false],
      ['elevenlabs', false],
      ['openai', false],
      ['google', false],
      ['minimax', false],
      ['xai', false],
      ['cartesia', false],
      ['deepgram', false],
      ['assemblyai', false],
    ]);
    expect(await session.fakes.requests()).toEqual([]);

    await page.evaluate(() => window.__talvoTestBridge.webApi.deleteProviderKey!('fal'));
    expect(await session.server.call('get_provider_key', { provider: 'fal' })).toBeNull();
  });
});

describe.skipIf(!TALVO_SEAMS_BIN)('fal and Replicate runs against the fake providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ resetEachTest: true });

  const sha256 = (name: string) =>
    createHash('sha256')
      .update(readFileSync(join(ROOT, 'fakes', 'fixtures', name)))
      .digest('hex');

  test('runs on stored keys return the fixtures, imported as artifacts, and no key leaves its provider', async () => {
    await session.fakes.setState({
      replicate: {
        models: { 'someone/video-model': { official: false, version: 'v-video', inputs: ['prompt'], output: 'https://pbxt.replicate.delivery/out/clip.mp4' } },
      },
    });
    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await loadPageBridge(page);
    const imported = await page.evaluate(async () => {
      const { webApi, dispatch, artifacts } = window.__talvoTestBridge;
      await webApi.setProviderKey!('fal', 'fal-e2e-key');
      await webApi.setProviderKey!('replicate', 'r8_e2e');
      const results = [];
      for (const [provider, model] of [
        ['fal', 'fal-ai/flux/dev'],
        ['replicate', 'someone/video-model'],
      ] as const) {
        const key = await dispatch.requireRunKey(provider);
        const run = await dispatch.runOnProvider(provider, key, model, { prompt: 'a lighthouse' }, () => {});
        const output = run.outputs[0]!;
        const stored = await artifacts.importReference(output.url, output.content_type, undefined, null);
        results.push({ provider, kind: output.kind, hash: stored.hash, version: run.model_version });
      }
      return results;
    });
    expect(imported).toEqual([
      { provider: 'fal', kind: 'image', hash: sha256('tiny.png'), version: null },
      { provider: 'replicate', kind: 'video', hash: sha256('tiny.mp4'), version: 'v-video' },
    ]);
    const log = await session.fakes.requests();
    const keyed = (host: string) => ['api.fal.ai', 'queue.fal.run', 'fal.run', 'rest.fal.ai', 'rest.alpha.fal.ai', 'api.replicate.com'].includes(host);
    expect(log.filter((r) => !keyed(r.host)).map((r) => [r.host, r.headers.authorization])).toEqual([
      ['v3.fal.media', undefined],
      ['pbxt.replicate.delivery', undefined],
    ]);
    expect(log.filter((r) => r.host === 'queue.fal.run').every((r) => r.headers.authorization === 'Key fal-e2e-key')).toBe(true);
    expect(log.find((r) => r.host === 'api.replicate.com' && r.method === 'POST')!.path).toBe('/v1/predictions');
  });

  test('an input upload to fal goes to rest.fal.ai; a host off the allow-list is refused', async () => {
    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await loadPageBridge(page);
    const outcome = await page.evaluate(async () => {
      const { dispatch, providerHttp } = window.__talvoTestBridge;
      const uploaded = await dispatch.uploadRunInput('fal', 'fal-e2e-key', 'data:image/png;base64,AAEC');
      const refused = await providerHttp.providerFetch('fal', 'https://rest.fal.example/storage').then(
        () => 'sent',
        (error: Error) => error.message,
      );
      return { uploaded, refused };
    });
    expect(outcome.uploaded).toMatch(/^https:\/\/v3\.fal\.media\/files\//);
    expect(outcome.refused).toBe('http error: error sending request for url (https://rest.fal.example/storage)');
    const [initiate, put] = await session.fakes.requests();
    expect([initiate!.host, initiate!.headers.authorization, put!.host, put!.size]).toEqual(['rest.fal.ai', 'Key fal-e2e-key', 'v3.fal.media', 3]);
  });
});

describe.skipIf(!TALVO_SEAMS_BIN)('a fal run on Talvo credits (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ service: true });

  test('runs without a fal key through the credits operations, reporting the run id at its start', async () => {
    await signInByCode(session.server);
    // Keys stored by the runs above sit in the same keyring and move to the account at sign-in;
    // this run must find no fal key.
    await session.server.call('delete_provider_key', { provider: 'fal' });
    const page = await session.browser.newPage();
    await page.goto(session.server.url);
    await loadPageBridge(page);
    const outcome = await page.evaluate(async () => {
      const { dispatch, artifacts } = window.__talvoTestBridge;
      const key = await dispatch.requireRunKey('fal');
      const started: string[] = [];
      const run = await dispatch.runOnProvider(
        'fal',
        key,
        'fal-ai/flux/dev',
        { prompt: 'a lighthouse' },
        () => {},
        undefined,
        (id) => {
          started.push(id);
        },
      );
      const stored = await artifacts.importReference(run.outputs[0]!.url, run.outputs[0]!.content_type, undefined, null);
      return { started, hash: stored.hash };
    });
    const runs = Object.keys((await session.service.state()).runs as Record<string, unknown>);
    expect(outcome.started).toEqual(runs);
    expect(outcome.hash).toBe(
      createHash('sha256')
        .update(readFileSync(join(ROOT, 'fakes', 'fixtures', 'tiny.png')))
        .digest('hex'),
    );
    expect((await session.service.requestsTo('managed/run')).map((r) => r.json)).toEqual([
      { endpoint_id: 'fal-ai/flux/dev', input: { prompt: 'a lighthouse' } },
    ]);
    expect((await session.fakes.requests()).map((r) => r.host)).toEqual(['v3.fal.media']);
  });
});
