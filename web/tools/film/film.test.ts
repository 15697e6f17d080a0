import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runTool } from '../runTool';
import type { ToolInput } from '../conventions';
import type { MediaInfo } from '../ffmpeg/types';
import { addedSoundGraph, exportPicture, filmGraph, filmParts, loudnessGain, type FilmPlan } from './index';
import { FakeCanvas, restoreEditor, scriptedEditor, type FakeMedia, type ScriptedEditor } from './testSupport';

const input = (kind: string, slot: string | null = null, ext = kind === 'audio' ? 'mp3' : kind === 'image' ? 'png' : 'mp4'): ToolInput => ({
  blob: new Blob([kind]),
  name: `0123456789abcdef.${ext}`,
  kind,
  slot,
});
const clip = (slot: string | null = null) => input('video', slot);
const sound = (slot: string | null = null) => input('audio', slot);

const info = (duration: number, o: { video?: boolean; audio?: number | null } = {}): MediaInfo => ({
  duration,
  format: 'mov,mp4',
  video: o.video === false ? null : { codec: 'h264', width: 1280, height: 720, fps: 30, pixFmt: 'yuv420p', rotation: 0, setup: '' },
  audio: o.audio === null ? null : { codec: 'aac', sampleRate: 48000, channels: o.audio ?? 2, setup: '' },
});

let editor: ScriptedEditor;
const SD: FakeMedia = { duration: 30, video: { width: 1280, height: 720, fps: 30 } };

beforeEach(() => {
  vi.stubGlobal('OffscreenCanvas', FakeCanvas);
});
afterEach(() => {
  vi.unstubAllGlobals();
  restoreEditor();
});

const graphOf = (args: string[]) => args[args.indexOf('-filter_complex') + 1]!;

describe('add-audio', () => {
  it.each([
    [
      'one track under a silent video, cut and faded',
      30,
      null,
      [{ volume: 1, start: 0 }],
      0.5,
      '[1:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=1.000,atrim=duration=30.000,afade=t=out:st=29.500:d=0.500[t0];[t0]apad=whole_dur=30.000,atrim=duration=30.000[a]',
    ],
    [
      'own sound and two tracks, mixed and limited',
      10,
      0.5,
      [
        { volume: 2, start: 1.2345 },
        { volume: 0.25, start: 20 },
      ],
      0,
      '[0:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=0.500[own];' +
        '[1:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=2.000,adelay=1235:all=1,atrim=duration=10.000[t0];' +
        '[2:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=0.250,adelay=9950:all=1,atrim=duration=10.000[t1];' +
        '[own][t0][t1]amix=inputs=3:duration=longest:normalize=0,alimiter=limit=0.97,apad=whole_dur=10.000,atrim=duration=10.000[a]',
    ],
  ])('%s', (_name, h, own, tracks, fade, expected) => expect(addedSoundGraph(h, own, tracks, fade)).toBe(expected));

  it('copies the picture, loops the first track and keeps the container', async () => {
    editor = scriptedEditor({ 'in0.mp4': { ...SD, audio: { codec: 'aac' } }, 'in1.mp3': { duration: 10, audio: {} } });
    const out = await runTool('add-audio', [clip(), sound()], { loop: 'yes', video_volume: 0 });
    expect(out.name).toBe('with-audio.mp4');
    const args = editor.jobs[0]!;
    expect(args.slice(0, 6)).toEqual(['-i', '/in/in0.mp4', '-stream_loop', '-1', '-i', '/in/in1.mp3']);
    expect(graphOf(args)).not.toContain('[own]');
    expect(args.slice(8)).toEqual([
      '-map',
      '0:v:0',
      '-map',
      '[a]',
      '-c:v',
      'copy',
      '-c:a',
      'aac',
      '-b:a',
      '192k',
      '-t',
      '30.000',
      '-movflags',
      '+faststart',
      'out.mp4',
    ]);
  });

  it('makes a still with a voiceover from 1 s into a 43 s video at 10 frames a second', async () => {
    editor = scriptedEditor({ 'in1.mp3': { duration: 42, audio: {} } });
    vi.stubGlobal('createImageBitmap', async () => ({ width: 4000, height: 3000, close() {} }));
    const out = await runTool('add-audio', [input('image', 'video'), sound()], { start: 1 });
    expect(out.name).toBe('with-audio.mp4');
    const args = editor.jobs[0]!;
    expect(args.slice(0, 8)).toEqual(['-loop', '1', '-framerate', '10', '-i', '/in/still.png', '-i', '/in/in1.mp3']);
    expect(graphOf(args)).toContain('adelay=1000:all=1,atrim=duration=43.000,afade=t=out:st=42.500:d=0.500');
    expect(args).toContain('stillimage');
    expect(args.slice(-11)).toEqual(['-r', '10', '-c:a', 'aac', '-b:a', '192k', '-t', '43.000', '-movflags', '+faststart', 'out.mp4']);
    expect(FakeCanvas.made.some((c) => c.width === 1920 && c.height === 1440)).toBe(true);
    await runTool('add-audio', [input('image'), sound()], { start: 1, duration: 5 });
    expect(editor.jobs[1]).toContain('5.000');
  });

  it('needs a track', async () => {
    await expect(runTool('add-audio', [clip()], {})).rejects.toThrow('This needs at least one audio track to add.');
  });
});

