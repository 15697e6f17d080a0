// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createArtifactReferences, decodeDataUrl, extensionFor, kindOf, offerDownload, referenceName, referenceToDataUrl, sha256Hex } from './artifactRefs';
import { fakeChannel } from './fakeChannel';
import { createPlatformAdapter } from './platformAdapter';
import { createRecordStore } from './recordStore';

function setup(handlers: Parameters<typeof fakeChannel>[0] = {}) {
  let count = 0;
  const channel = fakeChannel({
    store_artifact: (call) => ({ path: `/data/projects/p/artifacts/${count++}.${call.headers!['x-talvo-ext']}`, hash: 'h', kind: 'video' }),
    ...handlers,
  });
  const adapter = createPlatformAdapter({ ...channel, assetUrl: (p) => `asset:${p}` });
  const downloads: string[] = [];
  const offered: [Blob, string][] = [];
  const refs = createArtifactReferences({
    files: () => adapter.files,
    records: createRecordStore(() => adapter.store),
    downloadMedia: async (url) => {
      downloads.push(url);
      return new Blob(['remote'], { type: 'image/webp' });
    },
    offerDownload: (blob, name) => offered.push([blob, name]),
  });
  return { channel, refs, downloads, offered };
}

describe('small helpers', () => {
  it('sha256Hex of blobs and bytes', async () => {
    const abc = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
    expect(await sha256Hex(new Blob(['abc']))).toBe(abc);
    expect(await sha256Hex(new TextEncoder().encode('abc'))).toBe(abc);
  });

  it.each([
    ['image/anything', 'mp3', 'image'],
    ['model/x', '', '3d'],
    ['application/octet-stream', 'MOV', 'video'],
    [null, 'fbx', '3d'],
    [null, 'srt', 'text'],
    [null, 'pdf', 'file'],
    [null, 'OPUS', 'audio'],
    [null, 'weba', 'audio'],
    [null, 'ogv', 'video'],
    [null, 'wmv', 'file'],
    [null, 'toString', 'file'],
  ])('kindOf(%s, %s) is %s', (mime, ext, kind) => expect(kindOf(mime, ext)).toBe(kind));

  it.each([
    [null, 'https://cdn.x/a/b.PNG?sig=1', 'png'],
    ['image/png', 'https://cdn.x/a/b.mpeg4x', 'png'],
    ['video/mp4; codecs=avc1', 'https://cdn.x/a/b', 'mp4'],
    ['image/tiff', 'https://cdn.x/file', 'bin'],
    // Sounds and videos providers answer without a name: stored where the window's player reads them.
    ['audio/ogg', 'https://cdn.x/file', 'ogg'],
    ['audio/opus', 'https://cdn.x/file', 'opus'],
    ['audio/flac', 'https://cdn.x/file', 'flac'],
    ['audio/webm;codecs=opus', 'https://cdn.x/file', 'weba'],
    ['video/x-matroska', 'https://cdn.x/file', 'mkv'],
    [null, 'https://cdn.x/a/name.', ''],
    ['image/png', 'data:image/gif;base64,AA', 'png'],
  ])('extensionFor(%s, %s) is %j', (mime, url, ext) => expect(extensionFor(mime, url)).toBe(ext));

  it('decodes data URLs', () => {
    expect(decodeDataUrl('data:image/png;base64,AAEC')).toEqual({ bytes: Uint8Array.of(0, 1, 2), mime: 'image/png', ext: 'png' });
    expect(decodeDataUrl('data:;base64,AA==')).toMatchObject({ mime: 'application/octet-stream', ext: 'bin' });
    expect(decodeDataUrl('data:application/x-thing,AA==').ext).toBe('bin');
    expect(() => decodeDataUrl('data:image/png;base64')).toThrow('malformed data url');
    expect(() => decodeDataUrl('data:image/png;base64,%%%')).toThrow(/^data url decode: ./);
  });

  it.each([
    ['C:\\Users\\u\\Videos\\clip.mov', 'clip.mov'],
    ['/data/projects/p/artifacts/', 'upload.bin'],
    ['https://cdn.x/a/b/result.png?token=1/2', 'result.png'],
    ['https://cdn.x/', 'upload.bin'],
  ])('referenceName(%s) is %s', (ref, name) => expect(referenceName(ref)).toBe(name));

  it('referenceToDataUrl types by extension, then by the blob', async () => {
    expect(await referenceToDataUrl(new Blob([Uint8Array.of(0, 1, 2)], { type: 'x/y' }), 'png')).toBe('data:image/png;base64,AAEC');
    expect(await referenceToDataUrl(new Blob(['a'], { type: 'x/y' }), 'zzz')).toBe('data:x/y;base64,YQ==');
    expect(await referenceToDataUrl(new Blob(['a']), 'zzz')).toBe('data:application/octet-stream;base64,YQ==');
  });
});

