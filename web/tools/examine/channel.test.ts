import { expect, it } from 'vitest';
import { oneChannel } from '.';

it.each<[string, Float32Array[], number[] | null]>([
  ['no channel', [], null],
  ['mono', [Float32Array.of(0.5, -0.5)], [0.5, -0.5]],
  ['stereo averaged', [Float32Array.of(1, 0.5, 0), Float32Array.of(0, -0.5, 0.25)], [0.5, 0, 0.125]],
])('%s', (_, channels, expected) => {
  const one = oneChannel(channels);
  expect(one === null ? null : Array.from(one)).toEqual(expected);
});
