// The workspace in Chromium against talvo --serve, signed in to a preview account whose onboarding is done.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { beforeAll, expect, test } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { insertMessage } from './planSeeds';
import { openWorkspacePage, useTalvoSession } from './session';
import { stillShot } from './start-support';
import { signInByCode } from './harness';

// An empty service base: the installation runs in preview mode, where any six digits sign in.
const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) });

interface Project {
  id: string;
  name: string;
}

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 860, height: 800 };

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
});

/** Rows of the store's own file, read with the sqlite3 shell. */
function projectRows(): string[] {
  const file = join(session.server.dataDir, 'talvo.sqlite');
  return execFileSync('sqlite3', [file, 'SELECT name FROM projects ORDER BY created_at'], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => line !== '');
}

const openWorkspace = (scheme: 'light' | 'dark', viewport = WIDE) => openWorkspacePage(session, { scheme, viewport });

/** Waits until the open project's name is the title. */
async function titled(page: Page, name: string): Promise<void> {
  await page.waitForFunction((text) => document.querySelector('.title-btn h1')?.textContent === text, name);
}

let seq = 0;
async function insertChat(projectId: string, role: string, content: string, meta?: object) {
  seq += 1;
  const created_at = new Date(Date.UTC(2026, 0, 1, 12, 0, seq)).toISOString();
  await insertMessage(session.server, { id: `e2e-${seq}-${Date.now()}`, project_id: projectId, role, content, meta, created_at });
}

test('a fresh data folder opens "First project" on its empty state; renaming writes the row', async () => {
  for (const scheme of ['light', 'dark'] as const) {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const page = await openWorkspace(scheme, viewport);
      await titled(page, 'First project');
      expect(await page.locator('.empty-state .example').count()).toBe(6);
      await stillShot(page, `workspace-empty-${scheme}-${size}`);
      await page.close();
    }
  }
  expect(projectRows()).toEqual(['First project']);

  const page = await openWorkspace('light');
  await titled(page, 'First project');
  await page.getByTitle('Rename project').click();
  await page.getByLabel('Project name').fill('  Spring launch ');
  await page.getByLabel('Project name').press('Enter');
  await titled(page, 'Spring launch');
  expect(projectRows()).toEqual(['Spring launch']);
  await page.close();
});

test('stored replies read as formatted text with their foot and notice lines', async () => {
  const [open] = await session.server.call<Project[]>('list_projects');
  await insertChat(open!.id, 'user', 'Make a poster of a cat');
  await insertChat(open!.id, 'assistant', 'Here is what I can do:\n1. **Draw** the cat\n2. Add `Dawn` as the title\n\nTell me which you like.', {
    kind: 'reply',
    brain: { tier: 'included', provider: null, label: 'Talvo Agent' },
    trace: [
      { tool: 'search_models', label: 'Searched models', summary: '3 found', ok: true, providers: ['fal', 'replicate'], models: ['a', 'b', 'c'] },
      { tool: 'run_step', label: 'Ran a step', summary: 'done', ok: true },
    ],
    suggestions: ['Make it 9:16'],
  });
  await insertChat(open!.id, 'assistant', 'Stopped.', { kind: 'notice' });

  for (const scheme of ['light', 'dark'] as const) {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const page = await openWorkspace(scheme, viewport);
      await page.locator('.agent-text').waitFor();
      expect(await page.locator('.msg.user .bubble').textContent()).toBe('Make a poster of a cat');
      expect(await page.locator('.agent-text').innerHTML()).toBe(
        '<p>Here is what I can do:</p><ol><li><strong>Draw</strong> the cat</li><li>Add <code>Dawn</code> as the title</li></ol><p>Tell me which you like.</p>',
      );
      expect(await page.locator('.brain-tag').getAttribute('title')).toBe('Answered by Talvo Agent, included with Talvo');
      expect(await page.locator('.trace-toggle').textContent()).toBe('Searched fal · Replicate · looked at 3 models · ran 1 step');
      expect(await page.locator('.notice-line').textContent()).toBe('Stopped.');
      if (scheme === 'light' && size === 'wide') {
        await page.locator('.trace-toggle').click();
        expect(await page.locator('.trace-list li').count()).toBe(2);
      }
      await stillShot(page, `workspace-chat-${scheme}-${size}`);
      await page.close();
    }
  }
});

test("a late list_messages answer for project A leaves project B's messages on screen", async () => {
  const [a] = await session.server.call<Project[]>('list_projects');
  const b = await session.server.call<Project>('create_project', { name: 'Project B' });
  await insertChat(b.id, 'user', 'Only in B');

  const page = await session.browser.newPage({ viewport: WIDE });
  // B is the newest and opens first; A's answer is held until B is open again.
  const held: Route[] = [];
  let holding = false;
  await page.route('**/ipc/list_messages', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}') as { projectId?: string };
    if (holding && body.projectId === a!.id) held.push(route);
    else void route.continue();
  });
  await page.goto(session.server.url);
  await page.locator('.msg.user .bubble').waitFor();
  holding = true;
  await page.getByRole('button', { name: a!.name, exact: true }).click();
  await expect.poll(() => held.length).toBe(1);
  await page.getByRole('button', { name: 'Project B', exact: true }).click();
  await titled(page, 'Project B');
  const answered = page.waitForResponse((response) => response.url().endsWith('/ipc/list_messages') && response.request() === held[0]!.request());
  await held[0]!.continue();
  await answered;
  // Two frames of the page: the late answer has been read and anything it changed is painted.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  expect(await page.locator('.msg.user .bubble').allTextContents()).toEqual(['Only in B']);
  expect(await page.locator('.agent-text').count()).toBe(0);
  await page.close();
});

test('at 860 px the drawer buttons show and the drawers slide in', async () => {
  const wide = await openWorkspace('light', WIDE);
  expect(await wide.getByRole('button', { name: 'Projects and settings' }).isVisible()).toBe(false);
  await wide.close();

  const page = await openWorkspace('light', NARROW);
  const rail = page.locator('.rail');
  expect(await rail.isVisible()).toBe(false);
  await page.getByRole('button', { name: 'Projects and settings' }).click();
  await expect.poll(async () => (await rail.boundingBox())?.x).toBe(0);
  expect(await page.locator('.app').getAttribute('data-drawer')).toBe('rail');
  await stillShot(page, 'workspace-drawer-rail-860');
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect.poll(() => rail.isVisible()).toBe(false);

  const timeline = page.locator('aside.timeline');
  await page.getByRole('button', { name: 'Timeline', exact: true }).click();
  await expect
    .poll(async () => {
      const box = await timeline.boundingBox();
      return box ? Math.round(box.x + box.width) : null;
    })
    .toBe(NARROW.width);
  expect(await page.locator('.app').getAttribute('data-drawer')).toBe('timeline');
  await stillShot(page, 'workspace-drawer-timeline-860');
  await page.close();
});
