// Run by bench/provider_base64.mjs in a fresh Node process: one base64 operation on a file of
// the given size, then its time and peak memory as one JSON line.
import { temporaryReference } from '../web/bridge/artifactRefs';
import { base64ToBytes, bytesToBase64 } from '../web/bridge/bytes';
import { base64Output, toDataUrl } from '../web/providers/mediaAdapterRoutines';

const [mode = 'node', mibText = '64'] = process.argv.slice(2);
const size = Number(mibText) * 1024 * 1024;
const bytes = new Uint8Array(size);
for (let i = 0; i < size; i += 4096) bytes[i] = (i * 31) & 255;
const text = mode === 'base64Output' || mode === 'node-decode' || mode === 'base64ToBytes' ? Buffer.from(bytes).toString('base64') : '';
// The input as the app holds it before the call: a file in memory, or the provider's base64 text.
const held = mode === 'toDataUrl' ? temporaryReference(new Blob([bytes], { type: 'image/png' }), 'a.png') : '';
const baseline = process.memoryUsage().rss;
const start = performance.now();
let length = 0;
if (mode === 'node') length = Buffer.from(bytes.buffer).toString('base64').length;
else if (mode === 'node-decode') length = Buffer.from(text, 'base64').length;
else if (mode === 'bytesToBase64') length = bytesToBase64(bytes).length;
else if (mode === 'base64ToBytes') length = base64ToBytes(text).length;
else if (mode === 'toDataUrl') length = (await toDataUrl(held)).length;
else if (mode === 'base64Output') length = (await base64Output(text, 'image/png', 'images')).url.length;
const seconds = (performance.now() - start) / 1000;
const peak = process.resourceUsage().maxRSS * 1024;
process.stdout.write(`${JSON.stringify({ mode, seconds, length, peakOverFile: (peak - baseline) / size + 1 })}\n`);
