import { afterEach, expect, test } from 'vitest';
import { setTransport, type CommandRequest } from '../bridge/invoke';
import { webApi } from './webApi';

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
  expect(await webApi.localToolsAllowed!()).toBe(allowed);
  expect(calls[0]?.args).toEqual({ key: 'local_tools' });
});

test('renameProject and setHead answer nothing', async () => {
  recordCalls({ unexpected: true });
  expect(await webApi.renameProject!('p1', 'x')).toBeUndefined();
  expect(await webApi.setHead!('p1', 'n1')).toBeUndefined();
});

test('setProviderKey stores the trimmed key and refuses a blank one before any command', async () => {
  const calls = recordCalls();
  await webApi.setProviderKey!('fal', '  k  ');
  expect(calls.map((c) => [c.command, c.args])).toEqual([['set_provider_key', { provider: 'fal', key: 'k' }]]);
  calls.length = 0;
  await expect(webApi.setProviderKey!('fal', '   ')).rejects.toThrow('The key is empty.');
  expect(calls).toEqual([]);
});

test('deleteProviderKey removes the stored key', async () => {
  const calls = recordCalls();
  await webApi.deleteProviderKey!('fal');
  expect(calls.map((c) => [c.command, c.args])).toEqual([['delete_provider_key', { provider: 'fal' }]]);
});
