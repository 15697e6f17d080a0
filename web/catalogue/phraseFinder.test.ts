import { describe, expect, it } from 'vitest';
import { PhraseFinder } from './phraseFinder';

describe('PhraseFinder', () => {
  const PHRASES = ['trim', 'cut the last', ' join ', 'he', 'she', 'his', 'hers', 'last frame', 'as the last frame', 'a'];
  const finder = new PhraseFinder(PHRASES);

  it.each([
    ' trim it ',
    ' cut the last bit ',
    ' cut the las ',
    ' join these ',
    'joined',
    'ushers',
    'use it as the last frame',
    'the last frame',
    'trimtrim',
    '',
    'ünïcödé he 👍 she',
  ])('finds in %j what includes finds', (text) => {
    expect([...finder.find(text)].sort()).toEqual(PHRASES.filter((phrase) => text.includes(phrase)).sort());
  });

  it('knows only the phrases it was built with', () => {
    expect(finder.knows('trim')).toBe(true);
    expect(finder.knows('shorten')).toBe(false);
  });
});
