import { afterEach, expect, test, vi } from 'vitest';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import { startWebApi } from './webApi';

// The resume of cut-off runs that the API object schedules at start is held back for good: on a
// slow machine it would otherwise come due in the middle of a test and show among what it sent.
vi.useFakeTimers({ toFake: ['setTimeout'] });
const webApi = startWebApi();
vi.useRealTimers();

afterEach(() => setTransport(null));

function recordCalls(answer: unknown = null) {
  const calls: CommandRequest[] = [];
  setTransport(async (request) => {
    calls.push(request);
    return answer;
  });
  return calls;
}

test.each([
  ['createProject', ['Spring ad'], 'create_project', { name: 'Spring ad' }],
  ['listProjects', [], 'list_projects', {}],
  ['renameProject', ['p1', 'Summer ad'], 'rename_project', { id: 'p1', name: 'Summer ad' }],
  ['listNodes', ['p1'], 'list_nodes', { projectId: 'p1' }],
  ['listMessages', ['p1'], 'list_messages', { projectId: 'p1' }],
  ['setHead', ['p1', 'n1'], 'set_head', { projectId: 'p1', nodeId: 'n1' }],
  ['addInputNode', ['p1', '/home/u/a.png'], 'add_input_node', { projectId: 'p1', path: '/home/u/a.png' }],
  ['setLocalToolsAllowed', [true], 'set_setting', { key: 'local_tools', value: 'allowed' }],
  ['setLocalToolsAllowed', [false], 'delete_setting', { key: 'local_tools' }],
  ['signOut', [], 'auth_sign_out', {}],
] as const)('%s(%j) sends %s %j', async (operation, args, command, sent) => {
  const calls = recordCalls();
  const method = webApi[operation] as (...a: unknown[]) => Promise<unknown>;
  await method(...args);
  expect(calls.map((c) => [c.command, c.args ?? {}])).toEqual([[command, sent]]);
});

test.each([
  ['allowed', true],
  ['yes', false],
  [null, false],
])('localToolsAllowed reads %j as %s', async (stored, allowed) => {
  const calls = recordCalls(stored);
  expect(await webApi.localToolsAllowed()).toBe(allowed);
  expect(calls[0]?.args).toEqual({ key: 'local_tools' });
});

test('refreshCredits asks for a synchronised status and answers it', async () => {
  const calls = recordCalls({ status: 200, body: { enabled: true, balance: 640, daily_limit: 500, daily_left: 120, run_max: 300 } });
  expect(await webApi.refreshCredits()).toEqual({ enabled: true, balance: 640, daily_limit: 500, daily_left: 120, run_max: 300 });
  expect(calls.map((c) => [c.command, c.args])).toEqual([['credits_call', { op: 'status', query: '?sync=1', body: null }]]);
});

test.each([
  ['a text under the limit', 'short 😀', 'short 😀'],
  ['an emoji that straddles the limit', `${'a'.repeat(199_999)}😀b`, `${'a'.repeat(199_999)}😀`],
  ['emoji only', '😀'.repeat(200_001), '😀'.repeat(200_000)],
  ['plain text over the limit', 'x'.repeat(200_005), 'x'.repeat(200_000)],
])('readText keeps at most 200,000 code points: %s', async (_name, stored, read) => {
  const calls = recordCalls(Array.from(new TextEncoder().encode(stored)));
  expect(await webApi.readText('projects/p1/notes.txt')).toBe(read);
  expect(calls.map((c) => [c.command, c.args])).toEqual([['read_artifact', { path: 'projects/p1/notes.txt' }]]);
});

test('renameProject and setHead answer nothing', async () => {
  recordCalls({ unexpected: true });
  expect(await webApi.renameProject('p1', 'x')).toBeUndefined();
  expect(await webApi.setHead('p1', 'n1')).toBeUndefined();
});

test('setProviderKey stores the trimmed key and refuses a blank one before any command', async () => {
  const calls = recordCalls();
  await webApi.setProviderKey('fal', '  k  ');
  expect(calls.map((c) => [c.command, c.args])).toEqual([['set_provider_key', { provider: 'fal', key: 'k' }]]);
  calls.length = 0;
  await expect(webApi.setProviderKey('fal', '   ')).rejects.toThrow('The key is empty.');
  expect(calls).toEqual([]);
});

test('deleteProviderKey removes the stored key', async () => {
  const calls = recordCalls();
  await webApi.deleteProviderKey('fal');
  expect(calls.map((c) => [c.command, c.args])).toEqual([['delete_provider_key', { provider: 'fal' }]]);
});

test.each([
  [{ id: 'n1', title: 'My: poster?', output_path: '/data/artifacts/ab.png' }, 'My- poster-.png'],
  [{ id: 'n1', title: 'Cut.PNG', output_path: '/data/artifacts/ab.png' }, 'Cut.PNG'],
])('saveArtifact offers %j as %s', async (node, name) => {
  const calls = recordCalls();
  setTransport(async (request) => {
    calls.push(request);
    return request.command === 'get_node' ? { ...node, project_id: 'p', input_node_ids: [], params_json: '{}', status: 'done' } : true;
  });
  await webApi.saveArtifact('n1');
  const save = calls.find((c) => c.command !== 'get_node');
  expect(JSON.stringify(save?.args)).toContain(JSON.stringify(name));
});

test('saveArtifact without a stored file fails with its sentence', async () => {
  setTransport(async () => ({ id: 'n1', title: 't', output_path: null, project_id: 'p', input_node_ids: [], params_json: '{}', status: 'running' }));
  await expect(webApi.saveArtifact('n1')).rejects.toThrow('There is no file to save for this result yet.');
});

test('the busy probe answers true while a turn is live', async () => {
  const { isBusy } = await import('../core/busyProbe');
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  setTransport(async (request) => {
    if (request.command === 'list_messages') {
      await held;
      return [];
    }
    if (request.command === 'brain_status') return { available: false, label: 'x', reason: null, remaining: null, resets_at: null };
    return request.command.startsWith('list') ? [] : null;
  });
  // The services are started by the first operation that needs them.
  await webApi.localToolsAllowed();
  expect(isBusy()).toBe(false);
  const sent = webApi.agentSend('p1', 'hello', []);
  expect(isBusy()).toBe(true);
  const { appEvents } = await import('../core/events');
  const done = new Promise<void>((resolve) => appEvents.on('agent://event', (event) => event.kind === 'done' && resolve()));
  release();
  await sent;
  await done;
  await vi.waitFor(() => expect(isBusy()).toBe(false), { timeout: 30_000 });
});

test('agentChooseModel always refuses on the desktop', async () => {
  await expect(webApi.agentChooseModel('gpt')).rejects.toThrow(/^Choose the agent model in the web app at .+; this app uses your choice from there\.$/);
});
