// Loaded into Chromium by bench/provider_base64.mjs: times the routines on the engine the app
// runs on, where the engine's own base64 is available.
import { temporaryReference } from '../web/bridge/artifactRefs';
import { bytesToBase64 } from '../web/bridge/bytes';
import { base64Output, toDataUrl } from '../web/providers/mediaAdapterRoutines';

async function run(mode: string, mib: number): Promise<number> {
  const size = mib * 1024 * 1024;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = (i * 31) & 255;
  const text = mode === 'base64Output' ? bytesToBase64(bytes) : '';
  const held = mode === 'toDataUrl' ? temporaryReference(new Blob([bytes], { type: 'image/png' }), 'a.png') : '';
  const start = performance.now();
  if (mode === 'toDataUrl') await toDataUrl(held);
  else await base64Output(text, 'image/png', 'images');
  return (performance.now() - start) / 1000;
}

(globalThis as { __bench?: typeof run }).__bench = run;
