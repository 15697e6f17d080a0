// Ratings, gap notices, support messages and usage batches from the served page reach the fake
// maker's service across origins, as the desktop window's page sends them.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startFakeService, type FakeService, type RecordedRequest } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, type TalvoServer } from './harness';
import { insertMessage } from './planSeeds';
import { expectLook, stillShot } from './start-support';

let fake: FakeService;
let server: TalvoServer;
let browser: Browser;

beforeAll(async () => {
  fake = await startFakeService();
  server = await startTalvo({ 'config.json': fake.configJson });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

async function openPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(server.url);
  return page;
}

const LOOKS = [
  ['light', 'wide', { width: 1280, height: 800 }],
  ['light', '860', { width: 860, height: 800 }],
  ['dark', 'wide', { width: 1280, height: 800 }],
  ['dark', '860', { width: 860, height: 800 }],
] as const;

async function openLook(scheme: 'light' | 'dark', viewport: { width: number; height: number }): Promise<Page> {
  const page = await browser.newPage({ viewport });
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
  await page.goto(server.url);
  return page;
}

async function until(route: string, count: number): Promise<RecordedRequest[]> {
  for (;;) {
    const found = (await fake.requestsTo(route)).filter((request) => request.method === 'POST');
    if (found.length >= count) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the help dialog in light and dark, wide and at 860 px', async () => {
  for (const [scheme, size, viewport] of LOOKS) {
    const page = await openLook(scheme, viewport);
    await page.getByText('Trouble signing in? Message us').click();
    await page.locator('.help-details dd').first().waitFor();
    await expectLook(page, '[role="dialog"][aria-label="Help and support"]', scheme);
    await stillShot(page, `help-${scheme}-${size}`);
    await page.close();
  }
});

test('the help form sends a support request; a 400 reply shows its sentence', async () => {
  const page = await openPage();
  await page.getByText('Trouble signing in? Message us').click();
  const dialog = page.getByRole('dialog', { name: 'Help and support' });
  await dialog.getByPlaceholder('What you were trying to do, and what you saw instead.').fill('  The code never arrives  ');
  await dialog.getByPlaceholder('you@example.com').fill('ada@example.com');
  await dialog.locator('.help-details dd').first().waitFor();
  await fake.queue({ route: 'support', status: 400, body: { error: 'Support is closed for maintenance.' } });
  await dialog.getByRole('button', { name: 'Send' }).click();
  expect(await dialog.getByRole('alert').textContent()).toBe('Support is closed for maintenance.');
  await fake.queue({ route: 'support', body: { id: 'ticket-1' } });
  await dialog.getByRole('button', { name: 'Send' }).click();
  await dialog.getByText('Message sent.').waitFor();
  const sent = await until('support', 2);
  expect(sent[1]?.body).toBe(
    JSON.stringify({
      category: 'sign-in',
      message: 'The code never arrives',
      email: 'ada@example.com',
      details: { app_version: '0.7.9', platform: 'linux', distribution: 'direct' },
    }),
  );
  await page.close();
});

test('a rating and a gap notice reach the service; usage batches arrive as plain text', async () => {
  await signInByCode(server);
  await server.call('onboarding_complete', { interests: [] });
  const project = await server.call<{ id: string }>('create_project', { name: 'Scans' });
  const message = (id: string, role: string, content: string, second: number, meta: object | null) =>
    insertMessage(server, { id, project_id: project.id, role, content, meta, created_at: new Date(Date.UTC(2026, 0, 1, 12, 0, second)).toISOString() });
  await message('u1', 'user', 'Scan my room in 3D', 1, null);
  await message('a1', 'assistant', "I can't scan rooms yet.", 2, {
    kind: 'reply',
    gap: { need: 'Make 3D Scans', why: 'No provider makes room scans.', alternatives: [{ label: 'A 3D model from a photo', prompt: 'Make a 3D model' }] },
  });
  await fake.clearRequests();

  const page = await openPage();
  await page.locator('.gap-card').waitFor();
  await page.getByRole('button', { name: 'Bad answer' }).click();
  await page.getByRole('button', { name: 'Too slow' }).click();
  await page.getByPlaceholder('What went wrong? (optional)').fill(' slow ');
  await page.getByRole('button', { name: 'Send feedback' }).click();
  await page.getByRole('button', { name: "Notify me when it's ready" }).click();
  await page.getByText("We'll email you when Talvo can do this.").waitFor();

  const feedback = (await until('feedback', 2)).map((request) => request.json as Record<string, unknown>);
  const rating = feedback.find((body) => body.type === 'rating')!;
  expect(Object.keys(rating)).toEqual(['type', 'rating', 'reasons', 'comment', 'kind', 'content', 'context', 'email']);
  expect(rating).toMatchObject({ rating: 'down', reasons: ['too_slow'], comment: 'slow', kind: 'reply', email: 'ada@example.com' });
  expect(rating.context).toEqual({
    request: 'Scan my room in 3D',
    model: null,
    steps: null,
    checks_missed: null,
    gap: 'Make 3D Scans',
    app_version: '0.7.9',
    platform: 'linux',
    distribution: 'direct',
  });
  expect(feedback.find((body) => body.type === 'notify')).toEqual({
    type: 'notify',
    need: 'Make 3D Scans',
    request: 'Scan my room in 3D',
    email: 'ada@example.com',
  });

  const [batch] = await until('events', 1);
  expect(batch?.headers['content-type']).toMatch(/^text\/plain/u);
  const body = batch?.json as { user_id?: string; events: { name: string }[]; user_properties: Record<string, unknown> };
  expect(body.events.map((event) => event.name)).toContain('app_opened');
  expect(body.user_properties).toMatchObject({ app_version: '0.7.9', platform: 'linux', distribution: 'direct' });
  await page.close();
});

test('the feedback panel and the gap card in light and dark, wide and at 860 px', async () => {
  for (const [scheme, size, viewport] of LOOKS) {
    const page = await openLook(scheme, viewport);
    await page.locator('.gap-card').waitFor();
    await page.getByRole('button', { name: 'Bad answer' }).click();
    await page.locator('.feedback-panel').waitFor();
    await expectLook(page, '.gap-card', scheme);
    await expectLook(page, '.feedback-panel', scheme);
    await stillShot(page, `feedback-gap-${scheme}-${size}`);
    await page.close();
  }
});
