// The one FFmpeg editor of this window: loaded on first use, one job at a time, restarted when
// it falls silent or its core traps, stopped when idle, and its file system cleaned back to how
// it was loaded.
import { failureText } from '../../bridge/failureText';
import { ToolError, abortError, throwIfAborted } from '../errors';
import { clamp } from '../conventions';
import { FfmpegWorkerClient, type WorkerLike } from './client';
import { failureReason } from './failureReason';
import { keptFiles } from './keptFiles';
import type { EncoderSet, FfmpegJob, JobHandle, JobInput, JobOptions } from './types';
import hashedNames from 'virtual:talvo-ffmpeg-files';

// The shipped core is configured with --enable-gpl (see ffmpeg/NOTICE.txt), and its name says so.
export const FFMPEG_BUILD_TAG = 'gpl-n5.1.4-1';
const CORE_SCRIPT = 'ffmpeg-core.js';
const LOG_LINES = 400;
const SILENCE_MS = 60_000;
const WATCHDOG_MS = 5_000;
const IDLE_MS = 90_000;
const STALLED = 'The video editor stopped responding, so it was restarted. Try the step again.';

/** The page's timers; tests put their own in to drive the watchdog and the idle stop. */
export type EditorTimers = {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
};

const pageTimers: EditorTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as number),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as number),
};

/** The address of an editor file; the ones it loads are served under content-hashed names. */
export function ffmpegFileAddress(name: string): string {
  return new URL(`/ffmpeg/${hashedNames[name] ?? name}`, globalThis.location?.href ?? 'http://localhost/').href;
}

const moduleWorker = (): WorkerLike => new Worker(ffmpegFileAddress('worker.js'), { type: 'module' }) as unknown as WorkerLike;

const editor = {
  client: null as FfmpegWorkerClient | null,
  pendingLoad: null as Promise<FfmpegWorkerClient> | null,
  encoders: null as EncoderSet | null,
  baseline: new Set<string>(),
  queueTail: Promise.resolve() as Promise<unknown>,
  idleTimer: null as unknown,
  log: [] as string[],
  jobProgress: null as ((progress: number, time: number) => void) | null,
  lastLife: 0,
  timers: pageTimers,
  makeWorker: moduleWorker,
};

/** Replaces how the editor makes its worker and keeps time (tests); with no argument, the page's own. */
export function configureEditor(options: { makeWorker?: () => WorkerLike; timers?: EditorTimers } = {}): void {
  stopEditor();
  editor.makeWorker = options.makeWorker ?? moduleWorker;
  editor.timers = options.timers ?? pageTimers;
}

/** The last lines the editor logged, oldest first. */
export function editorLog(): readonly string[] {
  return editor.log;
}

function signOfLife(): void {
  editor.lastLife = editor.timers.now();
}

function stopIdleTimer(): void {
  if (editor.idleTimer !== null) editor.timers.clearTimeout(editor.idleTimer);
  editor.idleTimer = null;
}

/** Stops this editor once it has had no job for a while. */
function stopWhenIdle(ff: FfmpegWorkerClient): void {
  if (editor.client !== ff) return;
  stopIdleTimer();
  editor.idleTimer = editor.timers.setTimeout(stopEditor, IDLE_MS);
}

export function stopEditor(): void {
  stopIdleTimer();
  const client = editor.client;
  editor.client = null;
  editor.encoders = null;
  client?.terminate();
}

