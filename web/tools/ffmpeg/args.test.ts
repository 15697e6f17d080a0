import { describe, expect, it } from 'vitest';
import {
  ToolError,
  chooseImageFormat,
  checkImageSize,
  copyContainer,
  failureReason,
  h264Args,
  jobInputName,
  joinable,
  readLoudness,
  readProbe,
  secondsArg,
  tempoChain,
  webmAudioArgs,
  webmVideoArgs,
  type EncoderSet,
  type MediaInfo,
} from '../index';

const none: EncoderSet = { x264: false, openh264: false, vpx: false, vorbis: false, opus: false, mp3: false, webp: false };
const size = { width: 1920, height: 1080 };

describe('argument sets', () => {
  it.each([
    [{ ...none, x264: true }, 0, ['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', '60']],
    [{ ...none, x264: true }, 120, ['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', '120']],
    [{ ...none, x264: true }, 5, ['-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23', '-pix_fmt', 'yuv420p', '-g', '12']],
    [{ ...none, openh264: true }, 120, ['-c:v', 'libopenh264', '-profile:v', 'high', '-b:v', '12441600', '-pix_fmt', 'yuv420p', '-g', '120']],
    [{ ...none, openh264: true }, 25, ['-c:v', 'libopenh264', '-profile:v', 'high', '-b:v', '10368000', '-pix_fmt', 'yuv420p', '-g', '50']],
  ])('h264Args(%o, fps %o)', (enc, fps, args) => expect(h264Args(enc, size, fps)).toEqual(args));

  it('names the encoder a build lacks', () => {
    expect(() => h264Args(none, size, 30)).toThrow(new ToolError('This build of the video editor cannot write H.264 video.'));
    expect(() => webmAudioArgs(none)).toThrow(new ToolError('This build of the video editor cannot write WebM sound.'));
    expect(() => webmVideoArgs(none, size, 30)).toThrow(new ToolError('This build of the video editor cannot write WebM video.'));
    expect(webmAudioArgs({ ...none, opus: true })).toEqual(['-c:a', 'libopus', '-b:a', '160k', '-ar', '48000']);
    expect(webmVideoArgs({ ...none, vpx: true }, { width: 320, height: 240 }, 0)).toContain('400000');
  });

  it('writes seconds with three decimals and job names from extensions', () => {
    expect([secondsArg(2.5), secondsArg(-1), secondsArg(1 / 3)]).toEqual(['2.500', '0.000', '0.333']);
    const blob = new Blob(['x']);
    expect(jobInputName({ blob, name: 'ab12.MOV', kind: 'video' }, 0).name).toBe('in0.mov');
    expect(jobInputName({ blob, name: 'noext', kind: 'audio' }, 2).name).toBe('in2.mp3');
    expect(jobInputName({ blob, name: 'noext', kind: 'image' }, 1).name).toBe('in1.png');
    expect(jobInputName({ blob, name: 'x.m-4_v', kind: 'video' }, 1).name).toBe('in1.m4v');
  });
});

const info = (format: string, video: string | null, audio: string | null, vSetup = 'v', aSetup = 'a'): MediaInfo => ({
  duration: 3,
  format,
  video: video ? { codec: video, width: 320, height: 240, fps: 25, pixFmt: 'yuv420p', rotation: 0, setup: vSetup } : null,
  audio: audio ? { codec: audio, sampleRate: 48000, channels: 2, setup: aSetup } : null,
});

describe('copying', () => {
  it.each([
    ['matroska,webm', 'vp9', 'opus', 'webm'],
    ['matroska,webm', 'vp9', 'aac', 'mp4'],
    ['matroska,webm', 'vp8', 'aac', null],
    ['mov,mp4,m4a,3gp,3g2,mj2', 'h264', null, 'mp4'],
    ['mov,mp4,m4a,3gp,3g2,mj2', 'h264', 'pcm_s16le', null],
    ['avi', 'mpeg4', 'mp3', 'mp4'],
    ['mov,mp4,m4a,3gp,3g2,mj2', 'prores', 'aac', null],
  ])('copyContainer(%s, %s, %s) is %s', (format, v, a, container) => expect(copyContainer(info(format, v, a))).toBe(container));

  it('joins by copy only clips alike', () => {
    const mp4 = 'mov,mp4,m4a,3gp,3g2,mj2';
    expect(joinable([info(mp4, 'h264', 'aac'), info(mp4, 'h264', 'aac')])).toBe(true);
    expect(joinable([info(mp4, 'h264', 'aac'), info(mp4, 'h264', 'aac', 'other')])).toBe(false);
    expect(joinable([info(mp4, 'h264', 'aac'), info(mp4, 'h264', 'aac', 'v', 'b')])).toBe(false);
    expect(joinable([info(mp4, 'h264', 'aac'), info(mp4, 'h264', null)])).toBe(false);
    expect(joinable([info(mp4, 'prores', null), info(mp4, 'prores', null)])).toBe(false);
  });
});

