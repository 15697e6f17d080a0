// A stand-in for the FFmpeg worker: a flat in-memory file system and scripted commands, so the
// editor's queue, watchdog, idle stop and clean-up can be tested without WebAssembly.
import type { WorkerLike } from './client';

export type FakeCommand = (args: string[], worker: FakeFfmpegWorker) => number | Promise<number> | 'hang';

export class FakeFfmpegWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  loaded = false;
  readonly files = new Map<string, Uint8Array | 'dir'>();
  readonly requests: { type: string; data: Record<string, unknown> }[] = [];

  constructor(
    private readonly command: FakeCommand,
    private readonly encoders = ['V....D libx264', 'A....D aac', 'V....D libwebp', 'A....D libmp3lame'],
  ) {
    this.files.set('/tmp', 'dir');
    this.files.set('/home', 'dir');
  }

  log(message: string): void {
    this.onmessage?.({ data: { type: 'LOG', data: { type: 'stderr', message } } } as MessageEvent);
  }
  progress(progress: number, time: number): void {
    this.onmessage?.({ data: { type: 'PROGRESS', data: { progress, time } } } as MessageEvent);
  }
  rootNames(): string[] {
    return [...this.files.keys()]
      .filter((p) => p.lastIndexOf('/') === 0)
      .map((p) => p.slice(1))
      .sort();
  }

  postMessage(message: unknown): void {
    const { id, type, data } = message as { id: number; type: string; data: Record<string, unknown> };
    this.requests.push({ type, data });
    void this.answer(type, data).then(
      (result) => {
        if (result === 'hang' || this.terminated) return;
        this.onmessage?.({ data: { id, type, data: result } } as MessageEvent);
      },
      (e: Error) => {
        if (!this.terminated) this.onmessage?.({ data: { id, type: 'ERROR', data: e.toString() } } as MessageEvent);
      },
    );
  }

  terminate(): void {
    this.terminated = true;
  }

  private path(data: Record<string, unknown>): string {
    const p = String(data.path);
    return p.startsWith('/') ? p : `/${p}`;
  }

  private async answer(type: string, data: Record<string, unknown>): Promise<unknown> {
    await Promise.resolve();
    if (type !== 'LOAD' && !this.loaded) throw new Error('ffmpeg is not loaded');
    switch (type) {
      case 'LOAD':
        if (!data.coreURL) throw new Error('no core URL was given');
        this.loaded = true;
        return true;
      case 'EXEC': {
        const args = data.args as string[];
        if (args.includes('-encoders')) {
          for (const line of this.encoders) this.log(` ${line} the encoder`);
          return 0;
        }
        return this.command(args, this);
      }
      case 'FFPROBE':
        return this.command(data.args as string[], this);
      case 'WRITE_FILE':
        this.files.set(this.path(data), data.data as Uint8Array);
        return true;
      case 'READ_FILE': {
        const f = this.files.get(this.path(data));
        if (f === undefined || f === 'dir') throw new Error('ErrnoError: FS error');
        return data.encoding === 'utf8' ? new TextDecoder().decode(f) : f;
      }
      case 'DELETE_FILE':
      case 'DELETE_DIR':
        if (!this.files.delete(this.path(data))) throw new Error('ErrnoError: FS error');
        return true;
      case 'CREATE_DIR':
        this.files.set(this.path(data), 'dir');
        return true;
      case 'LIST_DIR':
        return [
          { name: '.', isDir: true },
          { name: '..', isDir: true },
          ...this.rootNames().map((name) => ({ name, isDir: this.files.get(`/${name}`) === 'dir' })),
        ];
      case 'MOUNT':
        for (const b of (data.options as { blobs: { name: string; data: Blob }[] }).blobs) {
          this.files.set(`${data.mountPoint}/${b.name}`, new Uint8Array(await b.data.arrayBuffer()));
        }
        return true;
      case 'UNMOUNT':
        for (const key of [...this.files.keys()]) if (key.startsWith(`${data.mountPoint}/`)) this.files.delete(key);
        return true;
      default:
        throw new Error('unknown message type');
    }
  }
}
