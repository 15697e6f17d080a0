import { defineConfig } from 'vitest/config';

// Benchmarks that drive web modules: run with `npx vitest run --config bench/vitest.config.ts`.
export default defineConfig({
  test: {
    root: '.',
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
  },
});
