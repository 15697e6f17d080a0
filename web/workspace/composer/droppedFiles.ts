// Dropped files live in memory under "webfile:" paths until they become input nodes.

export const WEBFILE_PREFIX = 'webfile:';

const dropped = new Map<string, File>();
let counter = 0;

export function registerDroppedFiles(files: readonly File[]): string[] {
  return files.map((file) => {
    const path = `${WEBFILE_PREFIX}${Date.now().toString(36)}-${(counter++).toString(36)}`;
    dropped.set(path, file);
    return path;
  });
}

/** The file kept under a path, taken out: a path is good for one use. */
export function takeDroppedFile(path: string): File | null {
  const file = dropped.get(path) ?? null;
  dropped.delete(path);
  return file;
}