describe('importReference', () => {
  it('stores a data URL with its own extension and type', async () => {
    const { channel, refs } = setup();
    await refs.importReference('data:image/png;base64,AAEC', null, undefined, 'p');
    const call = channel.named('store_artifact')[0]!;
    expect(call.headers).toEqual({ 'x-talvo-ext': 'png', 'x-talvo-content-type': 'image/png', 'x-talvo-project': 'p' });
    expect(call.body).toEqual(Uint8Array.of(0, 1, 2));
  });

  it('stores a temporary reference once and then forgets it', async () => {
    const { channel, refs } = setup();
    const ref = refs.temporaryReference(new Blob(['voice']), 'Speech.MP3');
    expect(ref).toMatch(/^temp:talvo-elevenlabs\/[0-9a-f]{8}-Speech\.MP3$/);
    expect(await (await refs.readReference(ref)).text()).toBe('voice');
    await refs.importReference(ref, null, undefined, 'p');
    expect(channel.named('store_artifact')[0]!.headers).toMatchObject({ 'x-talvo-ext': 'mp3', 'x-talvo-content-type': 'audio/mpeg' });
    await expect(refs.importReference(ref, null, undefined, 'p')).rejects.toThrow('only temporary provider files can be imported');
    await expect(refs.readReference(ref)).rejects.toThrow(`${ref} is missing`);
  });

  it('copies a native path of another project into the target project', async () => {
    const { channel, refs } = setup({ read_artifact: () => Uint8Array.of(5) });
    await refs.importReference('/data/projects/other/artifacts/ab.MP4', null, undefined, 'target');
    expect(channel.calls[0]).toEqual({ command: 'read_artifact', args: { path: '/data/projects/other/artifacts/ab.MP4' } });
    expect(channel.calls[1]!.headers).toEqual({ 'x-talvo-ext': 'mp4', 'x-talvo-content-type': 'video/mp4', 'x-talvo-project': 'target' });
  });

  it('downloads a web URL and names it by the reply type when the path has no short extension', async () => {
    const { channel, refs, downloads } = setup();
    await refs.importReference('https://cdn.x/out/result?sig=1', 'image/png', undefined, 'p');
    expect(downloads).toEqual(['https://cdn.x/out/result?sig=1']);
    expect(channel.calls[0]!.headers).toMatchObject({ 'x-talvo-ext': 'webp', 'x-talvo-content-type': 'image/webp' });
  });
});

describe('reading references', () => {
  it('readReference types data URLs and reads native paths through the adapter', async () => {
    const { refs } = setup({ read_artifact: () => Uint8Array.of(1) });
    expect((await refs.readReference('data:audio/wav;base64,AA==')).type).toBe('audio/wav');
    expect((await refs.readReference('/d/a.glb')).type).toBe('model/gltf-binary');
    expect((await refs.readReference('https://cdn.x/a.webp')).type).toBe('image/webp');
  });

  it('readReferenceText answers the first 200,000 code points without a byte-order mark', async () => {
    const text = '😀' + 'a'.repeat(299_999);
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(text), 0xff]);
    const { refs } = setup({ read_artifact: () => bytes });
    const read = await refs.readReferenceText('/d/long.txt');
    expect([...read]).toHaveLength(200_000);
    expect(read.startsWith('😀a')).toBe(true);
    const { refs: small } = setup({ read_artifact: () => Uint8Array.of(0x61, 0xff) });
    expect(await small.readReferenceText('/d/bad.txt')).toBe('a\ufffd');
  });

  it('referenceUrl maps native paths to the asset address and keeps others', async () => {
    const { refs } = setup();
    expect(await refs.referenceUrl('/d/a.png')).toBe('asset:/d/a.png');
    expect(await refs.referenceUrl('https://x/a.png')).toBe('https://x/a.png');
  });
});

