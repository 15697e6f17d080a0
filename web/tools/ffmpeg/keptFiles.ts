// The editor's files kept by the page between starts, keyed by their content-hashed paths. The
// desktop window's web view caches nothing of the app's own scheme, so without this every start
// would read the 32 MB core again; a browser's HTTP cache may also drop a file that large.
const DATABASE = 'talvo-ffmpeg';
const FILES = 'files';

/** Addresses to load the files from, valid until `release`; `stored` settles once new files are kept. */
export type KeptFiles = { addresses: string[]; stored: Promise<void>; release(): void };

function settled<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function committed(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

function openFiles(): Promise<IDBDatabase> {
  const open = indexedDB.open(DATABASE, 1);
  open.onupgradeneeded = () => open.result.createObjectStore(FILES);
  return settled(open);
}

async function download(address: string): Promise<Blob> {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`${address} answered ${response.status}`);
  return response.blob();
}

// Keeps the new files and drops every other one: those are an older bundle's.
async function keep(db: IDBDatabase, files: Map<string, Blob>, wanted: Set<string>): Promise<void> {
  const transaction = db.transaction(FILES, 'readwrite');
  const store = transaction.objectStore(FILES);
  for (const [key, blob] of files) store.put(blob, key);
  for (const key of await settled(store.getAllKeys())) if (!wanted.has(String(key))) store.delete(key);
  await committed(transaction);
}

/**
 * The files at `addresses` (content-hashed, so a kept copy is never stale) as local addresses:
 * read from the page's store, or downloaded once and kept. Where the store cannot be used, the
 * addresses themselves, so the editor still loads.
 */
export async function keptFiles(addresses: readonly string[]): Promise<KeptFiles> {
  const plain: KeptFiles = { addresses: [...addresses], stored: Promise.resolve(), release: () => {} };
  if (typeof indexedDB === 'undefined') return plain;
  let db: IDBDatabase;
  try {
    db = await openFiles();
  } catch {
    return plain;
  }
  try {
    // By path: the browser transport's port may differ from one run to the next.
    const keys = addresses.map((address) => new URL(address).pathname);
    const reading = db.transaction(FILES).objectStore(FILES);
    const found = await Promise.all(keys.map((key) => settled(reading.get(key) as IDBRequest<unknown>)));
    const fresh = new Map<string, Blob>();
    const blobs = await Promise.all(
      addresses.map(async (address, i) => {
        const kept = found[i];
        if (kept instanceof Blob) return kept;
        const blob = await download(address);
        fresh.set(keys[i]!, blob);
        return blob;
      }),
    );
    const stored = fresh.size ? keep(db, fresh, new Set(keys)).catch(() => undefined) : Promise.resolve();
    void stored.finally(() => db.close());
    const local = blobs.map((blob) => URL.createObjectURL(blob));
    return { addresses: local, stored, release: () => local.forEach((url) => URL.revokeObjectURL(url)) };
  } catch {
    db.close();
    return plain;
  }
}
