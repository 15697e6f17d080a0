import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { clearTutorialDue, markTutorialDue, tutorialDue, tutorialDueKey, tutorialVideo } from './tutorial';

const YT = (id: string) => ({ kind: 'embed', url: `https://www.youtube-nocookie.com/embed/${id}?autoplay=1&rel=0` });
const VIMEO = (id: string) => ({ kind: 'embed', url: `https://player.vimeo.com/video/${id}?autoplay=1` });
const file = (url: string) => ({ kind: 'file', url });

test.each([
  ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', YT('dQw4w9WgXcQ')],
  ['https://m.youtube.com/watch?v=dQw4w9WgXcQ&t=30', YT('dQw4w9WgXcQ')],
  ['https://youtu.be/dQw4w9WgXcQ', YT('dQw4w9WgXcQ')],
  ['https://youtu.be/dQw4w9WgXcQ/extra', file('https://youtu.be/dQw4w9WgXcQ/extra')],
  ['https://youtube.com/embed/abc_DEF-12', YT('abc_DEF-12')],
  ['https://www.youtube.com/shorts/abcdef', YT('abcdef')],
  ['https://www.youtube.com/shorts/abcde', file('https://www.youtube.com/shorts/abcde')],
  ['https://www.youtube.com/embed/dQw4w9WgXcQ?v=', file('https://www.youtube.com/embed/dQw4w9WgXcQ?v=')],
  ['https://www.youtube.com/watch?v=a b c d e f', file('https://www.youtube.com/watch?v=a b c d e f')],
  ['https://www.youtube.com/channel/xyzxyzxyz', file('https://www.youtube.com/channel/xyzxyzxyz')],
  ['https://vimeo.com/123456789', VIMEO('123456789')],
  ['https://www.vimeo.com/76979871/abcdef', VIMEO('76979871')],
  ['https://vimeo.com/channels/staff/123', file('https://vimeo.com/channels/staff/123')],
  ['https://player.vimeo.com/video/987654?h=1', VIMEO('987654')],
  ['https://player.vimeo.com/987654', file('https://player.vimeo.com/987654')],
  ['https://cdn.example.com/tour.mp4', file('https://cdn.example.com/tour.mp4')],
  ['/media/tour.mp4', file('/media/tour.mp4')],
  ['https://notyoutube.com/watch?v=dQw4w9WgXcQ', file('https://notyoutube.com/watch?v=dQw4w9WgXcQ')],
  ['http://[::1', null],
  ['', null],
])('tutorialVideo(%j)', (link, expected) => {
  expect(tutorialVideo(link)).toEqual(expected);
});

test('the built-in link is an embedded player', () => {
  expect(tutorialVideo()?.kind).toBe('embed');
});

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

test('the tutorial is due once per mark and only for its user', () => {
  markTutorialDue('u1');
  expect(localStorage.getItem('talvo:tutorial-due:u1')).toBe('1');
  expect(tutorialDue('u2')).toBe(false);
  expect(tutorialDue('u1')).toBe(true);
  clearTutorialDue('u1');
  expect(tutorialDue('u1')).toBe(false);
  localStorage.setItem(tutorialDueKey('u1'), 'yes');
  expect(tutorialDue('u1')).toBe(false);
});

test('a failing store marks nothing and answers false', () => {
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new Error('quota');
  });
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new Error('denied');
  });
  expect(() => markTutorialDue('u1')).not.toThrow();
  expect(tutorialDue('u1')).toBe(false);
  expect(() => clearTutorialDue('u1')).not.toThrow();
});
