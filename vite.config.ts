import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bundleReferences } from './tools/bundleReferences';
import { decoderFiles } from './tools/decoderFiles';
import { ffmpegFileNames, ffmpegFiles } from './tools/ffmpegFiles';
import { firstScreen } from './vite.firstScreen';

export default defineConfig({
  root: 'web',
  // Unit tests live beside the code under web/; end-to-end tests have their own config.
  base: './',
  plugins: [react(), ffmpegFileNames(), ffmpegFiles(), decoderFiles(), firstScreen(['web/app/webApi.ts']), bundleReferences()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One stylesheet, inlined for the first frame: rules keep the order they are written in
    // whichever chunk's views they style, so a later rule still wins over an earlier one.
    cssCodeSplit: false,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['**/node_modules/**', '**/dist/**', 'e2e/**'],
    setupFiles: ['./testSetup.ts'],
    // Generous: hooks start fake servers in child processes, and a busy machine is slow to.
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // expect.poll waits for a condition; its own default gives up after one second.
    expect: { poll: { timeout: 30_000 } },
  },
});
