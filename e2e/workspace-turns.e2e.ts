// The workspace following the agent in Chromium against talvo --serve, the fake service answering
// as the included agent: sending, stopping, attaching through the browser file chooser and
// answering a question card.
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { queueAgentReply, startFakeService, type FakeService } from './fake-service';
import { ROOT, signInByCode, storeQuery, TALVO_SEAMS_BIN } from './harness';
import { openWorkspacePage, useTalvoSession } from './session';
import { schemeShots } from './start-support';

let fake: FakeService;
const scratch = mkdtempSync(join(tmpdir(), 'talvo-turns-'));

beforeAll(async () => {
  fake = await startFakeService();
  await fake.setState({ credits: { enabled: false } });
});

const session = useTalvoSession(
  () => Promise.resolve({ bin: TALVO_SEAMS_BIN || undefined }),
  () => ({ 'config.json': fake.configJson }),
);

afterAll(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

let projectId = '';

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
  const page = await openWorkspace();
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  await page.close();
  projectId = (await session.server.call<{ id: string }[]>('list_projects'))[0]!.id;
});

const openWorkspace = () => openWorkspacePage(session);

const reply = (say: string, gate?: string) => queueAgentReply(fake, say, gate);

const messages = () => session.server.call<Array<{ id: string; role: string; content: string; meta_json: string }>>('list_messages', { projectId });

const storedMeta = (id: string) => storeQuery(session.server, `SELECT meta_json FROM messages WHERE id = '${id}'`);

/** The composer is idle again: the live line is gone and Send is back. */
const idle = (page: Page) => page.waitForFunction(() => !document.querySelector('.live') && !document.querySelector('.stop-btn'));

test('a sent message shows its bubble and "Thinking", is stored once, and the reply follows', async () => {
  const before = (await messages()).filter((message) => message.role === 'user').length;
  await reply('Here is a poster idea.', 'hold-reply');
  const page = await openWorkspace();
  await page.locator('.composer-box textarea').fill('make a poster');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.locator('.msg.user .bubble', { hasText: 'make a poster' }).waitFor();
  await page.locator('.live-label', { hasText: 'Thinking' }).waitFor();
  await expect.poll(async () => (await messages()).filter((message) => message.role === 'user').length).toBe(before + 1);
  await fake.release('hold-reply');
  await page.locator('.messages').getByText('Here is a poster idea.').waitFor();
  await idle(page);
  expect(await page.locator('.msg.user .bubble', { hasText: 'make a poster' }).count()).toBe(1);
  await page.close();
});

test('Stop pressed before the turn is known ends the turn once it is', async () => {
  const page = await openWorkspace();
  // The user message is held on its way to the store, so the turn id cannot be back yet; the
  // agent's question to the brain, should the turn get that far, is never answered.
  let letThrough!: () => void;
  const held = new Promise<void>((resolve) => (letThrough = resolve));
  await page.route('**/ipc/insert_message', async (route) => {
    await held;
    await route.continue();
  });
  await page.route('**/ipc/brain_complete', () => undefined);
  await page.locator('.composer-box textarea').fill('make a poster, then stop');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.getByRole('button', { name: 'Stop' }).click();
  letThrough();
  await expect.poll(async () => (await messages()).at(-1)?.content).toBe('Stopped.');
  await idle(page);
  await page.close();
});

test('under --serve the paperclip attaches a picture through the browser file chooser, not a dialog of the host', async () => {
  const picture = join(scratch, 'shelf.png');
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'alpha.png'), picture);
  const inputs = async () =>
    (await session.server.call<Array<{ kind: string; title: string }>>('list_nodes', { projectId })).filter((node) => node.kind === 'input');
  const before = (await inputs()).length;
  const page = await openWorkspace();
  // The paperclip does nothing until a project is open.
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Attach files' }).click()]);
  expect(chooser.isMultiple()).toBe(true);
  await chooser.setFiles(picture);
  await page.getByRole('button', { name: 'Remove shelf.png' }).waitFor();
  await expect.poll(async () => (await inputs()).length).toBe(before + 1);
  expect((await inputs()).at(-1)?.title).toBe('shelf.png');
  expect(await page.getByText('Dialogs need a graphical display.').count()).toBe(0);
  await schemeShots(page, 'attach-browser-chooser');
  await page.close();
});

