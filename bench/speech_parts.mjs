#!/usr/bin/env node
// Speed of speechParts (how a long script is cut for the speech providers) on a large script,
// beside one pass of its chunk pattern over the same text.
// Usage: node bench/speech_parts.mjs [MiB, default 1]. Not run in CI. Target: within 3x of the pattern.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const root = resolve(import.meta.dirname, '..');
const mib = process.argv[2] ?? '1';
const out = mkdtempSync(join(tmpdir(), 'talvo-bench-'));
try {
  await build({
    configFile: false,
    root,
    logLevel: 'silent',
    build: { ssr: join(root, 'bench', 'speech_parts_entry.ts'), outDir: out, minify: false, target: 'node20' },
  });
  const result = JSON.parse(execFileSync(process.execPath, [join(out, 'speech_parts_entry.js'), mib], { encoding: 'utf8' }));
  console.log(`script ${result.bytes} code units; chunk pattern ${(result.pattern.seconds * 1000).toFixed(1)} ms (${result.pattern.result} chunks)`);
  for (const [limit, timing] of Object.entries(result.parts)) {
    const ratio = timing.seconds / result.pattern.seconds;
    console.log(`speechParts limit ${limit}: ${(timing.seconds * 1000).toFixed(1)} ms, ${timing.result} parts, ${ratio.toFixed(2)}x the pattern`);
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
