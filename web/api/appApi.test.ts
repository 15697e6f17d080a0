import { afterEach, expect, test, vi } from 'vitest';
import { setTransport } from '../bridge/invoke';
import { createAppApi, OPERATIONS, pickFiles, type WebApi } from './appApi';
import { MEDIA_EXTENSIONS } from '../core/format';
import { SERVICE_OPERATIONS } from '../core/services/operations';

afterEach(() => setTransport(null));

test('the facade has exactly the 43 operations', () => {
  const api = createAppApi(async () => ({}) as WebApi);
  expect(Object.keys(api).sort()).toEqual([...OPERATIONS].sort());
  expect(OPERATIONS).toHaveLength(43);
});

test('two calls before the chunk loads start one load and reach the same webApi', async () => {
  const listProjects = vi.fn(async () => []);
  const renameProject = vi.fn(async () => undefined);
  let loads = 0;
  const api = createAppApi(async () => {
    loads += 1;
    return { listProjects, renameProject } as Partial<WebApi> as WebApi;
  });
  await Promise.all([api.listProjects(), api.renameProject('p1', 'Spring ad')]);
  expect(loads).toBe(1);
  expect(renameProject).toHaveBeenCalledWith('p1', 'Spring ad');
});

test('a failed load rejects the call, and the next call loads again', async () => {
  let attempt = 0;
  const api = createAppApi(async () => {
    attempt += 1;
    if (attempt === 1) throw new Error('Failed to fetch dynamically imported module');
    return { listProjects: async () => [] } as Partial<WebApi> as WebApi;
  });
  await expect(api.listProjects()).rejects.toThrow('Failed to fetch dynamically imported module');
  await expect(api.listProjects()).resolves.toEqual([]);
});

test('an operation rejects with its method failure unchanged', async () => {
  const api = createAppApi(async () => ({ signOut: () => Promise.reject('keychain error: locked') }) as Partial<WebApi> as WebApi);
  await expect(api.signOut()).rejects.toBe('keychain error: locked');
});

test.each([
  [null, []],
  ['/home/u/a.png', ['/home/u/a.png']],
  [
    ['/a.png', '/b.glb'],
    ['/a.png', '/b.glb'],
  ],
])('pickFiles turns the dialog answer %j into %j', async (answer, paths) => {
  const args: unknown[] = [];
  setTransport(async (request) => {
    expect(request.command).toBe(SERVICE_OPERATIONS.dialogOpen);
    args.push(request.args);
    return answer;
  });
  expect(await pickFiles()).toEqual(paths);
  expect(args[0]).toEqual({ multiple: true, filters: [{ name: 'Media and 3D', extensions: [...MEDIA_EXTENSIONS] }] });
});
