import type { MemoryKinds } from './processMemory';

// One reading per result and phase, printed as a table, and the growth per result (the slope of
// a least-squares line over the played results from the second on).

export interface PageCounts {
  blobUrls: { created: number; revoked: number; live: number; bytes: number; byType: Record<string, { urls: number; bytes: number }> };
  video: { inDocument: number; withSource: number; made: { attached: number; detached: number } };
  audio: { inDocument: number; withSource: number; made: { attached: number; detached: number } };
  img: { inDocument: number; blob: number; made: { attached: number; detached: number } };
  canvas: { inDocument: number; made: { attached: number; detached: number } };
  workers: number;
  /** Messages sent to workers, by type: the editor's jobs (EXEC, FFPROBE), files and mounts. */
  asked: Record<string, number>;
  audioContexts: { made: number; alive: number };
  rows: { messages: number; steps: number; openSteps: number; timeline: number };
  elements: number;
  fetched: { responses: number; bytes: number };
}

export interface Sample {
  result: number;
  phase: string;
  /** JS heap used after a forced collection (Chromium only). */
  jsHeapMb?: number;
  /** ArrayBuffer backing stores (Chromium only). */
  backingMb?: number;
  embedderMb?: number;
  nodes?: number;
  listeners?: number;
  documents?: number;
  residentMb: number;
  /** Resident memory by the kind of mapping it lies in. */
  parts?: MemoryKinds;
  page: PageCounts;
}

const short = (type: string) => type.replace(/^(video|image|audio|application|text)\//, '').slice(0, 10);

function row(s: Sample): string[] {
  const p = s.page;
  const types = Object.entries(p.blobUrls.byType)
    .map(([type, e]) => `${short(type)}:${e.urls}`)
    .join(' ');
  return [
    String(s.result),
    s.phase,
    s.jsHeapMb === undefined ? '-' : s.jsHeapMb.toFixed(1),
    s.backingMb === undefined ? '-' : s.backingMb.toFixed(1),
    s.nodes === undefined ? '-' : String(s.nodes),
    s.listeners === undefined ? '-' : String(s.listeners),
    String(Math.round(s.residentMb)),
    s.parts ? `${s.parts.brk}/${s.parts.arenas}/${s.parts.anon}/${s.parts.huge}/${s.parts.files}` : '-',
    `${p.blobUrls.live} (${(p.blobUrls.bytes / 1024).toFixed(0)} KB) ${types}`,
    `${p.video.inDocument}/${p.video.withSource}/${p.video.made.detached}`,
    `${p.audio.inDocument}/${p.audio.made.detached}`,
    `${p.img.inDocument}/${p.img.blob}`,
    `${p.canvas.made.attached + p.canvas.made.detached}`,
    String(p.workers),
    String((p.asked.EXEC ?? 0) + (p.asked.FFPROBE ?? 0)),
    `${p.audioContexts.made}/${p.audioContexts.alive}`,
    `${p.rows.messages}/${p.rows.steps}/${p.rows.timeline}`,
    String(p.elements),
  ];
}

const HEAD = [
  'res',
  'phase',
  'JS MB',
  'AB MB',
  'nodes',
  'listen',
  'RSS MB',
  'brk/arenas/anon/huge/files',
  'blob URLs live (bytes) by type',
  'video doc/src/detached',
  'audio doc/detached',
  'img doc/blob',
  'canvas alive',
  'workers',
  'jobs',
  'audio ctx made/alive',
  'rows msg/step/timeline',
  'elements',
];

/** Slope of `values` against `at` (least squares). */
function slope(at: number[], values: number[]): number {
  const n = at.length;
  const mx = at.reduce((a, b) => a + b, 0) / n;
  const my = values.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (at[i]! - mx) * (values[i]! - my);
    den += (at[i]! - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

export function printSamples(samples: Sample[], residentName: string): void {
  const rows = [HEAD, ...samples.map(row)];
  const widths = HEAD.map((_, i) => Math.max(...rows.map((r) => r[i]!.length)));
  for (const r of rows) console.log(r.map((cell, i) => cell.padEnd(widths[i]!)).join('  '));
  const played = samples.filter((s) => s.phase === 'played' && s.result >= 2);
  if (played.length < 2) return;
  const at = played.map((s) => s.result);
  const per = (name: string, values: number[], unit: string, digits = 2) => `${name} ${slope(at, values).toFixed(digits)} ${unit}`;
  const lines = [
    played[0]!.jsHeapMb !== undefined
      ? per(
          'JS heap after GC',
          played.map((s) => s.jsHeapMb!),
          'MB',
        )
      : null,
    played[0]!.backingMb !== undefined
      ? per(
          'ArrayBuffer stores',
          played.map((s) => s.backingMb!),
          'MB',
        )
      : null,
    played[0]!.nodes !== undefined
      ? per(
          'DOM nodes',
          played.map((s) => s.nodes!),
          '',
          1,
        )
      : null,
    per(
      residentName,
      played.map((s) => s.residentMb),
      'MB',
    ),
    ...(played[0]!.parts
      ? (['brk', 'arenas', 'anon', 'huge', 'files'] as const).map((kind) =>
          per(
            `  of it ${kind}`,
            played.map((s) => s.parts![kind]),
            'MB',
          ),
        )
      : []),
    per(
      'blob URLs live',
      played.map((s) => s.page.blobUrls.live),
      '',
      2,
    ),
    per(
      'blob bytes live',
      played.map((s) => s.page.blobUrls.bytes / 1024),
      'KB',
      1,
    ),
    per(
      'video elements in document',
      played.map((s) => s.page.video.inDocument),
      '',
      2,
    ),
    per(
      'video elements detached and alive',
      played.map((s) => s.page.video.made.detached),
      '',
      2,
    ),
    per(
      'offline audio contexts alive',
      played.map((s) => s.page.audioContexts.alive),
      '',
      2,
    ),
    per(
      'img elements',
      played.map((s) => s.page.img.inDocument),
      '',
      2,
    ),
    per(
      'elements',
      played.map((s) => s.page.elements),
      '',
      1,
    ),
    per(
      'responses read',
      played.map((s) => s.page.fetched.responses),
      '',
      1,
    ),
    per(
      'response bytes read',
      played.map((s) => s.page.fetched.bytes / 2 ** 20),
      'MB',
    ),
  ].filter((line): line is string => line !== null);
  console.log(`\nper result (slope over the played results ${at[0]} to ${at.at(-1)}):\n  ${lines.join('\n  ')}`);
}
