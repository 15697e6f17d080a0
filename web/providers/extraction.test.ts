import { describe, expect, it } from 'vitest';
import { buildMediaInput, clipCodePoints, extractOutputs, extractText, looksLikeMedia, MEDIA_URL_EXTENSIONS, parseNumber } from './extraction';

const U = 'https://v3.fal.media/files/abc/out.png';

describe('extractOutputs', () => {
  it.each([
    [
      'an object with a url and a content type',
      { images: [{ url: U, content_type: 'image/png' }], seed: 1 },
      [{ url: U, kind: 'image', content_type: 'image/png', field: 'images' }],
    ],
    [
      'the same url as an object and as a text',
      { video: { url: 'https://x.example/a.mp4' }, also: 'https://x.example/a.mp4' },
      [{ url: 'https://x.example/a.mp4', kind: 'video', content_type: null, field: 'video' }],
    ],
    [
      'an object whose url is not an address: its members are walked',
      { result: { url: 'relative/a.png', file: 'https://x.example/b.mp3' } },
      [{ url: 'https://x.example/b.mp3', kind: 'audio', content_type: null, field: 'file' }],
    ],
    [
      'members that are never searched',
      {
        logs: ['https://x.example/l.png'],
        metrics: { u: 'https://x.example/m.png' },
        timings: 'https://x.example/t.png',
        urls: { get: 'https://api.replicate.com/v1/predictions/p/files/x' },
        input: { image: 'https://x.example/in.png' },
      },
      [],
    ],
    [
      'a bare address ending in .JPG before a query',
      ['https://x.example/A.JPG?sig=1'],
      [{ url: 'https://x.example/A.JPG?sig=1', kind: 'image', content_type: null, field: '' }],
    ],
    ['a page address', 'https://x.example/page.html', []],
    [
      'a file name that names the type',
      { model_mesh: { url: 'https://x.example/dl?id=3', file_name: 'mesh.glb' } },
      [{ url: 'https://x.example/dl?id=3', kind: '3d', content_type: null, field: 'model_mesh' }],
    ],
    [
      'a bare data url, which names no file',
      { audio: 'data:audio/wav;base64,UklGRg==' },
      [{ url: 'data:audio/wav;base64,UklGRg==', kind: 'file', content_type: null, field: 'audio' }],
    ],
  ])('%s', (_, value, outputs) => {
    expect(extractOutputs(value)).toEqual(outputs);
  });
});

describe('looksLikeMedia', () => {
  it.each([
    ['data:image/png;base64,AA', true],
    ['ftp://x.example/a.png', false],
    ['https://x.example/api/files/abc', true],
    ['https://pbxt.replicate.delivery/abc/output', true],
    ['https://v3.fal.media/abc', true],
    ['https://x.example/a.zip?x.html', true],
    ['https://x.example/page', false],
  ])('%s: %s', (text, media) => expect(looksLikeMedia(text)).toBe(media));

  it('knows the 25 media extensions', () => expect(MEDIA_URL_EXTENSIONS).toHaveLength(25));
});

describe('extractText', () => {
  it.each([
    ['two texts in a list', ['Hello, ', 'world'], 'Hello, world'],
    ['a blank text member before a caption', { text: '  ', caption: 'A red barn.' }, 'A red barn.'],
    ['a list holding a media address', ['https://x.example/a.png'], null],
    ['an empty list', [], null],
    ['a list with a number', ['a', 1], null],
    ['a text kept untrimmed', ' hi ', ' hi '],
    ['a media address', U, null],
    ['a text member holding a media address', { output: U, result: 'done' }, 'done'],
    ['a number', 3, null],
  ])('%s', (_, value, text) => expect(extractText(value)).toBe(text));
});

describe('buildMediaInput', () => {
  it('keeps the first file of each kind and drops a blank prompt', () => {
    expect(
      buildMediaInput('  ', [
        ['image', 'a'],
        ['image', 'b'],
        ['video', 'c'],
      ]),
    ).toEqual({ image_url: 'a', video_url: 'c' });
    expect(
      buildMediaInput(' a cat ', [
        ['audio', 'x'],
        ['3d', 'y'],
        ['text', 'z'],
      ]),
    ).toEqual({
      prompt: ' a cat ',
      audio_url: 'x',
      model_url: 'y',
      image_url: 'z',
    });
  });
});

describe('clipCodePoints', () => {
  it('cuts by code points, never inside a pair', () => {
    const clipped = clipCodePoints('😀'.repeat(500), 400);
    expect([...clipped]).toHaveLength(400);
    expect(clipped).toBe('😀'.repeat(400));
    expect(clipCodePoints('{"a":1}', 400)).toBe('{"a":1}');
  });
});

describe('parseNumber', () => {
  it.each([
    ['12', 12],
    ['-1.5e3', -1500],
    ['.5', 0.5],
    ['5.', 5],
    ['+7', 7],
    ['INF', Infinity],
    ['-infinity', -Infinity],
    ['NaN', NaN],
    ['eight', null],
    ['', null],
    [' 3', null],
    ['0x10', null],
    ['1e', null],
  ])('%j reads %s', (text, value) => expect(parseNumber(text)).toBe(value));
});
