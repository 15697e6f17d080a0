// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { HostError } from './hostFailures';
import { fakeChannel } from './fakeChannel';
import { createPlatformAdapter, ttlSecsFor } from './platformAdapter';
import { SHELL_OPERATIONS as OPS } from './shellOperations';

function adapterWith(handlers: Parameters<typeof fakeChannel>[0] = {}) {
  const channel = fakeChannel(handlers);
  return { channel, adapter: createPlatformAdapter({ ...channel, assetUrl: (p) => `asset:${p}` }) };
}

describe('store', () => {
  it('turns each method into one named command with camelCase arguments', async () => {
    const { channel, adapter } = adapterWith();
    const s = adapter.store;
    await s.createProject('P');
    await s.listProjects();
    await s.setHead('p', 'n');
    await s.listNodes('p');
    await s.updateMessageMeta('m', '{"x":1}');
    await s.setSetting('k', 'v');
    await s.cachePut('k', 'v');
    await s.clearCache();
    expect(channel.calls).toEqual([
      { command: 'create_project', args: { name: 'P' } },
      { command: 'list_projects', args: undefined },
      { command: 'set_head', args: { projectId: 'p', nodeId: 'n' } },
      { command: 'list_nodes', args: { projectId: 'p' } },
      { command: 'update_message_meta', args: { id: 'm', metaJson: '{"x":1}' } },
      { command: 'set_setting', args: { key: 'k', value: 'v' } },
      { command: 'cache_put', args: { key: 'k', value: 'v' } },
      { command: 'cache_clear', args: undefined },
    ]);
  });

  it.each([
    [Number.POSITIVE_INFINITY, 9007199254740991],
    [3.7, 3],
    [-2.5, -3],
    [0, 0],
    [Number.NaN, null],
  ])('cacheGet with ttl %s sends ttlSecs %s', async (ttl, expected) => {
    const { channel, adapter } = adapterWith({ cache_get: () => ['v', true] });
    expect(await adapter.store.cacheGet('k', ttl)).toEqual(['v', true]);
    expect(channel.calls[0]!.args).toEqual({ key: 'k', ttlSecs: expected });
    expect(JSON.stringify(channel.calls[0]!.args)).not.toMatch(/e\+|\./);
  });

  it('rounds duration_ms of nodes it inserts and updates', async () => {
    const { channel, adapter } = adapterWith();
    await adapter.store.insertNode({ id: 'n', duration_ms: 1234.5 });
    await adapter.store.updateNode({ id: 'n' });
    expect((channel.calls[0]!.args!.node as { duration_ms: unknown }).duration_ms).toBe(1235);
    expect((channel.calls[1]!.args!.node as { duration_ms: unknown }).duration_ms).toBeNull();
  });

  it('passes a rejection text on unchanged', async () => {
    const { adapter } = adapterWith({
      get_project: () => {
        throw 'database error: disk I/O error';
      },
    });
    await expect(adapter.store.getProject('x')).rejects.toBe('database error: disk I/O error');
  });
});