describe('attachInput', () => {
  it('stores a picked file, inserts an input node and makes it the head, in that order', async () => {
    const { channel, refs } = setup();
    const file = new File([Uint8Array.of(1, 2)], 'Holiday Clip.MOV', { type: 'video/quicktime' });
    const node = await refs.attachInput('p', file);
    expect(channel.calls.map((c) => c.command)).toEqual(['store_artifact', 'insert_node', 'set_head']);
    expect(channel.calls[0]!.headers).toMatchObject({ 'x-talvo-ext': 'mov', 'x-talvo-project': 'p' });
    const sent = channel.calls[1]!.args!.node as Record<string, unknown>;
    expect(sent).toEqual(node);
    expect(node).toMatchObject({
      project_id: 'p',
      parent_id: null,
      kind: 'input',
      title: 'Holiday Clip.MOV',
      status: 'done',
      params_json: '{"source":"Holiday Clip.MOV"}',
      input_node_ids: [],
      output_path: '/data/projects/p/artifacts/0.mov',
      output_hash: 'h',
      output_kind: 'video',
      duration_ms: null,
    });
    expect(node.created_at).toMatch(/\.\d{6}\+00:00$/);
    expect(channel.calls[2]!.args).toEqual({ projectId: 'p', nodeId: node.id });
  });

  it('leaves the head alone when the insert fails', async () => {
    const { channel, refs } = setup({
      insert_node: () => {
        throw 'database error: UNIQUE constraint failed: nodes.id';
      },
    });
    await expect(refs.attachInput('p', new File(['x'], 'a.png'))).rejects.toBe('database error: UNIQUE constraint failed: nodes.id');
    expect(channel.named('set_head')).toHaveLength(0);
  });

  it('lets the native side import a picked native path', async () => {
    const { channel, refs } = setup({ add_input_node: () => ({ id: 'n' }) });
    expect(await refs.attachInput('p', '/home/u/a.png')).toEqual({ id: 'n' });
    expect(channel.calls).toEqual([{ command: 'add_input_node', args: { projectId: 'p', path: '/home/u/a.png' } }]);
  });
});

describe('saveReference', () => {
  it('uses the save dialog for native paths and a page download for the rest', async () => {
    const { channel, refs, offered } = setup({ 'plugin:dialog|save': () => null });
    expect(await refs.saveReference('/d/a.png', 'a.png')).toBe(false);
    expect(channel.calls[0]!.command).toBe('plugin:dialog|save');
    expect(await refs.saveReference('data:text/plain;base64,aGk=', 'hi.txt')).toBe(true);
    expect(offered[0]![1]).toBe('hi.txt');
    expect(await offered[0]![0].text()).toBe('hi');
  });
});

describe('offerDownload', () => {
  it('clicks a hidden link and releases the object URL a minute later', () => {
    vi.useFakeTimers();
    const events: string[] = [];
    const link = {
      style: {} as Record<string, string>,
      href: '',
      download: '',
      click: () => events.push(`click ${link.download} ${link.style.display}`),
      remove: () => events.push('remove'),
    };
    vi.stubGlobal('document', {
      createElement: () => link,
      body: { appendChild: () => events.push('append') },
    });
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    offerDownload(new Blob(['x']), 'x.txt');
    expect(events).toEqual(['append', 'click x.txt none', 'remove']);
    expect(link.href).toMatch(/^blob:/);
    vi.advanceTimersByTime(59_999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith(link.href);
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
});
