// A V8 heap snapshot taken over CDP and folded by constructor: count and self size of each, the
// DOM nodes cut off from the document, and what grew between two snapshots.
import type { CDPSession } from 'playwright-core';

export interface HeapGroup {
  count: number;
  bytes: number;
}

export interface HeapSummary {
  total: number;
  groups: Map<string, HeapGroup>;
  /** DOM nodes the snapshot marks as detached, by tag. */
  detached: Map<string, number>;
}

interface Snapshot {
  snapshot: { meta: { node_fields: string[]; node_types: [string[]] } };
  nodes: number[];
  strings: string[];
}

// Strings, code and the engine's own arrays are folded by their kind, not by their text.
const BY_KIND = new Set(['string', 'concatenated string', 'sliced string', 'code', 'array', 'hidden', 'number', 'bigint', 'object shape', 'regexp']);

export async function takeHeapSnapshot(cdp: CDPSession): Promise<HeapSummary> {
  const chunks: string[] = [];
  const take = (event: { chunk: string }) => chunks.push(event.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', take);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', take);
  const parsed = JSON.parse(chunks.join('')) as Snapshot;
  const fields = parsed.snapshot.meta.node_fields;
  const types = parsed.snapshot.meta.node_types[0];
  const width = fields.length;
  const at = (name: string) => fields.indexOf(name);
  const [typeAt, nameAt, sizeAt, detachedAt] = [at('type'), at('name'), at('self_size'), at('detachedness')];
  const groups = new Map<string, HeapGroup>();
  const detached = new Map<string, number>();
  let total = 0;
  for (let i = 0; i < parsed.nodes.length; i += width) {
    const type = types[parsed.nodes[i + typeAt]!]!;
    const name = parsed.strings[parsed.nodes[i + nameAt]!]!;
    const bytes = parsed.nodes[i + sizeAt]!;
    total += bytes;
    const key = BY_KIND.has(type) ? `(${type})` : name.split(' ')[0]!.slice(0, 60) || `(${type})`;
    const group = groups.get(key) ?? { count: 0, bytes: 0 };
    group.count++;
    group.bytes += bytes;
    groups.set(key, group);
    if (detachedAt >= 0 && parsed.nodes[i + detachedAt] === 2) {
      const tag = name.split(' ')[0]!;
      detached.set(tag, (detached.get(tag) ?? 0) + 1);
    }
  }
  return { total, groups, detached };
}

/** The groups that grew most in bytes from `before` to `after`, as printable lines. */
export function heapGrowth(before: HeapSummary, after: HeapSummary, top = 15): string[] {
  const keys = new Set([...before.groups.keys(), ...after.groups.keys()]);
  const rows = [...keys].map((key) => {
    const was = before.groups.get(key) ?? { count: 0, bytes: 0 };
    const now = after.groups.get(key) ?? { count: 0, bytes: 0 };
    return { key, count: now.count - was.count, bytes: now.bytes - was.bytes, now };
  });
  rows.sort((a, b) => b.bytes - a.bytes);
  const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;
  return [
    `heap snapshot total ${kb(before.total)} -> ${kb(after.total)} (${kb(after.total - before.total)})`,
    ...rows
      .slice(0, top)
      .map((r) => `  ${r.key.padEnd(40)} ${kb(r.bytes).padStart(12)} ${String(r.count).padStart(7)} objects (now ${r.now.count}, ${kb(r.now.bytes)})`),
    `  detached DOM nodes: ${JSON.stringify(Object.fromEntries(before.detached))} -> ${JSON.stringify(Object.fromEntries(after.detached))}`,
  ];
}