describe('files', () => {
  it('puts the blob as raw bytes with the cleaned extension and only usable headers', async () => {
    const stored = { path: '/d/a.png', hash: 'h', kind: 'image' };
    const { channel, adapter } = adapterWith({ store_artifact: () => stored });
    expect(await adapter.files.put(new Blob([Uint8Array.of(1, 2)]), 'PNG', 'image/png', 'p1')).toEqual(stored);
    await adapter.files.put(new Blob([]), 'tar.gz', 'imagé/png', '');
    const [first, second] = channel.named('store_artifact');
    expect(first!.body).toEqual(Uint8Array.of(1, 2));
    expect(first!.headers).toEqual({ 'x-talvo-ext': 'png', 'x-talvo-content-type': 'image/png', 'x-talvo-project': 'p1' });
    expect(second!.headers).toEqual({ 'x-talvo-ext': 'bin' });
  });

  it.each([
    ['/d/clip.mp4', Uint8Array.of(7, 8), 'video/mp4'],
    ['/d/blob.xyz', [7, 8], ''],
  ])('get of %s answers a blob typed by its extension', async (path, answer, type) => {
    const { channel, adapter } = adapterWith({ read_artifact: () => answer });
    const blob = await adapter.files.get(path);
    expect(blob.type).toBe(type);
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(Uint8Array.of(7, 8));
    expect(channel.calls[0]).toEqual({ command: 'read_artifact', args: { path } });
  });

  it.each([
    ['clip.mp4', '/d/x.png', [{ name: 'MP4', extensions: ['mp4'] }]],
    ['clip', '/d/x.png', [{ name: 'PNG', extensions: ['png'] }]],
    ['clip.', '/d/x.png', undefined],
  ])('saveAs %s offers the filter %j', async (name, path, filters) => {
    const { channel, adapter } = adapterWith({ [OPS.dialogSave]: () => '/home/u/out' });
    const savedTo: string[] = [];
    expect(await adapter.files.saveAs(path, name, (dest) => savedTo.push(dest))).toBe(true);
    expect(savedTo).toEqual(['/home/u/out']);
    const options = channel.calls[0]!.args!;
    expect(options.defaultPath).toBe(name);
    expect(options.filters).toEqual(filters);
    expect('filters' in options).toBe(filters !== undefined);
    expect(channel.calls[1]).toEqual({ command: 'export_artifact', args: { path, dest: '/home/u/out' } });
  });

  it('saveAs answers false and copies nothing when the dialog is cancelled', async () => {
    const { channel, adapter } = adapterWith({ [OPS.dialogSave]: () => null });
    const onSaved = vi.fn();
    expect(await adapter.files.saveAs('/d/x.png', 'x.png', onSaved)).toBe(false);
    expect(channel.named('export_artifact')).toHaveLength(0);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('addInput and url', async () => {
    const { channel, adapter } = adapterWith({ add_input_node: () => ({ id: 'n' }) });
    expect(await adapter.files.addInput('p', '/home/u/a.png')).toEqual({ id: 'n' });
    expect(channel.calls[0]).toEqual({ command: 'add_input_node', args: { projectId: 'p', path: '/home/u/a.png' } });
    expect(adapter.files.url('/d/a.png')).toBe('asset:/d/a.png');
  });
});

describe('keys.supports', () => {
  it.each([
    ['a key', () => 'sk-1', true],
    ['no key', () => null, true],
    [
      'an unknown id',
      () => {
        throw new HostError('Unknown provider.', 'unknown_provider');
      },
      false,
    ],
    // The code decides: the same words under another code are some other failure.
    [
      'the words of an unknown id without its code',
      () => {
        throw new HostError('Unknown provider.', 'message');
      },
      true,
    ],
    [
      'no connection',
      () => {
        throw new HostError('http error: error sending request', 'http');
      },
      true,
    ],
  ])('answers for %s and asks only once', async (_, handler, expected) => {
    const { channel, adapter } = adapterWith({ get_provider_key: handler });
    const [a, b] = [adapter.keys.supports('fal'), adapter.keys.supports('fal')];
    expect(a).toBe(b);
    expect(await a).toBe(expected);
    expect(await adapter.keys.supports('fal')).toBe(expected);
    expect(channel.calls).toHaveLength(1);
    expect(adapter.keys.supported.has('fal')).toBe(true);
  });

  it('get, set, delete and list are plain commands', async () => {
    const { channel, adapter } = adapterWith({ list_provider_keys: () => ['fal'] });
    await adapter.keys.set('fal', 'k');
    await adapter.keys.delete('fal');
    expect(await adapter.keys.list()).toEqual(['fal']);
    expect(channel.calls.map((c) => [c.command, c.args])).toEqual([
      ['set_provider_key', { provider: 'fal', key: 'k' }],
      ['delete_provider_key', { provider: 'fal' }],
      ['list_provider_keys', undefined],
    ]);
  });
});

describe('ttlSecsFor', () => {
  it('keeps the value a plain integer', () => {
    expect(ttlSecsFor(2 ** 60)).toBe(9007199254740991);
    expect(ttlSecsFor('5' as unknown as number)).toBeNull();
  });
});
