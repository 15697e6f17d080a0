// Planning tools in the served page: the fake service answers as the included agent and the page's
// catalogue sources are a scripted fal catalogue with prices.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, type TalvoServer } from './harness';
import { sendTurn, type TurnRecord } from './agentTurn';
import { openBridgePage } from './session';

let browser: Browser;
let fake: FakeService;
let server: TalvoServer;
let page: Page;

/** Points the page's catalogue at one fal model per capability, priced as given (null: unpriced). */
async function useCatalogue(price: number | null): Promise<void> {
  await server.call('cache_clear', {});
  await page.evaluate(async (price) => {
    const { catalogue } = window.__talvoTestBridge;
    catalogue.connectCatalogueSources(
      window.__talvoTestBridge.fakeCatalogueSources({
        fal: {
          runKey: async () => 'user-key',
          search: async (_key, _filter, category) => [
            { ...catalogue.emptyModelCard(), provider: 'fal', model_id: `fal-ai/${category}-model-${price}`, display_name: 'Fake model', category },
          ],
          prices: async (_key, ids) => new Map(price === null ? [] : ids.map((id) => [id, [price, 'image'] as [number, string]])),
        },
      }),
    );
  }, price);
}

const sendAndWait = (projectId: string, text: string) => sendTurn(page, projectId, text);

const think = (say: string, action: Record<string, unknown>) =>
  fake.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action }), label: 'Fake agent', remaining: 50 } });
const poster = { type: 'propose_plan', summary: 'A fox poster', steps: [{ title: 'Poster', capability: 'text-to-image', prompt: 'a fox poster' }] };
const prompts = async () => (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
const kinds = (record: TurnRecord) => record.events.map((event) => event.kind);

beforeAll(async () => {
  browser = await launchBrowser();
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
  server = await startTalvo({ 'config.json': fake.configJson });
  await signInByCode(server);
  page = await openBridgePage({ server, browser });
});

afterAll(async () => {
  await page?.close();
  await server?.stop();
  await fake?.stop();
  await browser?.close();
});

describe('proposals', () => {
  test('a plan without a goal is sent back once; with a goal it is saved with its models', async () => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Plans' })).id;
    await useCatalogue(0.04);
    await fake.clearRequests();
    await think('Here is a plan.', poster);
    await think('Here is a plan.', { ...poster, goal: ['shows a fox'] });
    const record = await sendAndWait(projectId, 'make a fox poster');
    expect((await prompts())[1]).toContain('Nothing was shown: the plan has no "goal".');
    expect(kinds(record).filter((kind) => kind !== 'thinking' && kind !== 'tool' && kind !== 'tool_result')).toEqual(['plan', 'done']);
    const messages = await server.call<Array<{ role: string; plan_json: string | null }>>('list_messages', { projectId });
    const plan = JSON.parse(messages.find((message) => message.plan_json)!.plan_json!);
    expect(plan).toMatchObject({
      planner: 'agent',
      goal: ['shows a fox'],
      steps: [{ capability: 'text-to-image', selected: 'fal-ai/text-to-image-model-0.04' }],
    });
    expect(plan.steps[0].candidates.map((card: { model_id: string }) => card.model_id)).toEqual(['fal-ai/text-to-image-model-0.04']);
  });

  test.each([
    ['every step priced at $0.40 starts a job', 0.4, {}, { status: 'running', estimate_usd: 0.4, budget_usd: 0.48, spent_usd: 0 }],
    ['an unpriced step starts none', null, {}, null],
    [
      "a brain's own zero-priced card is left out",
      null,
      { model_id: 'own/free', card: { provider: 'fal', model_id: 'own/free', unit_price: 0, unit: 'image' } },
      null,
    ],
  ])('auto-run with a $0.50 budget: %s', async (_, price, extra, job) => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Auto' })).id;
    await page.evaluate((projectId) => window.__talvoTestBridge.webApi.setAgentSettings!(projectId, { auto_run: true, budget_usd: 0.5 }), projectId);
    await useCatalogue(price);
    await think('Here is a plan.', { ...poster, goal: ['shows a fox'], steps: [{ ...poster.steps[0], ...extra }] });
    const record = await sendAndWait(projectId, 'make a fox poster');
    const planEvent = record.events.find((event) => event.kind === 'plan') as { message: { meta_json: string; plan_json: string } };
    expect(JSON.parse(planEvent.message.meta_json).job ?? null).toEqual(job);
    const ids = JSON.parse(planEvent.message.plan_json).steps[0].candidates.map((card: { model_id: string }) => card.model_id);
    expect(ids).not.toContain('own/free');
  });
});

describe('questions and lookups', () => {
  test('a one-option choice is refused; two options wait, and the answer starts a turn quoting both', async () => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Ask' })).id;
    await fake.clearRequests();
    await think('Which?', { type: 'ask_user', kind: 'choice', question: 'Which style?', options: ['Bold'] });
    await think('Which?', { type: 'ask_user', kind: 'choice', question: 'Which style?', options: ['Bold', 'Soft'] });
    const asked = await sendAndWait(projectId, 'make a poster');
    expect((await prompts())[1]).toContain(
      'Nothing was asked: a choice takes 2 to 6 options and this one had 1. Ask again with the right options, or decide yourself.',
    );
    expect(asked.events.at(-1)).toMatchObject({ kind: 'done', status: 'awaiting_input' });
    await think('Soft it is.', { type: 'reply' });
    await sendAndWait(projectId, 'the second one');
    const last = (await prompts()).at(-1)!;
    expect(last).toContain('Which style?');
    expect(last).toContain('Soft');
    const messages = await server.call<Array<{ meta_json: string | null }>>('list_messages', { projectId });
    const question = messages.map((m) => JSON.parse(m.meta_json ?? '{}').ask).find(Boolean);
    expect(question).toMatchObject({ status: 'answered', answer: 'Soft' });
  });

  test('an unknown capability and an unseen model give their notes and no tool events', async () => {
    const projectId = (await server.call<{ id: string }>('create_project', { name: 'Lookups' })).id;
    await fake.clearRequests();
    await think('Searching.', { type: 'search_models', capability: 'make-magic' });
    await think('Reading.', { type: 'inspect_model', model_id: 'fal-ai/never-seen' });
    await think('Done.', { type: 'reply' });
    const record = await sendAndWait(projectId, 'find me a model for posters');
    const sent = await prompts();
    expect(sent[1]).toContain('There is no capability "make-magic". Use one of the listed ids.');
    expect(sent[2]).toContain('Unknown model id. Search first and use an id from the results.');
    expect(record.events.filter((event) => event.tool === 'search_models' || event.tool === 'inspect_model')).toEqual([]);
  });
});