async function loadEditor(): Promise<FfmpegWorkerClient> {
  const client = new FfmpegWorkerClient(editor.makeWorker(), {
    onReply: signOfLife,
    onLog: (message) => {
      signOfLife();
      editor.log.push(message);
      if (editor.log.length > LOG_LINES) editor.log.splice(0, editor.log.length - LOG_LINES);
    },
    onProgress: (progress, time) => {
      signOfLife();
      editor.jobProgress?.(progress, time);
    },
  });
  // The core is read from the page's own store after the first start of this version.
  const core = await keptFiles([ffmpegFileAddress(CORE_SCRIPT), ffmpegFileAddress('ffmpeg-core.wasm')]);
  try {
    const [coreURL, wasmURL] = core.addresses as [string, string];
    await Promise.all([client.load(coreURL, wasmURL), core.stored]);
    editor.baseline = new Set((await client.listDir('/')).map((e) => e.name));
  } catch (e) {
    client.terminate();
    throw new ToolError(`The video editor could not be loaded (${failureText(e)}).`);
  } finally {
    core.release();
  }
  editor.client = client;
  return client;
}

async function currentClient(options: JobOptions): Promise<FfmpegWorkerClient> {
  if (editor.client) return editor.client;
  if (!editor.pendingLoad) {
    options.onProgress?.(0, 'loading the editor');
    editor.pendingLoad = loadEditor().finally(() => {
      editor.pendingLoad = null;
    });
  }
  return editor.pendingLoad;
}

async function cleanUp(ff: FfmpegWorkerClient): Promise<void> {
  await ff.unmount('/in').catch(() => undefined);
  const entries = await ff.listDir('/').catch(() => []);
  for (const entry of entries) {
    if (entry.name === '.' || entry.name === '..' || editor.baseline.has(entry.name)) continue;
    const path = `/${entry.name}`;
    await (entry.isDir ? ff.deleteDir(path) : ff.deleteFile(path)).catch(() => undefined);
  }
}

function handleFor(ff: FfmpegWorkerClient): JobHandle {
  return {
    ff,
    async exec(args) {
      editor.log.length = 0;
      const code = await ff.exec(args);
      if (code !== 0) throw new ToolError(`The video editor could not finish: ${failureReason(editor.log)}`);
    },
    async probe(args) {
      editor.log.length = 0;
      await ff.ffprobe([...args, '-o', '/probe.out']);
      const text = await ff.readFile('/probe.out', 'utf8').catch(() => '');
      if (typeof text !== 'string' || text.trim() === '') throw new ToolError(`The file could not be read: ${failureReason(editor.log)}`);
      return text;
    },
    async write(path, text) {
      await ff.writeFile(path, new TextEncoder().encode(text));
    },
    async read(path) {
      return (await ff.readFile(path)) as Uint8Array;
    },
  };
}

async function runInEditor<T>(body: (h: JobHandle) => Promise<T>, inputs: JobInput[], options: JobOptions): Promise<T> {
  const { signal } = options;
  throwIfAborted(signal);
  stopIdleTimer();
  const ff = await currentClient(options);
  if (signal?.aborted) {
    // Stopped while the editor loaded: nothing runs now, so the fresh editor must still time out.
    stopWhenIdle(ff);
    throw abortError();
  }
  let stalled = false;
  const onAbort = () => {
    if (editor.client === ff) stopEditor();
  };
  signal?.addEventListener('abort', onAbort);
  signOfLife();
  const watchdog = editor.timers.setInterval(() => {
    if (editor.client === ff && editor.timers.now() - editor.lastLife > SILENCE_MS) {
      stalled = true;
      stopEditor();
    }
  }, WATCHDOG_MS);
  try {
    if (inputs.length > 0) {
      await ff.createDir('/in');
      await ff.mount(
        inputs.map((i) => ({ name: i.name, data: i.blob })),
        '/in',
      );
    }
    return await body(handleFor(ff));
  } catch (e) {
    if (signal?.aborted) throw abortError();
    if (stalled) throw new ToolError(STALLED, 'editor_stalled');
    if (e instanceof ToolError) throw e;
    if (editor.client === ff) stopEditor();
    const text = failureText(e);
    throw new ToolError(`The video editor stopped unexpectedly (${text}). Try again.`, CORE_TRAP.test(text) ? 'editor_crashed' : null);
  } finally {
    editor.timers.clearInterval(watchdog);
    signal?.removeEventListener('abort', onAbort);
    editor.jobProgress = null;
    if (editor.client === ff) {
      await cleanUp(ff);
      stopWhenIdle(ff);
    }
  }
}

