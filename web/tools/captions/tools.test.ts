import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runTool } from '../runTool';
import { captionGraph, captionTop } from './index';
import { FakeCanvas, restoreEditor, scriptedEditor, type ScriptedEditor } from '../film/testSupport';

/** What the x264 encoder is told for a 30 fps picture. */
const X264_AT_30 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', '60'];

const video = (slot: string | null = null) => ({ blob: new Blob(['movie']), name: '0123456789abcdef.mp4', kind: 'video', slot });
let editor: ScriptedEditor;

beforeEach(() => {
  FakeCanvas.made = [];
  vi.stubGlobal('OffscreenCanvas', FakeCanvas);
  editor = scriptedEditor({
    'in0.mp4': { duration: 10, video: { width: 1080, height: 1920, fps: 30 }, audio: { codec: 'aac' } },
    'in1.mp4': { duration: 4, video: { width: 1081, height: 1921 } },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  restoreEditor();
});

describe('caption placement', () => {
  it.each([
    ['bottom', { width: 1080, height: 1920 }, 100, 1244],
    ['bottom', { width: 1920, height: 1080 }, 100, 786],
    ['top', { width: 1920, height: 1080 }, 100, 130],
    ['middle', { width: 1920, height: 1080 }, 101, 490],
    ['bottom', { width: 100, height: 100 }, 500, 0],
  ])('%s of %o for an image %i high is at %i', (position, frame, height, y) => expect(captionTop(position, frame, height)).toBe(y));

  it('chains one overlay per caption', () => {
    expect(
      captionGraph([
        { start: 0, end: 1.5, y: 10 },
        { start: 1.5, end: 2.25, y: 20 },
      ]),
    ).toBe(
      "[0:v:0][1:v:0]overlay=0:10:enable='between(t,0,1.5)'[v0];[v0][2:v:0]overlay=0:20:enable='between(t,1.5,2.25)'[o];[o]scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p[v]",
    );
  });
});

describe('add-captions', () => {
  it('draws given timings as pictures and gives FFmpeg only pictures and numbers', async () => {
    const text = "it's $(rm -rf) 'quoted' [x];drawtext=text=boom";
    const labels: string[] = [];
    const out = await runTool(
      'add-captions',
      [video()],
      { timings: [{ start: 1, end: 2, text }], max_words: 20, color: 'red;x' },
      {
        onProgress: (_f, l) => l && labels.push(l),
      },
    );
    expect(out.name).toBe('captioned.mp4');
    const [args] = editor.jobs;
    expect(args).toEqual([
      '-i',
      '/in/in0.mp4',
      '-i',
      '/in/cap0.png',
      '-filter_complex',
      expect.stringMatching(/^\[0:v:0\]\[1:v:0\]overlay=0:\d+:enable='between\(t,1,2\)'\[o\];/),
      '-map',
      '[v]',
      '-map',
      '0:a?',
      ...X264_AT_30,
      '-c:a',
      'copy',
      '-movflags',
      '+faststart',
      'out.mp4',
    ]);
    expect(args!.join(' ')).not.toMatch(/rm -rf|quoted|boom|red/);
    const drawn = FakeCanvas.made.flatMap((c) => c.context.calls).filter((c) => c.op === 'fillText');
    expect(drawn.map((c) => c.text).join(' ')).toBe(text);
    expect(drawn[0]!.style).toBe('#ffffff');
    expect(labels).toContain('drawing the captions');
    // the 1080x1920 frame: a bottom caption ends 0.7 of the way down
    const picture = FakeCanvas.made.at(-1)!;
    const y = Number(/overlay=0:(\d+)/.exec(args![5]!)![1]);
    expect(y + picture.height).toBe(1344);
  });

  it('listens for the words, keeps the script spelling and times captions by the speech', async () => {
    const heard: string[] = [];
    const labels: string[] = [];
    await runTool(
      'add-captions',
      [video()],
      { text: 'Hello, wonderful world.', max_words: 2 },
      {
        onProgress: (_f, l) => l && labels.push(l),
        wordTimings: async (_blob, name) => {
          heard.push(name);
          return [
            { start: 2, end: 2.5, text: 'hello' },
            { start: 2.6, end: 3, text: 'wonderfull' },
            { start: 3.1, end: 3.6, text: 'world' },
          ];
        },
      },
    );
    expect(heard).toEqual(['speech.mp3']);
    expect(labels.filter((l) => l !== 'loading the editor')).toEqual(['listening for when each word is said', 'drawing the captions', 'drawing the captions']);
    expect(editor.jobs[0]!.at(-1)).toBe('out.mp3');
    const graph = editor.jobs[1]![editor.jobs[1]!.indexOf('-filter_complex') + 1]!;
    // "wonderful" was not heard as spelt: it fills the time between "hello" and "world"
    expect(graph).toContain('between(t,2,2.5)');
    expect(graph).toContain('between(t,2.5,3.6)');
    const texts = FakeCanvas.made
      .flatMap((c) => c.context.calls)
      .filter((c) => c.op === 'fillText')
      .map((c) => c.text);
    expect(texts).toEqual(['Hello,', 'wonderful world.']);
  });

  it('spreads the script evenly when the transcription fails, and asks for words without any', async () => {
    await runTool('add-captions', [video()], { text: 'one two' }, { wordTimings: () => Promise.reject(new Error('offline')) });
    expect(editor.jobs[1]![editor.jobs[1]!.indexOf('-filter_complex') + 1]).toContain('between(t,0,10)');
    await expect(runTool('add-captions', [video()], {})).rejects.toThrow(
      "Give the words to show: the narration's script, or a transcript with timings. (No provider that can transcribe is connected to find the words by itself.)",
    );
    const stop = new AbortController();
    const stopped = runTool(
      'add-captions',
      [video()],
      { text: 'x' },
      { signal: stop.signal, wordTimings: () => (stop.abort(), Promise.reject(new DOMException('The operation was aborted.', 'AbortError'))) },
    );
    await expect(stopped).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('title-card', () => {
  it('makes a silent-stereo card of the aspect size and falls back from a bad colour', async () => {
    const out = await runTool('title-card', [], { title: 'Launch day', aspect: '9:16', size_from: 'aspect', seconds: 3, background: 'blue' });
    expect(out.name).toBe('card.mp4');
    const card = FakeCanvas.made.find((c) => c.width === 1080 && c.height === 1920)!;
    expect(card.context.calls[0]).toEqual({ op: 'fillRect', x: 0, y: 0, w: 1080, h: 1920, style: '#0e0e10' });
    expect(editor.jobs[0]).toEqual([
      '-loop',
      '1',
      '-framerate',
      '30',
      '-t',
      '3.000',
      '-i',
      '/in/card.png',
      '-f',
      'lavfi',
      '-t',
      '3.000',
      '-i',
      'anullsrc=r=48000:cl=stereo',
      '-map',
      '0:v:0',
      '-map',
      '1:a:0',
      '-vf',
      'format=yuv420p',
      ...X264_AT_30,
      '-c:a',
      'aac',
      '-b:a',
      '192k',
      '-t',
      '3.000',
      '-shortest',
      '-movflags',
      '+faststart',
      'out.mp4',
    ]);
  });

  it('centres a lone footer and matches an odd clip by dropping a pixel', async () => {
    await runTool('title-card', [{ ...video('match'), name: 'x.mp4' }], { footer: 'Shop now', accent: '#00ff00' });
    const card = FakeCanvas.made.find((c) => c.width === 1080 && c.height === 1920)!;
    const footer = card.context.calls.find((c) => c.op === 'fillText')!;
    // size round(0.068 × 1080) = 73, one line: block 73 × 1.2 + 36.5 high, centred
    expect(footer).toMatchObject({
      text: 'Shop now',
      x: 540,
      y: (1920 - (73 * 1.2 + 36.5)) / 2,
      style: '#00ff00',
      font: expect.stringMatching(/^700 73px system-ui/),
    });
  });

  it('needs some words', async () => {
    await expect(runTool('title-card', [], { title: '  ' })).rejects.toThrow('Give the card some words: a title, a line under it or a footer.');
  });
});
