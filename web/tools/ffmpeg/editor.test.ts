import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ToolError } from '../errors';
import { configureEditor, FFMPEG_BUILD_TAG, probeMedia, runFfmpegJob, type EditorTimers, type FfmpegJob } from '../index';
import { FakeFfmpegWorker, type FakeCommand } from './fakeWorker';

class ManualTimers implements EditorTimers {
  time = 0;
  private nextHandle = 1;
  private readonly pending = new Map<number, { due: number; every: number | null; fn: () => void }>();
  now = () => this.time;
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms, null);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clearTimeout = (h: unknown) => void this.pending.delete(h as number);
  clearInterval = (h: unknown) => void this.pending.delete(h as number);
  get idleStops(): number {
    return [...this.pending.values()].filter((p) => p.every === null).length;
  }
  advance(ms: number): void {
    const until = this.time + ms;
    for (;;) {
      const next = [...this.pending.entries()].filter(([, p]) => p.due <= until).sort((a, b) => a[1].due - b[1].due)[0];
      if (!next) break;
      const [handle, p] = next;
      this.time = p.due;
      if (p.every === null) this.pending.delete(handle);
      else p.due += p.every;
      p.fn();
    }
    this.time = until;
  }
  private add(fn: () => void, ms: number, every: number | null): number {
    const handle = this.nextHandle++;
    this.pending.set(handle, { due: this.time + ms, every, fn });
    return handle;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

let workers: FakeFfmpegWorker[];
let timers: ManualTimers;
let command: FakeCommand;

function writes(name: string, bytes = new Uint8Array([1, 2, 3])): FakeCommand {
  return (_args, w) => {
    w.files.set(`/${name}`, bytes);
    return 0;
  };
}

const job = (over: Partial<FfmpegJob> = {}): FfmpegJob => ({
  inputs: [{ name: 'in0.mp4', blob: new Blob(['movie']) }],
  output: 'out.mp4',
  args: () => ['-i', '/in/in0.mp4', 'out.mp4'],
  ...over,
});

beforeEach(() => {
  workers = [];
  timers = new ManualTimers();
  command = writes('out.mp4');
  configureEditor({
    timers,
    makeWorker: () => {
      const w = new FakeFfmpegWorker((args, worker) => command(args, worker));
      workers.push(w);
      return w;
    },
  });
});

afterEach(() => configureEditor());

describe('the editor', () => {
  it('loads once, runs jobs in order and leaves only the baseline behind', async () => {
    const order: string[] = [];
    command = (args, w) => {
      order.push(args.at(-1)!);
      w.files.set(`/${args.at(-1)}`, new Uint8Array([9]));
      return 0;
    };
    const labels: (string | undefined)[] = [];
    const first = runFfmpegJob(job({ output: 'a.mp4', args: () => ['a.mp4'], files: [{ name: 'list.txt', text: "file 'x'" }] }), {
      onProgress: (_f, label) => labels.push(label),
    });
    const second = runFfmpegJob(job({ output: 'b.mp4', args: () => ['b.mp4'] }));
    expect(await first).toEqual(new Uint8Array([9]));
    expect(await second).toEqual(new Uint8Array([9]));
    expect(order).toEqual(['a.mp4', 'b.mp4']);
    expect(workers).toHaveLength(1);
    expect(labels[0]).toBe('loading the editor');
    expect(workers[0]!.rootNames()).toEqual(['home', 'tmp']);
    const load = workers[0]!.requests.find((r) => r.type === 'LOAD')!.data;
    // Named by content, so a browser may keep them for good (the page has no store of its own here).
    expect(load.coreURL).toMatch(/\/ffmpeg\/ffmpeg-core-[0-9a-f]{16}\.js$/);
    expect(load.wasmURL).toMatch(/\/ffmpeg\/ffmpeg-core-[0-9a-f]{16}\.wasm$/);
  });

  it('names the core for the licence its own configuration line gives', () => {
    const core = readFileSync(join(import.meta.dirname, '../../../node_modules/@ffmpeg/core/dist/esm/ffmpeg-core.wasm')).toString('latin1');
    // The configure line is kept in the module as one NUL-terminated string.
    const configuration = core.split('\0').find((text) => text.includes('--disable-programs')) ?? '';
    expect(configuration).toContain('--enable-');
    const gpl = configuration.split(' ').includes('--enable-gpl');
    expect(FFMPEG_BUILD_TAG.startsWith(gpl ? 'gpl-' : 'lgpl-')).toBe(true);
    expect(readFileSync(join(import.meta.dirname, '../../ffmpeg/NOTICE.txt'), 'utf8')).toContain(`build tag\n  ${FFMPEG_BUILD_TAG} `);
  });

  it('fails a job aborted while it waits at once and never runs it', async () => {
    let release!: () => void;
    const ran: string[] = [];
    command = async (args, w) => {
      ran.push(args.at(-1)!);
      if (args.at(-1) === 'a.mp4') await new Promise<void>((r) => (release = r));
      w.files.set(`/${args.at(-1)}`, new Uint8Array([1]));
      return 0;
    };
    const first = runFfmpegJob(job({ output: 'a.mp4', args: () => ['a.mp4'] }));
    const stop = new AbortController();
    const second = runFfmpegJob(job({ output: 'b.mp4', args: () => ['b.mp4'] }), { signal: stop.signal });
    await flush();
    stop.abort();
    await expect(second).rejects.toMatchObject({ name: 'AbortError', message: 'The operation was aborted.' });
    release();
    await first;
    await flush();
    expect(ran).toEqual(['a.mp4']);
  });

  it('ends the worker on an abort mid-run; the next job loads a fresh editor', async () => {
    command = () => 'hang';
    const stop = new AbortController();
    const running = runFfmpegJob(job(), { signal: stop.signal });
    await flush();
    await flush();
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError' });
    expect(workers[0]!.terminated).toBe(true);
    command = writes('out.mp4');
    const labels: (string | undefined)[] = [];
    await runFfmpegJob(job(), { onProgress: (_f, label) => labels.push(label) });
    expect(workers).toHaveLength(2);
    expect(labels[0]).toBe('loading the editor');
  });

  it('restarts an editor that falls silent for 60 s', async () => {
    command = () => 'hang';
    const running = runFfmpegJob(job());
    for (let i = 0; i < 5; i++) await flush();
    timers.advance(55_000);
    expect(workers[0]!.terminated).toBe(false);
    timers.advance(10_000);
    await expect(running).rejects.toThrow(new ToolError('The video editor stopped responding, so it was restarted. Try the step again.', 'editor_stalled'));
    expect(workers[0]!.terminated).toBe(true);
  });

  it('stops the editor after 90 s without jobs', async () => {
    await runFfmpegJob(job());
    expect(timers.idleStops).toBe(1);
    timers.advance(89_000);
    expect(workers[0]!.terminated).toBe(false);
    timers.advance(2_000);
    expect(workers[0]!.terminated).toBe(true);
  });

  it('stops the editor 90 s after a job that was stopped while the editor loaded', async () => {
    const stop = new AbortController();
    const stopped = runFfmpegJob(job(), {
      signal: stop.signal,
      onProgress: (_f, label) => {
        if (label === 'loading the editor') stop.abort();
      },
    });
    await expect(stopped).rejects.toMatchObject({ name: 'AbortError' });
    expect(workers[0]!.loaded).toBe(true);
    expect(timers.idleStops).toBe(1);
    timers.advance(91_000);
    expect(workers[0]!.terminated).toBe(true);
  });

  it('runs a job once more on a fresh core when the core traps, and reports a second trap', async () => {
    let traps = 1;
    command = (_args, w) => {
      if (traps-- > 0) throw new WebAssembly.RuntimeError('Out of bounds memory access');
      w.files.set('/out.mp4', new Uint8Array([7]));
      return 0;
    };
    expect(await runFfmpegJob(job())).toEqual(new Uint8Array([7]));
    expect(workers.map((w) => w.terminated)).toEqual([true, false]);

    traps = 2;
    const trapped = runFfmpegJob(job());
    await expect(trapped).rejects.toBeInstanceOf(ToolError);
    await expect(trapped).rejects.toThrow(/^The video editor stopped unexpectedly \(RuntimeError: Out of bounds memory access\)\. Try again\.$/);
    expect(workers.map((w) => w.terminated)).toEqual([true, true, true]);

    // A job stopped by the person is not run again.
    const stop = new AbortController();
    command = () => {
      stop.abort();
      throw new WebAssembly.RuntimeError('unreachable');
    };
    await expect(runFfmpegJob(job(), { signal: stop.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(workers).toHaveLength(4);
  });

  it('reports failures as tool errors and cleans up after each', async () => {
    command = (_args, w) => {
      w.log('frame=  10 fps=0.0 q=0.0 size=0kB');
      w.log('[libx264 @ 0x1] width not divisible by 2 (321x240)');
      w.log('Conversion failed!');
      w.files.set('/partial.mp4', new Uint8Array([1]));
      return 1;
    };
    await expect(runFfmpegJob(job())).rejects.toThrow(new ToolError('The video editor could not finish: width not divisible by 2 (321x240)'));
    command = writes('out.mp4', new Uint8Array());
    await expect(runFfmpegJob(job())).rejects.toThrow(new ToolError('The video editor wrote an empty file.'));
    expect(workers).toHaveLength(1);
    expect(workers[0]!.rootNames()).toEqual(['home', 'tmp']);

    command = () => 0;
    const missing = runFfmpegJob(job());
    await expect(missing).rejects.toBeInstanceOf(ToolError);
    await expect(missing).rejects.toThrow(/^The video editor stopped unexpectedly \(ErrnoError: FS error\)\. Try again\.$/);
    expect(workers[0]!.terminated).toBe(true);
    command = writes('out.mp4');
    await runFfmpegJob(job());
    expect(workers).toHaveLength(2);
  });

  it('reports progress inside its span and never backwards', async () => {
    command = (_args, w) => {
      w.progress(0.5, 1_000_000);
      w.progress(0.2, 500_000);
      w.progress(Number.NaN, Number.NaN);
      w.progress(1, 4_000_000);
      w.files.set('/out.mp4', new Uint8Array([1]));
      return 0;
    };
    const seen: number[] = [];
    await runFfmpegJob(job({ duration: 2, span: [0.5, 0.9] }), { onProgress: (f, label) => label === undefined && seen.push(f) });
    expect(seen).toEqual([0.5, 0.7, 0.9]);
  });

  it('probes a file and reads an unreadable one as a tool error', async () => {
    command = (args, w) => {
      const out = args.at(-1)!;
      w.files.set(
        out,
        new TextEncoder().encode(
          JSON.stringify({
            format: { format_name: 'mov,mp4,m4a,3gp,3g2,mj2', duration: '3.000000' },
            streams: [{ codec_type: 'video', codec_name: 'h264', width: 320, height: 240, avg_frame_rate: '25/1', side_data_list: [{ rotation: -90 }] }],
          }),
        ),
      );
      return 0;
    };
    const info = await probeMedia({ name: 'in0.mp4', blob: new Blob(['x']) });
    expect(info.video).toMatchObject({ width: 240, height: 320, rotation: 270, fps: 25 });
    command = () => 0;
    await expect(probeMedia({ name: 'in0.mp4', blob: new Blob(['x']) })).rejects.toThrow(new ToolError('The file could not be read: no reason was given'));
    expect(workers).toHaveLength(1);
  });
});