describe('assemble-film', () => {
  it.each([
    [3, 3, 3, false],
    [3, 4, 3, true],
    [2, 1, 0, true],
    [1, 1, 1, false],
  ])('%i clips with %i unslotted sounds: %i narrations, music %s', (clips, sounds, narrations, music) => {
    const parts = filmParts([...Array.from({ length: clips }, () => clip()), ...Array.from({ length: sounds }, () => sound())]);
    expect([parts.narrations.length, parts.music !== null]).toEqual([narrations, music]);
  });

  it('counts narrations against clips and needs a clip', () => {
    expect(() => filmParts([clip(), sound('narrations'), sound('narrations')])).toThrow(
      'There are 2 narrations for 1 clip; each clip takes one narration, in order.',
    );
    expect(() => filmParts([clip(), clip(), clip(), sound(), sound(), sound(), sound(), sound()])).toThrow(
      'There are 4 narrations for 3 clips; each clip takes one narration, in order.',
    );
    expect(() => filmParts([sound()])).toThrow('Assembling a film needs at least one clip.');
  });

  const plan = (over: Partial<FilmPlan> = {}): FilmPlan => ({
    clips: [info(5), info(4, { audio: null })],
    narrations: [info(8, { audio: 1 })],
    music: null,
    voiceover: null,
    frame: { width: 1280, height: 720 },
    rate: 30,
    settings: { fit: 'cover', narrationVolume: 1, musicVolume: 0.25, clipVolume: 0, fadeOut: 2, duck: true, voiceoverStart: 0.5, hold: true },
    ...over,
  });

  it('holds the last frame under a longer narration and spreads a mono narration to both sides', () => {
    const g = filmGraph(plan());
    expect(g.length).toBe(12);
    expect(g.picture).toBe(
      '[0:v:0]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1,fps=30.000,format=yuv420p,tpad=stop_mode=clone:stop_duration=3.000[v0];' +
        '[1:v:0]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1,fps=30.000,format=yuv420p[v1];[v0][v1]concat=n=2:v=1:a=0[v]',
    );
    expect(g.sound).toBe(
      '[2:a:0]aresample=48000,pan=stereo|c0=c0|c1=c0,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=1.000,apad=whole_dur=8.000,atrim=duration=8.000[a0];' +
        'anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration=4.000[a1];[a0][a1]concat=n=2:v=0:a=1[scenes];[scenes]alimiter=limit=0.89:level=false[a]',
    );
    const cut = filmGraph(plan({ settings: { ...plan().settings, hold: false } }));
    expect(cut.length).toBe(9);
    expect(cut.sound).toContain('apad=whole_dur=5.000,atrim=duration=5.000[a0]');
  });

  it('lengthens the last scene for a long voiceover and ducks the music under the speech', () => {
    const g = filmGraph(plan({ clips: [info(10), info(5)], narrations: [], voiceover: info(20), music: info(60) }));
    expect(g.length).toBe(21);
    expect(g.picture).toContain('tpad=stop_mode=clone:stop_duration=6.000[v1]');
    expect(g.sound!.split(';').slice(-6)).toEqual([
      '[3:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,volume=1.000,adelay=500:all=1,apad=whole_dur=21.000,atrim=duration=21.000[voice]',
      '[scenes][voice]amix=inputs=2:duration=first:normalize=0[spoken]',
      '[2:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,alimiter=limit=0.7:level=false,volume=0.250,atrim=duration=21.000,afade=t=out:st=19.000:d=2.000,apad=whole_dur=21.000[music]',
      '[spoken]asplit=2[talk][key]',
      '[music][key]sidechaincompress=threshold=0.02:ratio=6:attack=15:release=350:makeup=1[bed]',
      '[talk][bed]amix=inputs=2:duration=first:normalize=0,alimiter=limit=0.89:level=false[a]',
    ]);
  });

  it('has no sound graph when nothing makes sound', () => {
    expect(filmGraph(plan({ narrations: [], clips: [info(2, { audio: null })] })).sound).toBeNull();
  });

  it.each([
    [{ i: -30, tp: -12 }, -16, -1.5, 14],
    [{ i: -30, tp: -3 }, -16, -1.5, 7.5],
    [{ i: -60, tp: -60 }, -16, -1.5, 30],
    [{ i: 0, tp: 0 }, -16, -1.5, -16],
    [{ i: 10, tp: 0 }, -14, -1, -20],
    [null, -14, -1, 0],
  ])('loudness %o to %i LUFS under %i dB takes %i dB', (measured, target, ceiling, gain) => expect(loudnessGain(measured, target, ceiling)).toBe(gain));

  it('renders the sound alone, measures it and applies one gain in the final job', async () => {
    editor = scriptedEditor(
      { 'in0.mp4': { duration: 4, video: { width: 640, height: 360, fps: 25 }, audio: {} }, 'in1.mp3': { duration: 3, audio: {} } },
      { i: -26, peak: 0.5 },
    );
    const progress: number[] = [];
    const out = await runTool('assemble-film', [clip(), sound()], {}, { onProgress: (f) => progress.push(f) });
    expect(out.name).toBe('film.mp4');
    const [mix, final] = editor.jobs;
    expect(mix!.slice(-9)).toEqual(['-map', '[a]', '-c:a', 'pcm_s16le', '-ar', '48000', '-t', '4.000', 'mix.wav']);
    expect(final!.slice(0, 6)).toEqual(['-i', '/in/in0.mp4', '-i', '/in/in1.mp3', '-i', '/in/mix.wav']);
    // -16 − (−26) = 10 dB; the peak allows −1.5 + 6.02 + 6 more, so 10 holds
    expect(graphOf(final!)).toMatch(/;\[2:a:0\]volume=10\.00dB,alimiter=limit=0\.841:attack=5:release=60:level=false\[a\]$/);
    expect(progress.filter((p) => p > 0.3 && p < 0.35)).toEqual([]);
    expect(progress.at(-1)).toBe(1);
  });

  it('a stop during the sound pass ends it and starts nothing more', async () => {
    editor = scriptedEditor({ 'in0.mp4': { duration: 4, video: { width: 640, height: 360 }, audio: {} }, 'in1.mp3': { duration: 3, audio: {} } });
    editor.hangs.add('mix.wav');
    const stop = new AbortController();
    const running = runTool('assemble-film', [clip(), sound()], {}, { signal: stop.signal });
    await vi.waitFor(() => expect(editor.jobs).toHaveLength(1), { timeout: 30_000 });
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The operation was aborted.' });
    expect(editor.jobs).toHaveLength(1);
  });

  it('names the narration that has no sound', async () => {
    editor = scriptedEditor({ 'in0.mp4': SD, 'in1.mp4': SD, 'in2.mp3': SD, 'in3.mp3': { duration: 1, audio: {} } });
    await expect(runTool('assemble-film', [clip(), clip(), sound('narrations'), sound('narrations')], {})).rejects.toThrow('Narration 1 has no sound in it.');
  });
});

