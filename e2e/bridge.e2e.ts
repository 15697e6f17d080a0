import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { loadPageBridge, screenshot } from './harness';
import { openBridgePage, useTalvoSession } from './session';

// The transport's own calls: one the program lost would fail here, never go again.
const session = useTalvoSession({ failOnRetry: true });

const openPage = () => openBridgePage(session);

function query(sql: string): Record<string, unknown>[] {
  const out = execFileSync('sqlite3', ['-readonly', '-json', join(session.server.dataDir, 'talvo.sqlite'), sql], { encoding: 'utf8' });
  return out.trim() ? (JSON.parse(out) as Record<string, unknown>[]) : [];
}

test('records written through recordStore survive a reload and are in talvo.sqlite', async () => {
  const page = await openPage();
  const written = await page.evaluate(async () => {
    const { recordStore } = window.__talvoTestBridge;
    const project = await recordStore.createProject('Bridge check');
    const nodeId = recordStore.newRecordId();
    await recordStore.insertNode({
      id: nodeId,
      project_id: project.id,
      kind: 'generation',
      title: 'A lighthouse at dusk',
      provider: 'fal',
      model_id: 'fal-ai/flux/dev',
      params_json: JSON.stringify({ prompt: 'lighthouse' }),
      input_node_ids: ['a', 'a', ''],
      cost_usd: 0.025,
      duration_ms: 1234.5,
      status: 'done',
      created_at: recordStore.newRecordTime(),
      ignored: 'not a column',
    });
    await recordStore.setHead(project.id, nodeId);
    const message = {
      id: recordStore.newRecordId(),
      project_id: project.id,
      role: 'user',
      content: 'Make a lighthouse — at dusk ✨',
      created_at: recordStore.newRecordTime(),
    };
    await recordStore.insertMessage(message);
    return { project, nodeId, message };
  });

  await page.reload();
  await loadPageBridge(page);
  const read = await page.evaluate(async (projectId) => {
    const { recordStore } = window.__talvoTestBridge;
    return {
      projects: await recordStore.listProjects(),
      nodes: await recordStore.listNodes(projectId),
      messages: await recordStore.listMessages(projectId),
    };
  }, written.project.id);

  expect(read.projects).toContainEqual({ ...written.project, head_node_id: written.nodeId });
  expect(read.nodes).toHaveLength(1);
  expect(read.nodes[0]).toMatchObject({
    id: written.nodeId,
    parent_id: null,
    params_json: '{"prompt":"lighthouse"}',
    input_node_ids: ['a', 'a', ''],
    cost_usd: 0.025,
    duration_ms: 1235,
    output_path: null,
  });
  expect(Object.keys(read.nodes[0]!)).toHaveLength(19);
  expect(read.messages).toEqual([{ ...written.message, plan_json: null, meta_json: null }]);

  const [row] = query(`SELECT id, duration_ms, input_node_ids, created_at FROM nodes WHERE project_id = '${written.project.id}'`);
  expect(row).toMatchObject({ id: written.nodeId, duration_ms: 1235, input_node_ids: '["a","a",""]' });
  expect(String(row!.created_at)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/);
  expect(query('SELECT content FROM messages')).toEqual([{ content: written.message.content }]);
  await screenshot(page, 'bridge-records');
});

type Refusal = { name: string; text: string; code: string | null };

test("a failed command reaches the page as the host's text and code", async () => {
  const page = await openPage();
  const failure = await page.evaluate(async () => {
    try {
      await window.__talvoTestBridge.adapter.store.cacheGet('k', Number.NaN);
      return 'answered';
    } catch (failure) {
      const { name, message, code } = failure as { name: string; message: string; code: string | null };
      return { name, text: message, code };
    }
  });
  expect(failure).toMatchObject({ name: 'HostError', code: 'invalid_args' });
  expect((failure as Refusal).text).toMatch(/ttlSecs/);
});