test('answering a question card stores the answer in its meta and starts a turn', async () => {
  const questionId = 'ask-size';
  await session.server.call('insert_message', {
    message: {
      id: questionId,
      project_id: projectId,
      role: 'assistant',
      content: 'Which size should the poster be?',
      plan_json: null,
      created_at: new Date().toISOString(),
      meta_json: JSON.stringify({
        kind: 'ask',
        ask: {
          id: 'q1',
          kind: 'choice',
          question: 'Which size should the poster be?',
          status: 'pending',
          options: [
            { label: 'Square', value: 'square' },
            { label: 'Tall', value: 'tall' },
          ],
        },
      }),
    },
  });
  await reply('Square it is.');
  const page = await openWorkspace();
  await page.getByRole('group', { name: 'Which size should the poster be?' }).getByRole('button', { name: 'Square' }).click();
  await page.locator('.messages').getByText('Square it is.').waitFor();
  const meta = JSON.parse(storedMeta(questionId));
  expect(meta.ask).toMatchObject({ status: 'answered', answer: 'Square' });
  expect((await messages()).some((message) => message.role === 'user' && message.content === 'Square')).toBe(true);
  await idle(page);
  await page.close();
});

// Pictures picked at once for a files question become input nodes one after another. When one
// of them fails to store, those made before it still answer the question; either way every
// input node the pick made is one the answer hands to the agent, so none is left unattached.
test.each([
  ['all three store', null, ['dawn.png', 'dusk.png', 'noon.png']],
  ['the third fails to store', 'The disk is full.', ['dawn.png', 'dusk.png']],
] as const)('a files question answered with several pictures picked at once: %s', async (_case, failure, answered) => {
  const questionId = `ask-photos-${answered.length}`;
  const question = `Which photos should I use? (${answered.length})`;
  await session.server.call('insert_message', {
    message: {
      id: questionId,
      project_id: projectId,
      role: 'assistant',
      content: question,
      plan_json: null,
      created_at: new Date().toISOString(),
      meta_json: JSON.stringify({ kind: 'ask', ask: { id: `q-${questionId}`, kind: 'files', question, status: 'pending', accept: ['image'], multiple: true } }),
    },
  });
  const pictures = ['dawn.png', 'dusk.png', 'noon.png'].map((name) => {
    const path = join(scratch, name);
    copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'alpha.png'), path);
    return path;
  });
  const inputs = async () =>
    (await session.server.call<Array<{ id: string; kind: string; title: string }>>('list_nodes', { projectId })).filter((node) => node.kind === 'input');
  const before = new Set((await inputs()).map((node) => node.id));
  const brainCalls = (await fake.requestsTo('brain')).length;
  const thanks = `Thanks, I have ${answered.length} photos.`;
  await reply(thanks);

  const page = await openWorkspace();
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  if (failure !== null) {
    let stored = 0;
    await page.route('**/ipc/store_artifact', async (route) => {
      stored += 1;
      if (stored === 3) await route.fulfill({ status: 500, contentType: 'text/plain', body: failure });
      else await route.continue();
    });
  }
  const card = page.getByRole('group', { name: question });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), card.getByRole('button', { name: 'Choose files' }).click()]);
  expect(chooser.isMultiple()).toBe(true);
  await chooser.setFiles(pictures);
  const send = card.getByRole('button', { name: `Send ${answered.length} files` });
  await send.waitFor();
  expect(await card.locator('.ask-chip').allTextContents()).toEqual(answered);
  // The failure is told once the pictures made before it are shown.
  if (failure !== null) await page.locator('.error-bar', { hasText: failure }).waitFor();
  await send.click();
  await page.locator('.messages').getByText(thanks).waitFor();

  const answer = `Added ${answered.join(', ')}`;
  expect(JSON.parse(storedMeta(questionId)).ask).toMatchObject({ status: 'answered', answer });
  const made = (await inputs()).filter((node) => !before.has(node.id));
  expect(made.map((node) => node.title)).toEqual(answered);
  // The agent is told of each picture as attached to this turn.
  const brain = (await fake.requestsTo('brain')).slice(brainCalls);
  expect(brain).toHaveLength(1);
  for (const title of answered) expect(brain[0]!.body).toContain(`\\"${title}\\" (attached)`);
  await idle(page);
  await page.close();
});
