#!/usr/bin/env node
// Speed and peak memory of the provider layer's base64 routines (toDataUrl for inputs,
// base64Output for results) on one large file, beside Node's own base64.
// Usage: node bench/provider_base64.mjs [MiB, default 64]. Not run in CI.
// Targets: each within 3x of Node's time for the same direction, peak memory (the input file
// included) under 4x the file.
import { createServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { root, withNodeEntry } from './node_entry.mjs';

const mib = process.argv[2] ?? '64';
await withNodeEntry('provider_base64_entry', async (run) => {
  const results = Object.fromEntries(['node', 'bytesToBase64', 'toDataUrl', 'node-decode', 'base64ToBytes', 'base64Output'].map((mode) => [mode, run(mode, mib)]));
  for (const result of Object.values(results)) {
    console.log(`${result.mode.padEnd(13)} ${result.seconds.toFixed(3)} s  peak ${result.peakOverFile.toFixed(2)}x the file`);
  }
  console.log(`Node fallback: toDataUrl / Node encode ${(results.toDataUrl.seconds / results.node.seconds).toFixed(2)}x, ` +
    `base64Output / Node decode ${(results.base64Output.seconds / results['node-decode'].seconds).toFixed(2)}x`);

  // The same routines in Chromium, which has the engine's own base64 as the app's web views do.
  const page = await build({
    configFile: false,
    root,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry: join(root, 'bench', 'provider_base64_page.ts'), formats: ['es'], fileName: 'page' } },
  });
  const chunk = (Array.isArray(page) ? page : [page]).flatMap((r) => ('output' in r ? r.output : [])).find((o) => o.type === 'chunk' && o.isEntry);
  // A page on 127.0.0.1 is a secure context, which Web Crypto needs.
  const server = createServer((_, res) => res.end('<!doctype html><title>bench</title>'));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  try {
    const tab = await browser.newPage();
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    await tab.addScriptTag({ type: 'module', content: chunk.code });
    await tab.waitForFunction(() => '__bench' in globalThis);
    for (const [mode, node] of [['toDataUrl', results.node], ['base64Output', results['node-decode']]]) {
      const seconds = await tab.evaluate(([m, size]) => globalThis.__bench(m, size), [mode, Number(mib)]);
      console.log(`Chromium ${mode.padEnd(13)} ${seconds.toFixed(3)} s  ${(seconds / node.seconds).toFixed(2)}x Node's own base64`);
    }
  } finally {
    await browser.close();
    server.close();
  }
});