test('a body over 262144 bytes leaves the page through provider_upload', async () => {
  const page = await openPage();
  const failure = await page.evaluate(async () => {
    try {
      await window.__talvoTestBridge.adapter.http.fetch('https://uploads.example.org/v1/files?k=1', {
        method: 'POST',
        body: new Uint8Array(262145),
        headers: { 'x-note': 'größe' },
      });
      return 'answered';
    } catch (failure) {
      const { name, message, code } = failure as { name: string; message: string; code: string | null };
      return { name, text: message, code };
    }
  });
  // The command read the described request and refused the host: the raw body and its header arrived.
  expect(failure).toEqual({ name: 'HostError', text: 'uploads.example.org is not a provider Talvo can send files to.', code: 'message' });
});

test('smaller requests go through the shell HTTP bridge, which keeps to its allow-list', async () => {
  const page = await openPage();
  const outcome = await page.evaluate(async () => {
    try {
      await window.__talvoTestBridge.adapter.http.fetch('https://example.org/', { method: 'GET' });
      return { answered: true, failure: '' };
    } catch (failure) {
      return { answered: false, failure: String(failure) };
    }
  });
  expect(outcome.answered).toBe(false);
  expect(outcome.failure).not.toMatch(/not found/);
});

test('shell operation names reach the native side unchanged', async () => {
  const page = await openPage();
  const failure = await page.evaluate(() =>
    window.__talvoTestBridge.invoke('plugin:nothing|here', {}).then(
      () => 'answered',
      (failure: unknown) => (failure as Error).message,
    ),
  );
  // Unknown, or refused by the shell's permissions: either way the text names it whole.
  expect(failure).toMatch(/plugin:nothing\|here (not allowed|not found)|command plugin:nothing\|here not found/);
});

test('artifact bytes cross both ways as raw bodies', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    const { adapter, artifacts } = window.__talvoTestBridge;
    const bytes = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 31) % 256);
    const stored = await adapter.files.put(new Blob([bytes]), 'PNG', 'image/png', '');
    const back = await adapter.files.get(stored.path);
    const same = new Uint8Array(await back.arrayBuffer()).every((b, i) => b === bytes[i]) && back.size === bytes.length;
    return { stored, type: back.type, same, hash: await artifacts.sha256Hex(bytes) };
  });
  expect(result.same).toBe(true);
  expect(result.type).toBe('image/png');
  expect(result.stored.hash).toBe(result.hash);
  expect(result.stored.path.startsWith(session.server.dataDir)).toBe(true);
  expect(result.stored.path.endsWith('.png')).toBe(true);
});

test('a file picked in the page becomes the project head as an input node', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    const { recordStore, artifacts } = window.__talvoTestBridge;
    const project = await recordStore.createProject('Inputs');
    const file = new File([new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112])], 'Holiday Clip.MOV', { type: 'video/quicktime' });
    const node = await artifacts.attachInput(project.id, file);
    const fromData = await artifacts.importReference('data:image/png;base64,iVBORw0KGgo=', null, undefined, project.id);
    const temp = artifacts.temporaryReference(new Blob(['spoken']), 'line.mp3');
    const fromTemp = await artifacts.importReference(temp, null, undefined, project.id);
    const again = await artifacts.importReference(temp, null, undefined, project.id).then(
      () => 'stored twice',
      (failure: Error) => failure.message,
    );
    const projects = await recordStore.listProjects();
    return {
      node,
      head: projects.find((p) => p.id === project.id)!.head_node_id,
      stored: await recordStore.getNode(node.id),
      fromData,
      fromTemp,
      again,
      text: await artifacts.readReferenceText(fromTemp.path),
    };
  });
  expect(result.head).toBe(result.node.id);
  expect(result.stored).toEqual(result.node);
  expect(result.node).toMatchObject({ kind: 'input', title: 'Holiday Clip.MOV', params_json: '{"source":"Holiday Clip.MOV"}' });
  expect(result.node.output_path).toMatch(/\.mov$/);
  expect(result.node.output_path!.startsWith(session.server.dataDir)).toBe(true);
  expect(result.fromData.path).toMatch(/\.png$/);
  expect(result.fromTemp.path).toMatch(/\.mp3$/);
  expect(result.again).toBe('only temporary provider files can be imported');
  expect(result.text).toBe('spoken');
});
