import { describe, expect, test } from 'vitest';
import { assetUrl } from '../bridge/invoke';
import { fileUrl, formatDuration, formatUsd } from './format';

describe('formatUsd', () => {
  test.each([
    [null, ''],
    [0, '$0.0000'],
    [0.004, '$0.0040'],
    [0.0099, '$0.0099'],
    [0.01, '$0.01'],
    [1.5, '$1.50'],
    [12.345, '$12.35'],
  ])('%s gives %j', (dollars, text) => {
    expect(formatUsd(dollars)).toBe(text);
  });
});

describe('formatDuration', () => {
  test.each([
    [null, ''],
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1500, '1.5 s'],
    [60000, '1 min 0 s'],
    [119600, '2 min 0 s'],
    [125000, '2 min 5 s'],
    [3599499, '59 min 59 s'],
  ])('%s gives %j', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('fileUrl', () => {
  test.each([
    [null, null],
    ['', null],
    ['blob:http://127.0.0.1/abc', 'blob:http://127.0.0.1/abc'],
    ['https://cdn.example/x.png', 'https://cdn.example/x.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
  ])('%j gives %j', (path, url) => {
    expect(fileUrl(path)).toBe(url);
  });

  test('a native path becomes the shell address of that file', () => {
    const path = '/home/u/.local/share/app.talvo.desktop/projects/p 1/artifacts/a#b.png';
    expect(fileUrl(path)).toBe(assetUrl(path));
  });
});
