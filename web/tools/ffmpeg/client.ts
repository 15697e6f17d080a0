// Speaks to the FFmpeg worker: one request per call, answered by id; log and progress arrive
// unsolicited while a command runs.

export type WorkerReply = { id?: number; type: string; data: unknown };
export type DirEntry = { name: string; isDir: boolean };
export type ClientCallbacks = {
  onLog?: (message: string) => void;
  onProgress?: (progress: number, time: number) => void;
  onReply?: () => void;
};

type Waiting = { resolve: (data: unknown) => void; reject: (e: Error) => void };

/** The part of a Worker the client needs, so tests can hand a fake one. */
export type WorkerLike = {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
};

export class FfmpegWorkerClient {
  private nextId = 1;
  private readonly waiting = new Map<number, Waiting>();

  constructor(
    private readonly worker: WorkerLike,
    private readonly callbacks: ClientCallbacks = {},
  ) {
    worker.onmessage = (event) => this.receive(event.data as WorkerReply);
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.rejectAll(event.message || 'the worker failed to start');
    };
  }

  load(coreURL: string, wasmURL: string): Promise<boolean> {
    return this.send('LOAD', { coreURL, wasmURL }) as Promise<boolean>;
  }
  exec(args: string[]): Promise<number> {
    return this.send('EXEC', { args }) as Promise<number>;
  }
  ffprobe(args: string[]): Promise<number> {
    return this.send('FFPROBE', { args }) as Promise<number>;
  }
  writeFile(path: string, data: Uint8Array): Promise<boolean> {
    return this.send('WRITE_FILE', { path, data }, [data.buffer as ArrayBuffer]) as Promise<boolean>;
  }
  readFile(path: string, encoding: 'binary' | 'utf8' = 'binary'): Promise<Uint8Array | string> {
    return this.send('READ_FILE', { path, encoding }) as Promise<Uint8Array | string>;
  }
  deleteFile(path: string): Promise<boolean> {
    return this.send('DELETE_FILE', { path }) as Promise<boolean>;
  }
  createDir(path: string): Promise<boolean> {
    return this.send('CREATE_DIR', { path }) as Promise<boolean>;
  }
  listDir(path: string): Promise<DirEntry[]> {
    return this.send('LIST_DIR', { path }) as Promise<DirEntry[]>;
  }
  deleteDir(path: string): Promise<boolean> {
    return this.send('DELETE_DIR', { path }) as Promise<boolean>;
  }
  mount(blobs: { name: string; data: Blob }[], mountPoint: string): Promise<boolean> {
    return this.send('MOUNT', { fsType: 'WORKERFS', options: { blobs }, mountPoint }) as Promise<boolean>;
  }
  unmount(mountPoint: string): Promise<boolean> {
    return this.send('UNMOUNT', { mountPoint }) as Promise<boolean>;
  }

  terminate(): void {
    this.worker.terminate();
    this.rejectAll('the video editor was stopped');
  }

  private send(type: string, data: unknown, transfer: Transferable[] = []): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.worker.postMessage({ id, type, data }, transfer);
    });
  }

  private receive(reply: WorkerReply): void {
    if (reply.type === 'LOG') {
      this.callbacks.onLog?.(String((reply.data as { message?: unknown })?.message ?? ''));
      return;
    }
    if (reply.type === 'PROGRESS') {
      const { progress, time } = (reply.data ?? {}) as { progress?: number; time?: number };
      this.callbacks.onProgress?.(Number(progress), Number(time));
      return;
    }
    this.callbacks.onReply?.();
    if (reply.id === undefined) return;
    const waiting = this.waiting.get(reply.id);
    if (!waiting) return;
    this.waiting.delete(reply.id);
    if (reply.type === 'ERROR') waiting.reject(new Error(String(reply.data)));
    else waiting.resolve(reply.data);
  }

  private rejectAll(message: string): void {
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    for (const w of waiting) w.reject(new Error(message));
  }
}
