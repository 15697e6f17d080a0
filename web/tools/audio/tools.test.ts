import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runTool } from '../runTool';
import { decodeAudio } from './index';
import { JsonAudioContext, restoreEditor, scriptedEditor, soundFile, type ScriptedEditor } from '../film/testSupport';

const RATE = 48000;
const steady = (seconds: number, value = 0.5) => new Array<number>(Math.round(seconds * RATE)).fill(value);

function wavSamples(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const channels = view.getUint16(22, true);
  const frames = view.getUint32(40, true) / (2 * channels);
  const at = (frame: number, channel = 0) => view.getInt16(44 + 2 * (frame * channels + channel), true);
  return { channels, frames, rate: view.getUint32(24, true), at };
}

async function wavOf(result: { blob: Blob }) {
  return wavSamples(new Uint8Array(await result.blob.arrayBuffer()));
}

let editor: ScriptedEditor;

beforeEach(() => {
  vi.stubGlobal('OfflineAudioContext', JsonAudioContext);
  editor = scriptedEditor({});
});

afterEach(() => {
  vi.unstubAllGlobals();
  restoreEditor();
});

describe('trim-audio', () => {
  it('cuts exact frames and shortens fades that do not fit the cut', async () => {
    const result = await runTool('trim-audio', [soundFile([steady(6, 1)])], { start: 1, end: 5, fade_in: 3, fade_out: 3 });
    expect(result.name).toBe('trimmed.wav');
    const wav = await wavOf(result);
    expect([wav.frames, wav.rate, wav.channels]).toEqual([4 * RATE, RATE, 1]);
    // fade-in over 3 s, fade-out over the 2 s left: both ramps meet between 2 s and 3 s
    const last = 4 * RATE - 1;
    const expected = (f: number) => 32767 * (f < 3 * RATE ? f / (3 * RATE) : 1) * (last - f < 2 * RATE ? (last - f) / (2 * RATE) : 1);
    for (const seconds of [0, 0.75, 1.5, 2.5, 3, 3.5]) {
      const f = seconds * RATE;
      expect(Math.abs(wav.at(f) - expected(f))).toBeLessThanOrEqual(1);
    }
    expect([wav.at(0), wav.at(1.5 * RATE), wav.at(last)]).toEqual([0, 16384, 0]);
  });

  it('sends MP3 output through the editor from a WAV named sound.wav', async () => {
    editor.outputs.set('out.mp3', new Uint8Array([0xff, 0xfb]));
    const progress: number[] = [];
    const result = await runTool('trim-audio', [soundFile([steady(2)])], { start: 0.5, format: 'MP3' }, { onProgress: (f) => progress.push(f) });
    expect(result.name).toBe('trimmed.mp3');
    expect(editor.jobs).toEqual([['-i', '/in/in0.wav', '-vn', '-c:a', 'libmp3lame', '-q:a', '2', 'out.mp3']]);
    expect(progress[0]).toBe(0.5);
    expect(progress.at(-1)).toBe(1);
  });

  it('refuses a start past the end with the time-range text', async () => {
    await expect(runTool('trim-audio', [soundFile([steady(1)])], { start: 3 })).rejects.toThrow('The start (1 s) is at or past the end of the file (1 s).');
  });
});

describe('join-audio and mix-audio', () => {
  it('joins mono and stereo into stereo with the gap capped at 30 s', async () => {
    const mono = soundFile([[0.25, 0.25]]);
    const stereo = soundFile([[0.5], [-0.5]]);
    const progress: number[] = [];
    const wav = await wavOf(await runTool('join-audio', [mono, stereo], { gap: 45 }, { onProgress: (f) => progress.push(f) }));
    expect([wav.channels, wav.frames]).toEqual([2, 2 + 30 * RATE + 1]);
    expect([wav.at(0, 0), wav.at(0, 1)]).toEqual([8192, 8192]);
    expect([wav.at(2, 0), wav.at(30 * RATE + 1, 0)]).toEqual([0, 0]);
    expect([wav.at(30 * RATE + 2, 0), wav.at(30 * RATE + 2, 1)]).toEqual([16384, -16384]);
    expect(progress.slice(0, 2)).toEqual([0.2, 0.4]);
  });

  it.each([
    ['join-audio', 'Joining needs at least two sounds.'],
    ['mix-audio', 'Mixing needs at least two sounds.'],
  ])('%s refuses a single sound', async (id, text) => {
    await expect(runTool(id, [soundFile([[0]])], {})).rejects.toThrow(text);
  });
});

describe('convert with a sound', () => {
  it('refuses other formats and writes wav from decoded samples', async () => {
    await expect(runTool('convert', [soundFile([[0]], 'a.wav', 'source')], { format: 'FLAC' })).rejects.toThrow('A sound converts to mp3 or wav, not flac.');
    const wav = await runTool('convert', [soundFile([[0.5, 1]], 'a.wav', 'source')], { format: 'wav' });
    expect(wav.name).toBe('converted.wav');
    expect((await wavOf(wav)).frames).toBe(2);
  });

  it('makes mp3 from the original file without decoding', async () => {
    JsonAudioContext.decoded = 0;
    const out = await runTool('convert', [{ blob: new Blob(['not json']), name: 'x.m4a', kind: 'audio', slot: null }], {});
    expect(out.name).toBe('converted.mp3');
    expect(editor.jobs[0]!.slice(0, 2)).toEqual(['-i', '/in/in0.m4a']);
    expect(JsonAudioContext.decoded).toBe(0);
  });
});

describe('decodeAudio through FFmpeg', () => {
  it('reads what the platform refuses through a WAV from the editor', async () => {
    editor.outputs.set('out.wav', new TextEncoder().encode(JSON.stringify([[0.1], [0.2], [0.3]])));
    const sound = await decodeAudio({ blob: new Blob(['FORM....AIFF']), name: 'a.aiff' });
    expect(editor.jobs).toEqual([['-i', '/in/in0.aiff', '-vn', '-c:a', 'pcm_s16le', 'out.wav']]);
    expect(sound.channels.map((c) => c[0])).toEqual([Math.fround(0.1), Math.fround(0.2)]);
  });

  it('says the sound could not be read when the editor fails too, and passes a stop through', async () => {
    editor.fails.add('out.wav');
    await expect(decodeAudio({ blob: new Blob(['junk']), name: 'a.bin' })).rejects.toThrow('That sound could not be read.');
    const stop = new AbortController();
    stop.abort();
    await expect(decodeAudio({ blob: new Blob(['junk']), name: 'a.bin' }, { signal: stop.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });
});
