#!/usr/bin/env node
// Speed of speechParts (how a long script is cut for the speech providers) on a large script,
// beside one pass of its chunk pattern over the same text.
// Usage: node bench/speech_parts.mjs [MiB, default 1]. Not run in CI. Target: within 3x of the pattern.
import { withNodeEntry } from './node_entry.mjs';

const mib = process.argv[2] ?? '1';
await withNodeEntry('speech_parts_entry', async (run) => {
  const result = run(mib);
  console.log(`script ${result.bytes} code units; chunk pattern ${(result.pattern.seconds * 1000).toFixed(1)} ms (${result.pattern.result} chunks)`);
  for (const [limit, timing] of Object.entries(result.parts)) {
    const ratio = timing.seconds / result.pattern.seconds;
    console.log(`speechParts limit ${limit}: ${(timing.seconds * 1000).toFixed(1)} ms, ${timing.result} parts, ${ratio.toFixed(2)}x the pattern`);
  }
});
