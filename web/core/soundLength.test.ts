import { afterEach, describe, expect, test, vi } from 'vitest';
import { clockText, createSoundLengths } from './soundLength';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('sound lengths', () => {
  test('a file is read once and shared; a failed read answers null and is read again when next asked for', async () => {
    let broken = true;
    const read = vi.fn(async (source: string) => {
      if (source === 'thrown') throw new Error('no such file');
      return broken && source === 'late' ? null : 12.5;
    });
    const lengths = createSoundLengths(read);
    expect(await Promise.all([lengths.length('a'), lengths.length('a'), lengths.length('late'), lengths.length('thrown')])).toEqual([12.5, 12.5, null, null]);
    broken = false;
    expect(await Promise.all([lengths.length('a'), lengths.length('late'), lengths.length('thrown')])).toEqual([12.5, 12.5, null]);
    expect(await lengths.length('late')).toBe(12.5);
    expect(read.mock.calls.map(([source]) => source)).toEqual(['a', 'late', 'thrown', 'late', 'thrown']);
  });

  test.each([
    [0, '0:00'],
    [0.4, '0:00'],
    [7.6, '0:08'],
    [59.5, '1:00'],
    [760, '12:40'],
    [3723, '1:02:03'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });
});
