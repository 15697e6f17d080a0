import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyFades, decodeAudio, fitChannels, limitPeak, writeWav } from './index';

const f32 = (...v: number[]) => Float32Array.from(v);

describe('writeWav', () => {
  it('writes the header and the samples little-endian', () => {
    const bytes = writeWav([f32(0, 1, -1, 0.5, 2), f32(-0.5, Number.NaN, -2, 0.25)], 48000);
    const view = new DataView(bytes.buffer);
    const ascii = (at: number) => String.fromCharCode(...bytes.slice(at, at + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    // four frames (the shorter channel), two channels
    expect(bytes.length).toBe(44 + 16);
    expect(view.getUint32(4, true)).toBe(36 + 16);
    expect([view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([16, 1, 2]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([48000, 192000, 4, 16]);
    expect(view.getUint32(40, true)).toBe(16);
    const samples = Array.from({ length: 8 }, (_, k) => view.getInt16(44 + 2 * k, true));
    expect(samples).toEqual([0, -16384, 32767, 0, -32768, -32768, 16384, 8192]);
  });

  it('writes an empty mono file when there are no channels', () => {
    const view = new DataView(writeWav([], 44100).buffer);
    expect(view.byteLength).toBe(44);
    expect([view.getUint16(22, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint32(40, true)]).toEqual([1, 88200, 2, 0]);
  });
});

describe('sample edits', () => {
  it('fades linearly to zero at both ends', () => {
    const channel = new Float32Array(10).fill(1);
    applyFades([channel], 10, 0.4, 0.2);
    expect(Array.from(channel)).toEqual([0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 0.5, 0]);
  });

  it('caps fades at the length', () => {
    const channel = new Float32Array(4).fill(1);
    applyFades([channel], 10, 5, 0);
    expect(Array.from(channel)).toEqual([0, 0.25, 0.5, 0.75]);
  });

  it('limits a peak above full scale to 0.99 and leaves the rest alone', () => {
    const loud = [f32(0.5, -2), f32(1, 0)];
    limitPeak(loud);
    expect(Array.from(loud[0]!)).toEqual([Math.fround(0.2475), Math.fround(-0.99)]);
    const quiet = [f32(1, -1)];
    limitPeak(quiet);
    expect(Array.from(quiet[0]!)).toEqual([1, -1]);
  });

  it('fits channels', () => {
    const mono = f32(0.5, 1);
    expect(fitChannels([mono], 2)).toEqual([mono, mono]);
    expect(Array.from(fitChannels([f32(1, 0), f32(0, 1)], 1)[0]!)).toEqual([0.5, 0.5]);
    const stereo = [f32(1), f32(0)];
    expect(fitChannels(stereo, 2)).toEqual(stereo);
  });
});

describe('decodeAudio', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('needs an offline audio context', async () => {
    vi.stubGlobal('OfflineAudioContext', undefined);
    await expect(decodeAudio({ blob: new Blob(['x']), name: 'a.wav' })).rejects.toThrow('This device cannot edit audio.');
  });

  it('keeps the first two channels of what the platform decodes', async () => {
    const made: number[][] = [];
    class Context {
      constructor(channels: number, length: number, rate: number) {
        made.push([channels, length, rate]);
      }
      decodeAudioData() {
        const data = [f32(1), f32(2), f32(3)];
        return Promise.resolve({ numberOfChannels: 3, sampleRate: 48000, getChannelData: (c: number) => data[c] });
      }
    }
    vi.stubGlobal('OfflineAudioContext', Context);
    const sound = await decodeAudio({ blob: new Blob(['x']), name: 'a.wav' });
    expect(sound.channels.map((c) => c[0])).toEqual([1, 2]);
    expect(made.at(-1)).toEqual([2, 1, 48000]);
  });
});
