// Agent turns in the served page through the page's own web API object and event bus: preview
// mode without keys, then live mode with the fake service as the included agent.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, type TalvoServer } from './harness';
import { openBridgePage } from './session';
import { sendTurn } from './agentTurn';

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

const openPage = (server: TalvoServer): Promise<Page> => openBridgePage({ server, browser });

describe('preview mode without keys', () => {
  let server: TalvoServer;
  let page: Page;

  beforeAll(async () => {
    server = await startTalvo();
    page = await openPage(server);
  });

  afterAll(async () => {
    await page?.close();
    await server?.stop();
  });

  test('a message is answered with the connect card, no thinking', async () => {
    const project = await server.call<{ id: string }>('create_project', { name: 'Poster' });
    const { answer, events, busyWhileLive } = await sendTurn(page, project.id, 'make a poster');
    expect(answer.user_message?.content).toBe('make a poster');
    expect(answer.user_message?.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/);
    expect(busyWhileLive).toBe(true);
    expect(events.map((event) => event.kind)).toEqual(['message', 'done']);
    expect(events[1]).toMatchObject({ status: 'no_brain' });
    const messages = await server.call<Array<{ role: string; content: string; meta_json: string }>>('list_messages', { projectId: project.id });
    const reply = messages.find((message) => message.role === 'assistant')!;
    expect(reply.content).toBe('Connect fal or Replicate so the agent can think.');
    expect(reply.meta_json).toBe(JSON.stringify({ kind: 'connect', reason: 'offline', turn_id: answer.turn_id }));
  });
});

