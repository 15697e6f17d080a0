// Chat cards and dropped files in Chromium against talvo --serve, in a preview account whose
// onboarding is done.
import { join } from 'node:path';
import { beforeAll, expect, test } from 'vitest';
import { signInByCode, storeQuery } from './harness';
import { insertMessage } from './planSeeds';
import { openWorkspacePage, useTalvoSession } from './session';
import { stillShot } from './start-support';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

const session = useTalvoSession({}, { 'config.json': JSON.stringify({ api_url: '/' }) });

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 860, height: 800 };

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
});

const openWorkspace = (scheme: 'light' | 'dark', viewport = WIDE) => openWorkspacePage(session, { scheme, viewport });

let seq = 0;
async function insertCard(projectId: string, content: string, meta: object) {
  seq += 1;
  const id = `cards-${seq}`;
  await insertMessage(session.server, { id, project_id: projectId, content, meta, created_at: new Date(Date.UTC(2026, 0, 1, 12, 0, seq)).toISOString() });
  return id;
}

const storedMeta = (id: string) => storeQuery(session.server, `SELECT meta_json FROM messages WHERE id = '${id}'`);

test('seeded cards show in both themes and widths; markup from the service stays text', async () => {
  // The first visit makes the first project.
  const page = await openWorkspace('light');
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  await page.close();
  const [open] = await session.server.call<{ id: string }[]>('list_projects');
  await insertCard(open!.id, '', { kind: 'connect', reason: 'daily_limit', resets_at: null });
  await insertCard(open!.id, '<img src=x onerror="window.__hit=1">The model failed.', { kind: 'error' });
  const approval = await insertCard(open!.id, '', {
    kind: 'approval',
    approval: {
      plan_message_id: 'none',
      step_index: 0,
      step_id: 's1',
      step_title: 'Poster',
      capability: 'image',
      card: { provider: 'fal', model_id: 'fal-ai/flux/dev', display_name: 'FLUX dev' },
      prompt: '',
      input_node_ids: [],
      estimate_usd: null,
      reason: 'It runs on your own credits.',
      status: 'pending',
    },
  });

  for (const scheme of ['light', 'dark'] as const) {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const shown = await openWorkspace(scheme, viewport);
      await shown.locator('.approval-card').waitFor();
      expect(await shown.locator('.connect-card .agent-card-title').textContent()).toBe("Today's included requests are used up");
      expect(await shown.locator('.connect-card .agent-card-foot').textContent()).toContain("this computer's keyring");
      expect(await shown.locator('.error-card .agent-card-text').textContent()).toBe('<img src=x onerror="window.__hit=1">The model failed.');
      expect(await shown.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
      await stillShot(shown, `workspace-cards-${scheme}-${size}`);
      await shown.close();
    }
  }

  const answering = await openWorkspace('light');
  await answering.getByRole('button', { name: 'Not now' }).click();
  await answering.getByText('Skipped').waitFor();
  await expect.poll(() => storedMeta(approval)).toContain('"status":"declined"');
  await answering.close();
});

test('dropping a picture and notes.txt adds one input node and names the file left out', async () => {
  const page = await openWorkspace('light');
  await page.waitForFunction(() => document.querySelector('.title-btn h1')?.textContent === 'First project');
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGP436CAFTEMLQkAweBnweGioCAAAAAASUVORK5CYII=';
  await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'photo.png', { type: 'image/png' }));
    transfer.items.add(new File(['notes'], 'notes.txt', { type: 'text/plain' }));
    const main = document.querySelector('main')!;
    main.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    main.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, png);
  await page.getByText('Talvo works from images, video, audio and 3D files, so notes.txt was left out.').waitFor();
  await expect
    .poll(async () => {
      const [open] = await session.server.call<{ id: string }[]>('list_projects');
      const nodes = await session.server.call<{ kind: string }[]>('list_nodes', { projectId: open!.id });
      return nodes.length;
    })
    .toBe(1);
  expect(page.url()).toBe(`${session.server.origin}/`);
  await page.close();
});

test('finished jobs show their results: the dropped picture in full, a missing text file as a sentence', async () => {
  const [open] = await session.server.call<{ id: string }[]>('list_projects');
  const [picture] = await session.server.call<{ id: string; output_path: string }[]>('list_nodes', { projectId: open!.id });
  await session.server.call('insert_node', {
    node: nodeRecord({
      id: 'text-result',
      project_id: open!.id,
      kind: 'step',
      title: 'Caption',
      output_path: join(session.server.dataDir, 'gone', 'caption.txt'),
      output_kind: 'text',
      duration_ms: 2500,
      created_at: new Date(Date.UTC(2026, 0, 1, 13)).toISOString(),
    }),
  });
  await insertCard(open!.id, 'Here it is.', { kind: 'done', final_node_id: picture!.id, checks: [{ goal: 'One picture', met: true, evidence: '' }] });
  await insertCard(open!.id, 'And the caption.', { kind: 'done', final_node_id: 'text-result', suggestions: ['Shorter'] });

  for (const scheme of ['light', 'dark'] as const) {
    for (const [size, viewport] of [
      ['wide', WIDE],
      ['860', NARROW],
    ] as const) {
      const page = await openWorkspace(scheme, viewport);
      await page.locator('.text-card pre', { hasText: 'Could not read this file.' }).waitFor();
      expect(decodeURIComponent((await page.locator('.job-result img.viewer-media').getAttribute('src')) ?? '')).toContain(picture!.output_path);
      await page.waitForFunction(() => (document.querySelector<HTMLImageElement>('.job-result img.viewer-media')?.naturalWidth ?? 0) > 0);
      expect(await page.locator('.job-result-bar .muted').allTextContents()).toEqual(['Image', 'Text · made in 2.5 s']);
      await stillShot(page, `workspace-results-${scheme}-${size}`);
      await page.close();
    }
  }
});
