import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bundleReferences } from './tools/bundleReferences';
import { decoderFiles } from './tools/decoderFiles';
import { ffmpegFiles } from './tools/ffmpegFiles';
import { firstScreen } from './vite.firstScreen';

export default defineConfig({
  root: 'web',
  // Unit tests live beside the code under web/; end-to-end tests have their own config.
  base: './',
  plugins: [react(), ffmpegFiles(), decoderFiles(), firstScreen(['web/shell/webApi.ts']), bundleReferences()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['**/node_modules/**', '**/dist/**', 'e2e/**'],
    setupFiles: ['./testSetup.ts'],
    testTimeout: 30_000,
  },
});
