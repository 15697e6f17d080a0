import { expect, test } from 'vitest';
import { saveName } from './saveName';

test.each([
  ['Poster: v2?', '/a/b/abc.PNG', 'Poster- v2-.png'],
  ['. . .', '/a/abc.mp4', 'talvo.mp4'],
  ['  ..hidden  name ', '/a/abc.mp4', 'hidden name.mp4'],
  ['clip.MP4', '/a/abc.mp4', 'clip.MP4'],
  ['notes', '/a/noext', 'notes'],
  ['a\u0001b|c', 'x/y.webp', 'a-b-c.webp'],
])('%j saved from %s is %j', (title, path, name) => {
  expect(saveName(title, path)).toBe(name);
});
