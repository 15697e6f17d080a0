import { afterEach, describe, expect, test, vi } from 'vitest';

const streamed = vi.fn<(address: string) => Promise<string | null>>();
vi.mock('../bridge/mediaAddress', () => ({ pageMediaAddresses: { streamed: (address: string) => streamed(address) } }));
vi.mock('../bridge/artifactRefs', () => ({
  referenceUrl: async (ref: string) => `talvo://localhost/__talvo_file__${ref}`,
  readReference: async () => new Blob(['stored bytes'], { type: 'video/mp4' }),
}));

const { storedMedia } = await import('./storedMedia');
const { UndecodedMedia } = await import('../core/undecodedMedia');

afterEach(() => {
  streamed.mockReset();
  vi.restoreAllMocks();
});

describe('a stored video or sound read by a hidden media element', () => {
  test('is read from the media server, with CORS, where the window serves it', async () => {
    streamed.mockResolvedValue('http://127.0.0.1:5/s/projects/p/artifacts/0123456789abcdef.mp4');
    const read = vi.fn(async () => new Blob(['never read']));
    const source = await storedMedia('/data/projects/p/artifacts/0123456789abcdef.mp4', read)();
    expect(streamed).toHaveBeenCalledWith('talvo://localhost/__talvo_file__/data/projects/p/artifacts/0123456789abcdef.mp4');
    expect(source).toMatchObject({ address: 'http://127.0.0.1:5/s/projects/p/artifacts/0123456789abcdef.mp4', crossOrigin: true });
    expect(read).not.toHaveBeenCalled();
  });

  test.each([
    ['not served (a small file, the browser transport)', () => streamed.mockResolvedValue(null)],
    ['the server cannot be asked', () => streamed.mockRejectedValue(new Error('no host'))],
  ])('%s: is read from its bytes, and the blob URL goes when the reading ends', async (_, serve) => {
    serve();
    const made = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:talvo://localhost/1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const source = await storedMedia('/data/artifacts/0123456789abcdef.wav')();
    expect(source.address).toBe('blob:talvo://localhost/1');
    expect(source.crossOrigin).toBeUndefined();
    expect(await (made.mock.calls[0]![0] as Blob).text()).toBe('stored bytes');
    source.done();
    expect(revoked).toHaveBeenCalledWith('blob:talvo://localhost/1');
  });

  test.each([
    ['named as a format the player has no decoder for', '/data/artifacts/0123456789abcdef.wmv', 'stored bytes'],
    ['named as another kind of file', '/data/artifacts/0123456789abcdef.bin', 'stored bytes'],
    ['holding Windows Media under another name', '/data/artifacts/0123456789abcdef.mp4', '\x30\x26\xb2\x75\x8e\x66\xcf\x11 asf'],
  ])('%s: is refused, never served or made a blob URL', async (_, ref, bytes) => {
    streamed.mockResolvedValue(null);
    const made = vi.spyOn(URL, 'createObjectURL');
    const read = vi.fn(async () => new Blob([Uint8Array.from(bytes, (c) => c.charCodeAt(0))]));
    await expect(storedMedia(ref, read)()).rejects.toBeInstanceOf(UndecodedMedia);
    expect(made).not.toHaveBeenCalled();
    if (!ref.endsWith('.mp4')) expect([streamed, read].map((f) => f.mock.calls.length)).toEqual([0, 0]);
  });
});
