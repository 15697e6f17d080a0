// The agent's thinking operation in the served page, through the real brain_complete command to
// the fake maker's service, signed in by e-mail code.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, type TalvoServer } from './harness';
import { openBridgePage } from './session';

let fake: FakeService;
let server: TalvoServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  fake = await startFakeService();
  server = await startTalvo({ 'config.json': fake.configJson });
  browser = await launchBrowser();
  await signInByCode(server);
  page = await openBridgePage({ server, browser });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

/** One included-agent round from the page: its answer, or the failure's name and fields. */
function thinkInPage() {
  return page.evaluate(async () => {
    const { think } = window.__talvoTestBridge.agentBrain;
    try {
      return { answer: await think('included', 'System text', 'Prompt text', null) };
    } catch (error) {
      const { name, message, code, retryAfter, resetsAt } = error as Error & Record<string, unknown>;
      return { failure: { name, message, code, retryAfter, resetsAt } };
    }
  });
}

test('the included agent answers through brain_complete with its label', async () => {
  const text = '{"say":"Hello from the fake","action":{"type":"reply"}}';
  await fake.queue({ route: 'brain', method: 'POST', body: { text, label: 'Fake agent', remaining: 9 } });
  expect(await thinkInPage()).toEqual({
    answer: { text, tag: { tier: 'included', provider: null, label: 'Fake agent' } },
  });
  const sent = await fake.requestsTo('brain');
  expect(sent.at(-1)?.json).toEqual({ system: 'System text', prompt: 'Prompt text' });
});

test('a busy reply becomes a BrainError with its Retry-After', async () => {
  await fake.queue({ route: 'brain', method: 'POST', status: 429, headers: { 'Retry-After': '20' }, body: { error: 'Busy.' } });
  const { failure } = await thinkInPage();
  expect(failure).toMatchObject({ name: 'BrainError', code: 'busy', retryAfter: 20 });
});
