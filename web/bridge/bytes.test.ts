// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './bytes';

describe('base64', () => {
  it.each([0, 1, 2, 3, 4, 5, 100, 3 * 1024 * 1024 + 1])('round-trips %i bytes like Node', (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 151 + 7) & 255);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
  });

  it.each([
    ['AAEC', [0, 1, 2]],
    ['AA', [0]],
    ['AAE', [0, 1]],
    ['AA==', [0]],
    [' AA E C', [0, 1, 2]],
    ['', []],
  ])('reads %j as atob does', (text, bytes) => expect([...base64ToBytes(text)]).toEqual(bytes));

  it.each(['%%%', 'A', 'AA=A', 'é'])("refuses %j with atob's error", (text) => {
    expect(() => base64ToBytes(text)).toThrow();
  });
});
