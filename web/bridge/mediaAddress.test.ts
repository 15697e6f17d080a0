import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { describe, expect, it, vi } from 'vitest';
import { createMediaAddresses, headSize } from './mediaAddress';

const BASE = 'http://127.0.0.1:40123/0123abcd/';
const file = (path: string) => `talvo://localhost/__talvo_file__/${encodeURIComponent(path)}`;

describe('media server addresses', () => {
  it.each<[string, string, string | null]>([
    [
      'a video of a project',
      file('/home/a/.local/share/app.talvo.desktop/projects/p-1_x/artifacts/0123456789abcdef.mp4'),
      `${BASE}projects/p-1_x/artifacts/0123456789abcdef.mp4`,
    ],
    ['a sound of the shared folder', file('/d/artifacts/fedcba9876543210.wav'), `${BASE}artifacts/fedcba9876543210.wav`],
    ...['webm', 'mov', 'm4v', 'mkv', 'avi', 'mpg', 'mpeg', 'ogv', '3gp', 'm4a', 'aac', 'flac', 'ogg', 'oga', 'opus', 'weba', 'aiff', 'mka'].map(
      (ext): [string, string, string] => [`a .${ext} file`, file(`/d/artifacts/fedcba9876543210.${ext}`), `${BASE}artifacts/fedcba9876543210.${ext}`],
    ),
    ['a video the player has no decoder for', file('/d/artifacts/0123456789abcdef.wmv'), null],
    ['a picture', file('/d/artifacts/0123456789abcdef.png'), null],
    ['a file that is not content-addressed', file('/d/artifacts/clip.mp4'), null],
    ['a file outside the artifact folders', file('/d/projects/p1/results/0123456789abcdef.mp4'), null],
    ['a traversal in the project id', file('/d/projects/../artifacts/0123456789abcdef.mp4'), `${BASE}artifacts/0123456789abcdef.mp4`],
    ['an upper-case hash', file('/d/artifacts/0123456789ABCDEF.mp4'), null],
    ['the browser transport', 'http://127.0.0.1:4000/__talvo_file__/%2Fd%2Fartifacts%2F0123456789abcdef.mp4?token=t', null],
    ['a blob', 'blob:talvo://localhost/1234', null],
    ['a broken escape', 'talvo://localhost/__talvo_file__/%E0%A4%A', null],
  ])('%s', async (_, source, expected) => {
    const ask = vi.fn(async () => ({ base: BASE }));
    expect(await createMediaAddresses(ask as never, async () => 3e6).streamed(source)).toBe(expected);
  });

  it('asks the host once, and plays nothing from it when it has no server or cannot answer', async () => {
    const ask = vi.fn(async () => ({ base: BASE }));
    const addresses = createMediaAddresses(ask as never, async () => 3e6);
    await addresses.streamed(file('/d/artifacts/0123456789abcdef.mp4'));
    await addresses.streamed(file('/d/artifacts/0123456789abcdef.mp3'));
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledWith('media_base');
    for (const answer of [async () => ({ base: null }), async () => Promise.reject(new Error('command media_base not found'))]) {
      expect(await createMediaAddresses(answer as never).streamed(file('/d/artifacts/0123456789abcdef.mp4'))).toBeNull();
    }
  });

  it('leaves files up to 2 MiB, and files it cannot size, to blob URLs', async () => {
    const ask = async () => ({ base: BASE });
    const video = file('/d/artifacts/0123456789abcdef.mp4');
    for (const [size, expected] of [
      [2 * 1024 * 1024, null],
      [2 * 1024 * 1024 + 1, `${BASE}artifacts/0123456789abcdef.mp4`],
      [null, null],
    ] as const) {
      expect(await createMediaAddresses(ask as never, async () => size).streamed(video)).toBe(expected);
    }
  });

  it.each([
    ['answers the size after two lost connections', 2, 200, 3_000_000, 3, [100, 400]],
    ['gives up after three lost connections', 3, 200, null, 3, [100, 400]],
    ['takes a refusal as final', 0, 404, null, 1, []],
  ] as const)('its size probe %s', async (_, lost, status, expected, requests, waits) => {
    let seen = 0;
    // Connections the server drops unanswered, as when it is full, then an answer.
    const server = createServer((request, response) => {
      if (seen++ < lost) return request.socket.destroy();
      response.writeHead(status, { 'content-length': '3000000' }).end();
    });
    await new Promise<void>((listening) => server.listen(0, '127.0.0.1', listening));
    const waited: number[] = [];
    try {
      const address = `http://127.0.0.1:${(server.address() as AddressInfo).port}/s/artifacts/0123456789abcdef.mp4`;
      expect(await headSize(address, async (ms) => void waited.push(ms))).toBe(expected);
    } finally {
      server.closeAllConnections();
      await new Promise((closed) => server.close(closed));
    }
    expect(seen).toBe(requests);
    expect(waited).toEqual(waits);
  });
});
