import { defineConfig } from 'vitest/config';
import ShardSequencer from './shardSequencer';

export default defineConfig({
  test: {
    root: '.',
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    // Generous: hooks start the program, the fakes and a browser, and a busy machine is slow to;
    // a test of many steps takes minutes on two busy cores. These only end a test that hangs.
    testTimeout: 300_000,
    hookTimeout: 180_000,
    // expect.poll waits for a condition; its own default gives up after one second.
    expect: { poll: { timeout: 30_000 } },
    // Files run one after another within a run; scripts/run-tests runs shards of them side by
    // side, each in a test session of its own.
    fileParallelism: false,
    sequence: { sequencer: ShardSequencer },
  },
});
