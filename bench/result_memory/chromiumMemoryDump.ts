// Chromium's own account of a renderer's memory: a detailed memory-infra dump taken over CDP
// (the tracing that chrome://tracing shows), folded to the top-level allocators (malloc,
// partition_alloc, v8, blink_gc, skia, web_cache, media, shared_memory...) in MB.
import type { CDPSession } from 'playwright-core';

type TraceEvent = {
  ph: string;
  pid: number;
  name?: string;
  args?: { dumps?: { allocators?: Record<string, { attrs?: { size?: { value?: string } } }>; process_totals?: { resident_set_bytes?: string } } };
};

/** Top-level allocators of each process that answered, by pid, in MB. */
export async function memoryDump(browserCdp: CDPSession): Promise<Map<number, Record<string, number>>> {
  const events: TraceEvent[] = [];
  const collect = (data: { value: unknown[] }) => events.push(...(data.value as TraceEvent[]));
  browserCdp.on('Tracing.dataCollected', collect);
  await browserCdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: ['disabled-by-default-memory-infra'],
      excludedCategories: ['*'],
      memoryDumpConfig: { triggers: [] as unknown as string },
    },
  });
  await browserCdp.send('Tracing.requestMemoryDump', { deterministic: true, levelOfDetail: 'detailed' });
  const complete = new Promise<void>((done) => browserCdp.once('Tracing.tracingComplete', () => done()));
  await browserCdp.send('Tracing.end');
  await complete;
  browserCdp.off('Tracing.dataCollected', collect);
  const byPid = new Map<number, Record<string, number>>();
  for (const event of events) {
    const allocators = event.ph === 'v' ? event.args?.dumps?.allocators : undefined;
    if (!allocators) continue;
    const sizes = byPid.get(event.pid) ?? {};
    for (const [name, dump] of Object.entries(allocators)) {
      if (name.includes('/') || !dump.attrs?.size?.value) continue;
      sizes[name] = Math.round((parseInt(dump.attrs.size.value, 16) / 2 ** 20) * 10) / 10;
    }
    const resident = event.args?.dumps?.process_totals?.resident_set_bytes;
    if (resident) sizes['(resident)'] = Math.round(parseInt(resident, 16) / 2 ** 20);
    byPid.set(event.pid, sizes);
  }
  return byPid;
}

/** The allocators that changed most between two dumps of one process, as one printable line each. */
export function dumpGrowth(before: Record<string, number>, after: Record<string, number>): string[] {
  const names = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...names]
    .map((name) => ({ name, was: before[name] ?? 0, now: after[name] ?? 0 }))
    .filter((row) => Math.abs(row.now - row.was) >= 0.5 || row.now >= 5)
    .sort((a, b) => Math.abs(b.now - b.was) - Math.abs(a.now - a.was))
    .map((row) => `  ${row.name.padEnd(28)} ${row.was.toFixed(1).padStart(8)} -> ${row.now.toFixed(1).padStart(8)} MB (${(row.now - row.was).toFixed(1)})`);
}
