import { afterEach, describe, expect, test, vi } from 'vitest';
import { clockText, createSoundLengths } from './soundLength';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('sound lengths', () => {
  test('a file is read once, a failed read answers null and is not read again', async () => {
    const read = vi.fn(async (source: string) => {
      if (source === 'broken') throw new Error('no such file');
      return 12.5;
    });
    const lengths = createSoundLengths(read);
    expect(await Promise.all([lengths.length('a'), lengths.length('a'), lengths.length('broken')])).toEqual([12.5, 12.5, null]);
    expect(await lengths.length('broken')).toBeNull();
    expect(read.mock.calls.map(([source]) => source)).toEqual(['a', 'broken']);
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
