import { describe, expect, it } from 'vitest';

// Runs the bundle's worker script against a stand-in worker scope.
async function workerScope() {
  const posted: unknown[] = [];
  const scope = globalThis as unknown as { onmessage?: (e: { data: unknown }) => Promise<void>; postMessage: (m: unknown) => void };
  const original = scope.postMessage;
  scope.postMessage = (m: unknown) => posted.push(m);
  await import('../../ffmpeg/worker.js');
  const send = async (data: unknown) => {
    await scope.onmessage!({ data });
    return posted.pop();
  };
  return { send, restore: () => (scope.postMessage = original) };
}

describe('the FFmpeg worker', () => {
  it('has no default core address and answers with its own failure texts', async () => {
    const { send, restore } = await workerScope();
    try {
      expect(await send({ id: 1, type: 'LOAD', data: { wasmURL: 'x' } })).toEqual({ id: 1, type: 'ERROR', data: 'Error: no core URL was given' });
      expect(await send({ id: 2, type: 'EXEC', data: { args: [] } })).toEqual({ id: 2, type: 'ERROR', data: 'Error: ffmpeg is not loaded' });
    } finally {
      restore();
    }
  });
});