describe('live mode without keys or credits', () => {
  let fake: FakeService;
  let server: TalvoServer;
  let page: Page;
  let projectId: string;

  beforeAll(async () => {
    fake = await startFakeService();
    await fake.setState({ credits: { enabled: false } });
    server = await startTalvo({ 'config.json': fake.configJson });
    await signInByCode(server);
    page = await openPage(server);
    projectId = (await server.call<{ id: string }>('create_project', { name: 'Turns' })).id;
  });

  afterAll(async () => {
    await page?.close();
    await server?.stop();
    await fake?.stop();
  });

  const reply = (text: string, delayMs = 0) => fake.queue({ route: 'brain', method: 'POST', delayMs, body: { text, label: 'Fake agent', remaining: 50 } });

  test('the first prompt holds the five sections; two unusable answers fail the turn', async () => {
    await fake.clearRequests();
    await reply('no json at all');
    await reply('still nothing');
    const { events } = await sendTurn(page, projectId, 'make a poster');
    const prompts = (await fake.requestsTo('brain')).filter((r) => r.method === 'POST').map((r) => (r.json as { prompt: string }).prompt);
    expect(prompts[0]).toBe(
      [
        'Connected providers: none yet (models can be planned, but running needs a key)',
        'Auto-run: off. A plan runs when the user presses its Run plan button; run_step on its own asks the user to approve that run, so call it only when the user wants to run something now.',
        'Files: none',
        "User's new message: make a poster",
        'Answer with one JSON object.',
      ].join('\n\n'),
    );
    expect(prompts[1]).toContain('Your last answer could not be used (');
    expect(events.map((event) => event.kind)).toEqual(['thinking', 'error', 'done']);
    expect(events.at(-1)).toMatchObject({ status: 'failed' });
  });

  test('eight unknown tools give the capped reply', async () => {
    for (let i = 0; i < 8; i++) await reply(JSON.stringify({ say: `try ${i}`, action: { type: `conjure_${i}` } }));
    const { events } = await sendTurn(page, projectId, 'make a poster');
    expect(events.filter((event) => event.kind === 'thinking')).toHaveLength(8);
    const last = events.filter((event) => event.kind === 'message').at(-1) as { message: { content: string } };
    expect(last.message.content).toBe("I've gone as far as I can in one go. Tell me how you'd like to continue and I'll pick it up from here.");
    expect(events.at(-1)).toMatchObject({ kind: 'done', status: 'capped' });
  });

  test('a message sent during a slow answer joins the turn; a stop ends it with "Stopped."', async () => {
    await fake.clearRequests();
    // The first answer waits until both messages are in, the second until the turn is stopped.
    await fake.queue({
      route: 'brain',
      method: 'POST',
      gate: 'first-answer',
      body: { text: JSON.stringify({ say: 'Hm.', action: { type: 'ponder' } }), label: 'Fake agent', remaining: 50 },
    });
    await fake.queue({
      route: 'brain',
      method: 'POST',
      gate: 'second-answer',
      body: { text: JSON.stringify({ say: 'Thinking more.', action: { type: 'ponder_more' } }), label: 'Fake agent', remaining: 50 },
    });
    const sent = await page.evaluate(async (projectId) => {
      const { webApi, appEvents } = window.__talvoTestBridge;
      const watch = { kinds: [] as string[], done: null as Promise<void> | null };
      let finished!: () => void;
      watch.done = new Promise<void>((resolve) => (finished = resolve));
      appEvents.on('agent://event', (event) => {
        watch.kinds.push(event.kind);
        if (event.kind === 'done') finished();
      });
      (window as unknown as { __turnWatch: typeof watch }).__turnWatch = watch;
      const first = (await webApi.agentSend!(projectId, 'make a poster', [])) as { turn_id: string };
      const added = (await webApi.agentSend!(projectId, 'make it blue', [])) as { turn_id: string };
      return { first: first.turn_id, added: added.turn_id };
    }, projectId);
    await fake.release('first-answer');
    // The second round has asked once its request reaches the fake (held there by its gate).
    const brainPosts = async () => (await fake.requestsTo('brain')).filter((r) => r.method === 'POST');
    for (const deadline = Date.now() + 30_000; (await brainPosts()).length < 2;) {
      if (Date.now() > deadline) throw new Error('the second round never asked the brain');
      await new Promise((settle) => setTimeout(settle, 20));
    }
    const kinds = await page.evaluate(async (turnId) => {
      const { webApi } = window.__talvoTestBridge;
      const watch = (window as unknown as { __turnWatch: { kinds: string[]; done: Promise<void> } }).__turnWatch;
      await webApi.agentStop!(turnId);
      await watch.done;
      return watch.kinds;
    }, sent.first);
    await fake.release('second-answer');
    expect(sent.added).toBe(sent.first);
    const prompts = (await brainPosts()).map((r) => (r.json as { prompt: string }).prompt);
    expect(prompts[1]).toContain('The person added: "make it blue"');
    expect(kinds.slice(-2)).toEqual(['message', 'done']);
    const messages = await server.call<Array<{ role: string; content: string }>>('list_messages', { projectId });
    expect(messages.at(-1)?.content).toBe('Stopped.');
  });

  test('settings and template texts through the web API object', async () => {
    const result = await page.evaluate(async (projectId) => {
      const { webApi } = window.__talvoTestBridge;
      const stored = await webApi.setAgentSettings!(projectId, { auto_run: true, budget_usd: 250.456 });
      const read = await webApi.agentSettings!(projectId);
      let refusal = '';
      try {
        await webApi.agentUseTemplate!(projectId, 'product-ad', { product: 'NOVA' }, []);
      } catch (error) {
        refusal = (error as Error).message;
      }
      const templates = await webApi.agentTemplates!();
      return { stored, read, refusal, ids: templates.map((t) => t.id) };
    }, projectId);
    expect(result.stored).toEqual({ auto_run: true, budget_usd: 100 });
    expect(result.read).toEqual({ auto_run: true, budget_usd: 100 });
    expect(result.refusal).toBe('Pick product photo for this template.');
    expect(result.ids).toEqual(['product-ad', 'tip-of-the-day', 'result-first']);
  });
});