describe('speed', () => {
  it.each([
    [0.25, ['atempo=0.5', 'atempo=0.5']],
    [3, ['atempo=2', 'atempo=1.5']],
    [1, ['atempo=1']],
    [0.3, ['atempo=0.5', 'atempo=0.6']],
    [4, ['atempo=2', 'atempo=2']],
  ])('tempoChain(%o)', (speed, chain) => expect(tempoChain(speed)).toEqual(chain));
});

describe('reading FFmpeg', () => {
  it.each([
    [['frame=  1 fps', 'Conversion failed!', '', 'Exiting normally'], 'no reason was given'],
    [['[mp4 @ 0x1] Invalid data found', 'some line after'], 'Invalid data found'],
    [['line one', '[libx264 @ 0xab] kb/s:123', 'plain last'], 'plain last'],
    [["Unknown encoder 'libfoo'", '[aac @ 1] Qavg: 3', 'Error while processing the decoded data'], "Unknown encoder 'libfoo'"],
  ])('failureReason(%o)', (log, reason) => expect(failureReason(log)).toBe(reason));

  it('reads rotation, cover art and numbers from ffprobe', () => {
    const probe = readProbe(
      JSON.stringify({
        format: { format_name: 'mp3' },
        streams: [
          { codec_type: 'audio', codec_name: 'mp3', sample_rate: '44100', channels: 2, duration: '2.5' },
          { codec_type: 'video', codec_name: 'mjpeg', disposition: { attached_pic: 1 }, width: 300, height: 300 },
        ],
      }),
    )!;
    expect(probe.video).toBeNull();
    expect(probe).toMatchObject({ duration: 2.5, audio: { sampleRate: 44100, channels: 2 } });
    const turned = readProbe(
      JSON.stringify({
        format: { duration: 'N/A' },
        streams: [{ codec_type: 'video', width: 320, height: 240, tags: { rotate: '-90' }, r_frame_rate: '30/0' }],
      }),
    )!;
    expect(turned.video).toMatchObject({ rotation: 270, width: 240, height: 320, fps: 30 });
    expect(turned.duration).toBe(0);
    expect(readProbe(JSON.stringify({ streams: [{ codec_type: 'data' }] }))).toBeNull();
    expect(() => readProbe('not json')).toThrow(new ToolError('The file could not be read.'));
  });

  it('reads loudness, the last integrated value and the highest peak', () => {
    const text = ['lavfi.r128.I=-30.0', 'lavfi.r128.true_peaks_ch0=0.25', ' lavfi.r128.I=-16.5 ', 'lavfi.r128.true_peak=0.5', 'lavfi.r128.M=-10'].join('\n');
    expect(readLoudness(text)).toEqual({ i: -16.5, tp: 20 * Math.log10(0.5) });
    expect(readLoudness('lavfi.r128.I=-inf')).toBeNull();
    expect(readLoudness('lavfi.r128.I=-71')).toBeNull();
    expect(readLoudness('lavfi.r128.I=-20')).toEqual({ i: -20, tp: -70 });
  });
});

describe('image formats', () => {
  it.each([
    ['original', 'photo.JPG', '', 'jpg'],
    ['original', 'x.gif', 'image/gif', 'png'],
    ['original', 'x', 'image/webp', 'webp'],
    ['JPEG', 'x.png', '', 'jpg'],
    ['webp', 'x.png', '', 'webp'],
  ])('chooseImageFormat(%s, %s, %s) is %s', (requested, name, type, format) => expect(chooseImageFormat(requested, name, type)).toBe(format));
  it('refuses sides above 16384', () => {
    expect(() => checkImageSize(20000, 20000)).toThrow(new ToolError('20000×20000 is larger than an image can be here (16384 px a side).'));
    expect(() => checkImageSize(16384, 16384)).not.toThrow();
  });
});
