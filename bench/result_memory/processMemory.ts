// Resident memory of a process by the kind of mapping it lies in, in MB: the C allocator's main
// heap (`[heap]`), mappings that look like its other arenas (anonymous, at most 64 MiB and
// starting on a 64 MiB boundary, as glibc places the arenas of other threads), other anonymous
// mappings (the engine's own allocators, JIT code, WebAssembly memories, and glibc's main arena
// too once it grows by plain mappings where its heap cannot be extended), the very large
// reservations (at least 4 GiB) and mapped files. A rough split: the allocator's own statistics
// (malloc_stats, memory-infra) are the account to trust.
import { readFileSync } from 'node:fs';

export interface MemoryKinds {
  brk: number;
  arenas: number;
  anon: number;
  huge: number;
  files: number;
}

const ARENA = 64n * 2n ** 20n;

export function memoryKinds(pid: number): MemoryKinds {
  const kb: MemoryKinds = { brk: 0, arenas: 0, anon: 0, huge: 0, files: 0 };
  let where: keyof MemoryKinds = 'anon';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (header) {
      const start = BigInt(`0x${header[1]}`);
      const size = BigInt(`0x${header[2]}`) - start;
      const name = header[4]!;
      if (header[3] !== '0' && name.startsWith('/')) where = 'files';
      else if (name === '[heap]') where = 'brk';
      else if (size >= 4n * 2n ** 30n) where = 'huge';
      else if (size <= ARENA && start % ARENA === 0n) where = 'arenas';
      else where = 'anon';
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) kb[where] += Number(rss[1]);
  }
  const mb = (value: number) => Math.round(value / 1024);
  return { brk: mb(kb.brk), arenas: mb(kb.arenas), anon: mb(kb.anon), huge: mb(kb.huge), files: mb(kb.files) };
}
