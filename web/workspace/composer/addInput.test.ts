import { afterEach, expect, test, vi } from 'vitest';

const attachInput = vi.fn(async (projectId: string, file: File) => ({ id: 'n1', project_id: projectId, title: file.name }));
const addInput = vi.fn(async () => ({ id: 'native' }));
vi.mock('../../bridge/artifactRefs', () => ({ attachInput }));
vi.mock('../../bridge/platformAdapter', () => ({ getPlatformAdapter: () => ({ files: { addInput } }) }));

const { addInputNode, DROPPED_FILE_GONE } = await import('./addInput');
const { registerDroppedFiles } = await import('./droppedFiles');

afterEach(() => vi.clearAllMocks());

test('a dropped file is stored once; a used or unknown webfile: path never reaches the native side', async () => {
  const file = new File(['png'], 'cat.png');
  const [path] = registerDroppedFiles([file]);
  expect(await addInputNode('p1', path!)).toMatchObject({ id: 'n1', title: 'cat.png' });
  expect(attachInput).toHaveBeenCalledWith('p1', file);
  await expect(addInputNode('p1', path!)).rejects.toThrow(DROPPED_FILE_GONE);
  await expect(addInputNode('p1', 'webfile:zz-0')).rejects.toThrow(DROPPED_FILE_GONE);
  expect(addInput).not.toHaveBeenCalled();
  expect(attachInput).toHaveBeenCalledTimes(1);
});

test('a picked file goes to the native side by its path', async () => {
  await addInputNode('p1', '/home/me/cat.png');
  expect(addInput).toHaveBeenCalledWith('p1', '/home/me/cat.png');
});
