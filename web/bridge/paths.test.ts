import { describe, expect, it } from 'vitest';
import { cleanExtension, isRef, isVisibleAscii, MIME_BY_EXTENSION, mimeForPath, pathExtension, playerCannotDecode } from './paths';

describe('isRef', () => {
  it.each([
    ['/home/u/.local/share/app.talvo.desktop/projects/p/artifacts/a.png', true],
    ['C:\\Users\\u\\a.png', true],
    ['d:/x/a.png', true],
    ['C:a.png', false],
    ['https://cdn.example/a.png', false],
    ['data:image/png;base64,AA==', false],
    ['temp:talvo-elevenlabs/1234abcd-a.mp3', false],
    ['', false],
    ['1:/x', false],
  ])('%s -> %s', (text, expected) => expect(isRef(text)).toBe(expected));
});

describe('cleanExtension', () => {
  it.each([
    ['PNG', 'png'],
    ['mp4', 'mp4'],
    ['abcdefghij', 'abcdefghij'],
    ['abcdefghijk', 'bin'],
    ['', 'bin'],
    ['tar.gz', 'bin'],
    ['jpé', 'bin'],
  ])('%s -> %s', (ext, expected) => expect(cleanExtension(ext)).toBe(expected));
});

describe('pathExtension', () => {
  it.each([
    ['/a/b/c.PNG', 'PNG'],
    ['/a/b.d/c', undefined],
    ['/a/.hidden', undefined],
    ['/a/name.', ''],
    ['/a/b.tar.gz/', 'gz'],
    ['/a/./', undefined],
    ['/a/..', undefined],
    ['', undefined],
    ['C:\\dir.x\\file', 'x\\file'],
    ['https://h/x.webm?sig=1', 'webm?sig=1'],
  ])('%s -> %s', (path, expected) => expect(pathExtension(path)).toBe(expected));
});

describe('mimeForPath', () => {
  it('looks up paths by extension and bare extensions whole, in any case', () => {
    expect(mimeForPath('/x/y/clip.MOV')).toBe('video/quicktime');
    expect(mimeForPath('glb')).toBe('model/gltf-binary');
    expect(mimeForPath('WAV')).toBe('audio/wav');
    expect(mimeForPath('/x/y/file.xyz')).toBeUndefined();
    expect(mimeForPath('toString')).toBeUndefined();
  });

  it('has the 47 known extensions', () => {
    expect(Object.keys(MIME_BY_EXTENSION)).toHaveLength(47);
    expect(MIME_BY_EXTENSION.srt).toBe('application/x-subrip');
  });
});

describe('playerCannotDecode', () => {
  it.each([
    ['/d/artifacts/0123456789abcdef.wmv', true],
    ['talvo://localhost/__talvo_file__/%2Fd%2Fsong.WMA', true],
    ['http://127.0.0.1:4000/__talvo_file__/%2Fd%2Ffilm.asf?token=t', true],
    ['/d/film.webm', false],
    ['/d/song.opus', false],
    ['/d/wmv', false],
    ['/d/file', false],
    // Nothing the player knows as video or sound is never handed to it either.
    ['/d/artifacts/0123456789abcdef.xyz', true],
    ['/d/artifacts/0123456789abcdef.bin', true],
    ['/d/artifacts/0123456789abcdef.mp4', false],
  ])('%s -> %s', (path, expected) => expect(playerCannotDecode(path)).toBe(expected));
});

describe('isVisibleAscii', () => {
  it.each([
    ['image/png', true],
    [' ', true],
    ['', false],
    ['image/pngé', false],
    ['a\tb', false],
  ])('%j -> %s', (text, expected) => expect(isVisibleAscii(text)).toBe(expected));
});
