// The FFmpeg core's own memory over many results: the jobs the editor runs for one video result
// (read from the page in chromium.bench.ts: the input probed, the cut, the result's sound read as
// WAV for its check), run again and again on one loaded core in Node, as the page's editor runs
// them between its starts. Prints the core's WebAssembly memory after each result: a WebAssembly
// memory only grows, so what a job leaves allocated stays until the editor is stopped.
// Run: npx vitest run --config bench/vitest.config.ts bench/result_memory/editor.bench.ts (RESULTS=N, default 21)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'vitest';
import { ROOT } from '../../e2e/harness';

const RESULTS = Number(process.env.RESULTS ?? 21);
const CORE_DIR = join(ROOT, 'node_modules', '@ffmpeg', 'core', 'dist', 'esm');

interface Core {
  exec(...args: string[]): number;
  ffprobe(...args: string[]): number;
  asm: Record<string, () => number>;
  ret: number;
  reset(): void;
  HEAPU8: Uint8Array;
  FS: {
    mkdir(path: string): void;
    rmdir(path: string): void;
    writeFile(name: string, bytes: Uint8Array): void;
    readFile(name: string): Uint8Array;
    unlink(name: string): void;
    readdir(path: string): string[];
  };
}

/** One result's jobs, as the page sent them (probe, cut and the sound read for the check). */
const JOBS_OF_A_RESULT = (k: number) => [
  ['-v', 'error', '-show_format', '-show_streams', '-show_data_hash', 'md5', '-of', 'json', '/in/in0.mp4', '-o', '/probe.out'],
  [
    ...['-ss', `${1 + (k % 7)}.000`, '-i', '/in/in0.mp4', '-t', '2.000', '-map', '0:v:0', '-map', '0:a?', '-vf', 'scale=trunc(iw/2)*2:trunc(ih/2)*2'],
    ...['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', '20', '-an', '-movflags', '+faststart', 'out.mp4'],
  ],
  ['-i', '/in/in0.mp4', '-vn', '-c:a', 'pcm_s16le', 'out.wav'],
];

test(`the FFmpeg core's memory over ${RESULTS} results' jobs`, { timeout: 1_800_000 }, async () => {
  const scope = globalThis as unknown as { self?: unknown; location?: unknown };
  scope.self ??= globalThis;
  scope.location ??= { href: `file://${CORE_DIR}/` };
  const module = (await import(join(CORE_DIR, 'ffmpeg-core.js'))) as { default: (options: object) => Promise<Core> };
  const core = await module.default({ wasmBinary: readFileSync(join(CORE_DIR, 'ffmpeg-core.wasm')), print: () => {}, printErr: () => {} });
  // As the page's worker does: the stack pointer put back after each run (see web/ffmpeg/worker.js).
  const glue = String(module.default);
  const exported = (name: string) => new RegExp(`var ${name}=function\\(\\)\\{return\\(${name}=Module\\["asm"\\]\\["(\\w+)"\\]\\)`).exec(glue)?.[1];
  const save = core.asm[exported('stackSave')!]!;
  const restore = core.asm[exported('stackRestore')!]! as unknown as (top: number) => void;
  const run = (job: (...args: string[]) => number, args: string[]) => {
    const top = save();
    try {
      job(...args);
    } finally {
      restore(top);
    }
    core.reset();
  };
  const clip = readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'ten.mp4'));
  const mb = () => (core.HEAPU8.length / 2 ** 20).toFixed(0);
  const baseline = new Set(core.FS.readdir('/'));
  console.log(`loaded: ${mb()} MB`);
  run(core.exec, ['-hide_banner', '-encoders']);
  console.log(`after the encoder list: ${mb()} MB`);
  const after: string[] = [];
  const made: number[] = [];
  for (let k = 1; k <= RESULTS; k++) {
    for (const args of JOBS_OF_A_RESULT(k)) {
      core.FS.mkdir('/in');
      core.FS.writeFile('/in/in0.mp4', clip);
      run(args.includes('-show_format') ? core.ffprobe : core.exec, args);
      // The editor's clean-up: the inputs and every new file go.
      core.FS.unlink('/in/in0.mp4');
      core.FS.rmdir('/in');
      for (const name of core.FS.readdir('/')) {
        if (baseline.has(name)) continue;
        if (name === 'out.mp4') made.push(core.FS.readFile(`/${name}`).length);
        core.FS.unlink(`/${name}`);
      }
    }
    after.push(mb());
  }
  console.log(`cuts made: ${made.length} of ${RESULTS}, ${Math.min(...made)} to ${Math.max(...made)} bytes`);
  console.log(`WebAssembly memory after each result (MB): ${after.join(' ')}`);
});