describe('export-for', () => {
  it('draws blurred bars from the cropped picture shrunk and enlarged', () => {
    expect(exportPicture({ width: 1080, height: 1920 }, 'contain', 'blur')).toBe(
      '[0:v:0]split=2[a][b];[a]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,scale=90:160,scale=1080:1920:flags=bicubic,' +
        'colorchannelmixer=rr=0.7:gg=0.7:bb=0.7[bg];[b]scale=1080:1920:force_original_aspect_ratio=decrease[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2,setsar=1,fps=30,format=yuv420p[v]',
    );
    expect(exportPicture({ width: 1080, height: 1920 }, 'contain', 'white')).toBe(
      '[0:v:0]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=white,setsar=1,fps=30,format=yuv420p[v]',
    );
  });

  it('copies a picture that already fits and only evens out the sound', async () => {
    editor = scriptedEditor({ 'in0.mp4': { duration: 2, video: { width: 1080, height: 1920, fps: 30 }, audio: {} } }, { i: -20, peak: 0.5 });
    const progress: number[] = [];
    const out = await runTool('export-for', [clip()], { platform: 'TikTok' }, { onProgress: (f) => progress.push(f) });
    expect(out.name).toBe('for-tiktok.mp4');
    expect(editor.jobs[0]).toEqual([
      '-i',
      '/in/in0.mp4',
      '-map',
      '0:v:0',
      '-c:v',
      'copy',
      '-map',
      '0:a:0',
      '-af',
      'volume=6.00dB,alimiter=limit=0.891:attack=5:release=60:level=false',
      '-c:a',
      'aac',
      '-b:a',
      '192k',
      '-ar',
      '48000',
      '-t',
      '2.000',
      '-movflags',
      '+faststart',
      'out.mp4',
    ]);
    expect(progress.filter((p) => p > 0 && p < 0.15)).toEqual([]);
  });

  it('cuts at the platform limit and retries once with black bars when the blur stalls the editor', async () => {
    editor = scriptedEditor({ 'in0.mp4': { duration: 300, video: { width: 1920, height: 1080, fps: 25 } } });
    editor.hangs.add('out.mp4');
    const running = runTool('export-for', [clip()], { platform: 'reels' });
    await vi.waitFor(() => expect(editor.jobs).toHaveLength(1), { timeout: 30_000 });
    editor.hangs.clear();
    editor.timers.advance(65_000);
    await running;
    const [first, second] = editor.jobs;
    expect(graphOf(first!)).toContain('split=2');
    expect(graphOf(second!)).toBe(
      '[0:v:0]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=30,format=yuv420p[v]',
    );
    expect(second!.slice(-6)).toEqual(['-an', '-t', '180.000', '-movflags', '+faststart', 'out.mp4']);
  });

  it('passes other failures on without a retry', async () => {
    editor = scriptedEditor({ 'in0.mp4': { duration: 3, video: { width: 1920, height: 1080, fps: 25 } } });
    editor.fails.add('out.mp4');
    await expect(runTool('export-for', [clip()], { platform: 'shorts' })).rejects.toThrow('The video editor could not finish');
    expect(editor.jobs).toHaveLength(1);
  });
});
