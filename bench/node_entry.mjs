// Builds one bench entry (TypeScript over the page's modules) for Node into a temporary folder and
// hands the caller a runner that starts it in a process of its own with the given arguments and
// reads the JSON it prints; the folder is removed afterwards.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

export const root = resolve(import.meta.dirname, '..');

export async function withNodeEntry(name, body) {
  const out = mkdtempSync(join(tmpdir(), 'talvo-bench-'));
  try {
    await build({
      configFile: false,
      root,
      logLevel: 'silent',
      build: { ssr: join(root, 'bench', `${name}.ts`), outDir: out, minify: false, target: 'node20' },
    });
    const run = (...args) => JSON.parse(execFileSync(process.execPath, [join(out, `${name}.js`), ...args.map(String)], { encoding: 'utf8' }));
    return await body(run);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