/**
 * A trap of the core's WebAssembly (an out-of-bounds access, an unreachable instruction): the core
 * is left unusable, though the job was sound.
 */
const CORE_TRAP = /\bRuntimeError\b/;

/**
 * Runs a job; when the core traps, once more on a fresh core. A core that has run many jobs can
 * trap on a sound one now and then, and the job's inputs are all still at hand.
 */
async function runOnSoundCore<T>(body: (h: JobHandle) => Promise<T>, inputs: JobInput[], options: JobOptions): Promise<T> {
  try {
    return await runInEditor(body, inputs, options);
  } catch (e) {
    if (!(e instanceof ToolError) || e.code !== 'editor_crashed' || options.signal?.aborted) throw e;
    return runInEditor(body, inputs, options);
  }
}

/** Runs one job in the editor after every job submitted before it has settled. */
export function runJob<T>(body: (h: JobHandle) => Promise<T>, inputs: JobInput[], options: JobOptions = {}): Promise<T> {
  const { signal } = options;
  const previous = editor.queueTail;
  let skipped = false;
  let settled!: Promise<unknown>;
  const result = new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      skipped = true;
      reject(abortError());
    };
    if (signal?.aborted) onAbort();
    else signal?.addEventListener('abort', onAbort, { once: true });
    settled = previous.then(() => {
      signal?.removeEventListener('abort', onAbort);
      if (skipped) return undefined;
      return runOnSoundCore(body, inputs, options).then(resolve, reject);
    });
  });
  editor.queueTail = settled;
  return result;
}

const ENCODER_NAMES: [keyof EncoderSet, string][] = [
  ['x264', 'libx264'],
  ['openh264', 'libopenh264'],
  ['vpx', 'libvpx'],
  ['vorbis', 'libvorbis'],
  ['opus', 'libopus'],
  ['mp3', 'libmp3lame'],
  ['webp', 'libwebp'],
];

/** Lists the build's encoders once per loaded editor. */
export async function probeEncoders(ff: FfmpegWorkerClient): Promise<EncoderSet> {
  if (editor.encoders && editor.client === ff) return editor.encoders;
  editor.log.length = 0;
  await ff.exec(['-hide_banner', '-encoders']);
  const listed = new Set(
    editor.log.flatMap((line) => {
      const m = /^\s*[VAS][A-Z.]{5}\s+(\S+)\s/.exec(line);
      return m ? [m[1]!] : [];
    }),
  );
  const set = Object.fromEntries(ENCODER_NAMES.map(([flag, name]) => [flag, listed.has(name)])) as EncoderSet;
  if (editor.client === ff) editor.encoders = set;
  return set;
}

export function runFfmpegJob(job: FfmpegJob, options: JobOptions = {}): Promise<Uint8Array> {
  return runJob(
    async (h) => {
      const encoders = await probeEncoders(h.ff);
      for (const file of job.files ?? []) await h.write(file.name, file.text);
      const [from, to] = job.span ?? [0, 1];
      let last = -Infinity;
      const report = (value: number) => {
        if (value > last) {
          last = value;
          options.onProgress?.(value);
        }
      };
      editor.jobProgress = (progress, time) => {
        let fraction = job.duration && job.duration > 0 ? time / 1e6 / job.duration : progress;
        if (!Number.isFinite(fraction)) fraction = 0;
        report(from + (to - from) * clamp(fraction, 0, 1));
      };
      report(from);
      await h.exec(job.args(encoders));
      const bytes = await h.read(job.output);
      if (bytes.length === 0) throw new ToolError('The video editor wrote an empty file.');
      report(to);
      return bytes;
    },
    job.inputs,
    options,
  );
}
