import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

type Scope = { onmessage?: (e: { data: unknown }) => Promise<void>; postMessage: (m: unknown) => void };
type Reply = { id?: number; type: string; data: unknown };

// Runs the bundle's worker script against a stand-in worker scope.
async function workerScope() {
  const posted: Reply[] = [];
  const scope = globalThis as unknown as Scope;
  const original = scope.postMessage;
  scope.postMessage = (m: unknown) => posted.push(m as Reply);
  await import('../../ffmpeg/worker.js');
  // The reply to a request, past the log lines and progress the core posts meanwhile.
  const send = async (data: { id: number }) => {
    posted.length = 0;
    await scope.onmessage!({ data });
    return posted.find((m) => m.id === data.id);
  };
  return { send, restore: () => (scope.postMessage = original) };
}

const CORE_DIR = join(import.meta.dirname, '../../../node_modules/@ffmpeg/core/dist/esm/');

describe('the FFmpeg worker', () => {
  it('has no default core address and answers with its own failure texts', async () => {
    const { send, restore } = await workerScope();
    try {
      expect(await send({ id: 1, type: 'LOAD', data: { wasmURL: 'x' } } as { id: number })).toEqual({
        id: 1,
        type: 'ERROR',
        data: 'Error: no core URL was given',
      });
      expect(await send({ id: 2, type: 'EXEC', data: { args: [] } } as { id: number })).toEqual({ id: 2, type: 'ERROR', data: 'Error: ffmpeg is not loaded' });
    } finally {
      restore();
    }
  });

  describe('with the shipped core', () => {
    // The core's WebAssembly comes over loopback HTTP, as a page fetches it.
    let server: Server;
    let wasmURL = '';
    beforeAll(async () => {
      const wasm = readFileSync(`${CORE_DIR}ffmpeg-core.wasm`);
      server = createServer((_request, response) => {
        response.writeHead(200, { 'Content-Type': 'application/wasm', 'Content-Length': wasm.length });
        response.end(wasm);
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      wasmURL = `http://127.0.0.1:${(server.address() as AddressInfo).port}/ffmpeg-core.wasm`;
    });
    afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

    it('runs one core for hundreds of runs: each run gives back the stack it took', async () => {
      const { send, restore } = await workerScope();
      try {
        const coreURL = pathToFileURL(`${CORE_DIR}ffmpeg-core.js`).href;
        expect((await send({ id: 1, type: 'LOAD', data: { coreURL, wasmURL } } as { id: number }))?.type).toBe('LOAD');
        // Each of these ends through the core's abort(); without the stack given back, the
        // 64 KiB stack is used up within about 80 of them.
        let id = 2;
        for (let run = 0; run < 300; run++) {
          const reply = await send({ id: id++, type: run % 3 === 2 ? 'FFPROBE' : 'EXEC', data: { args: ['-hide_banner', '-version'] } } as { id: number });
          if (reply?.type === 'ERROR') throw new Error(`run ${run} failed: ${String(reply.data)}`);
        }
        // The core still does real work afterwards.
        await send({ id: id++, type: 'EXEC', data: { args: ['-f', 'lavfi', '-i', 'sine=duration=0.2', '-c:a', 'pcm_s16le', '/tone.wav'] } } as { id: number });
        const wav = await send({ id: id++, type: 'READ_FILE', data: { path: '/tone.wav' } } as { id: number });
        expect(wav?.type).toBe('READ_FILE');
        expect((wav?.data as Uint8Array).length).toBeGreaterThan(8000);
      } finally {
        restore();
      }
    });
  });
});
