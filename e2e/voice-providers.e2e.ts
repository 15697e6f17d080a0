// The voice and transcription providers in Chromium against `talvo --serve` (a seams build),
// whose provider requests reach the fake providers.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { ROOT, TALVO_SEAMS_BIN } from './harness';
import { useFakeProvidersSession } from './providerSession';
import { openBridgePage } from './session';

describe.skipIf(!TALVO_SEAMS_BIN)('voice and transcription providers (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const session = useFakeProvidersSession({ resetEachTest: true });

  const openPage = () => openBridgePage(session);

  test('an OpenAI key is tried before it is kept; a refused one is not kept', async () => {
    const page = await openPage();
    await page.evaluate(() => window.__talvoTestBridge.webApi.setProviderKey!('openai', 'sk-test'));
    expect((await session.fakes.requests()).map((r) => [r.method, r.path, r.headers.authorization])).toEqual([['GET', '/v1/models?limit=1', 'Bearer sk-test']]);
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBe('sk-test');

    await session.server.call('delete_provider_key', { provider: 'openai' });
    await session.fakes.queue({ path: '/v1/models', status: 401, body: { error: { message: 'Incorrect API key' } } });
    const refused = await page.evaluate(() =>
      window.__talvoTestBridge.webApi.setProviderKey!('openai', 'sk-bad').then(
        () => 'stored',
        (error: Error) => error.message,
      ),
    );
    expect(refused).toBe('OpenAI did not accept that key. Copy it again from platform.openai.com/api-keys.');
    expect(await session.server.call('get_provider_key', { provider: 'openai' })).toBeNull();
  });

  test('a stored ElevenLabs key shows its plan and credits without asking again', async () => {
    const page = await openPage();
    const entry = await page.evaluate(async () => {
      const { webApi } = window.__talvoTestBridge;
      await webApi.setProviderKey!('elevenlabs', 'el-e2e');
      return (await webApi.listProviderStatus!()).find((status) => status.id === 'elevenlabs');
    });
    expect(entry).toMatchObject({
      connected: true,
      account: { plan: 'Creator', credits_used: 1200, credits_limit: 100000, resets_at: '2027-01-01T00:00:00+00:00' },
    });
    expect((await session.fakes.requests()).map((r) => [r.path, r.headers['xi-api-key']])).toEqual([['/v1/user/subscription', 'el-e2e']]);
  });

  test('a two-part Deepgram script becomes one artifact of both parts joined', async () => {
    const page = await openPage();
    const outcome = await page.evaluate(async () => {
      const { webApi, dispatch, artifacts } = window.__talvoTestBridge;
      await webApi.setProviderKey!('deepgram', 'dg-e2e');
      const key = await dispatch.requireRunKey('deepgram');
      const statuses: string[] = [];
      const script = `${'a'.repeat(1000)}. ${'b'.repeat(899)}`;
      const run = await dispatch.runOnProvider('deepgram', key, 'deepgram/aura', { text: script }, (s) => statuses.push(s));
      const output = run.outputs[0]!;
      const stored = await artifacts.importReference(output.url, output.content_type, undefined, null);
      return { statuses, hash: stored.hash, kind: output.kind };
    });
    const mp3 = readFileSync(join(ROOT, 'fakes', 'fixtures', 'tiny.mp3'));
    const joined = Buffer.concat([mp3, Buffer.from('part-1'), mp3, Buffer.from('part-2')]);
    expect(outcome).toEqual({
      statuses: ['running', 'speaking part 1 of 2', 'speaking part 2 of 2'],
      hash: createHash('sha256').update(joined).digest('hex'),
      kind: 'audio',
    });
    expect((await session.fakes.requests()).filter((r) => r.pathname === '/v1/speak')).toHaveLength(2);
  });

  test('a Sonic run finds a voice by its label although the fake refuses the language filter', async () => {
    const page = await openPage();
    const raw = await page.evaluate(async () => {
      const { dispatch } = window.__talvoTestBridge;
      const run = await dispatch.runOnProvider('cartesia', 'sk_car_e2e', 'cartesia/sonic', { text: 'Hello.', voice: 'Narrator · Yours (2)' }, () => {});
      return run.raw;
    });
    expect(raw).toEqual({ tool: 'cartesia/sonic', parts: 1, voice: '22222222-2222-4222-8222-222222222222' });
    expect((await session.fakes.requests()).filter((r) => r.pathname === '/voices').every((r) => !('language' in r.query))).toBe(true);
  });

  test('transcriptions with timestamps give word timings in seconds', async () => {
    const page = await openPage();
    const timings = await page.evaluate(async () => {
      const { webApi, dispatch } = window.__talvoTestBridge;
      const audio = `data:audio/wav;base64,${btoa('RIFFfake audio')}`;
      const found: Record<string, unknown> = {};
      for (const [provider, model] of [
        ['openai', 'openai/transcribe'],
        ['deepgram', 'deepgram/nova'],
        ['assemblyai', 'assemblyai/universal'],
        ['cartesia', 'cartesia/ink'],
      ] as const) {
        await webApi.setProviderKey!(provider, `${provider}-e2e`);
        const run = await dispatch.runOnProvider(provider, `${provider}-e2e`, model, { file: audio, timestamps: true }, () => {});
        found[provider] = (run.raw as { timings?: unknown }).timings;
      }
      return found;
    });
    const words = [
      { start: 0.1, end: 0.5, text: 'Hello' },
      { start: 0.6, end: 0.9, text: 'there' },
      { start: 1.2, end: 1.6, text: 'friend.' },
    ];
    expect(timings).toEqual({ openai: words, deepgram: words, assemblyai: words, cartesia: words });
  });
});
