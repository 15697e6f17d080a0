// The runs of the other live pages as a test sets them, in place of the program's word.
import { vi, type Mock } from 'vitest';
import type { PageRuns } from '../pageRuns';

export interface FakePageRuns extends PageRuns {
  declare: Mock<(runs: readonly string[], news?: boolean) => void>;
  /** The program says the live pages carry out these runs now. */
  say(runs: readonly string[]): void;
}

/** Known once the test has said the runs a first time. */
export function fakePageRuns(): FakePageRuns {
  let runs: ReadonlySet<string> = new Set();
  const listeners = new Set<(runs: ReadonlySet<string>) => void>();
  let settle!: () => void;
  const known = new Promise<void>((resolve) => (settle = resolve));
  return {
    declare: vi.fn<(runs: readonly string[], news?: boolean) => void>(),
    current: () => runs,
    known: () => known,
    onChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    say(next) {
      runs = new Set(next);
      settle();
      for (const listener of [...listeners]) listener(runs);
    },
  };
}
