import { describe, expect, it } from 'vitest';
import type { StepInput } from '../catalogue/localTools';
import { parseToolSettings, readLevel, readSpokenTime } from './toolSettings';

const sound = (title: string, i: number): StepInput => ({ reference: `A${i + 1}`, node_id: `n${i}`, kind: 'audio', title });

describe('readSpokenTime and readLevel', () => {
  it.each([
    ['1:30', 90],
    ['1.30', 1.3],
    ['two minutes', 120],
    ['5', 5],
    ['5s', 5],
    ['half a minute', 30],
    ['ten', 10],
    ['0:05.5', 5.5],
    ['soon', null],
  ])('%s reads %s', (text, seconds) => {
    expect(readSpokenTime(text)).toBe(seconds);
  });

  it('a value above 2 or with a percent sign is a percentage', () => {
    expect([readLevel(50, false), readLevel(3, true), readLevel(1.5, false), readLevel(2, false)]).toEqual([0.5, 0.03, 1.5, 2]);
  });
});

describe('parseToolSettings', () => {
  it.each([
    // trimming
    ['trim-video', 'keep 0:10 to 0:42', { start: 10, end: 42 }],
    ['trim-video', 'from 5 to 12 seconds', { start: 5, end: 12 }],
    ['trim-video', 'from 12 to 5 seconds', {}],
    ['trim-audio', 'cut the first 3 seconds and the last 2 seconds', { start: 3, end: -2 }],
    ['trim-audio', 'keep the last 30 seconds', { start: -30 }],
    ['trim-audio', 'the first 10 seconds', { start: 10 }],
    ['trim-audio', 'keep the first ten seconds', { end: 10 }],
    ['trim-video', 'trim it down to 15 seconds', { end: 15 }],
    ['trim-video', 'start at 1:05', { start: 65 }],
    ['trim-video', 'cut 2 seconds off the end', { end: -2 }],
    ['trim-video', 'start at 0:03 and stop at 0:09, frame accurate', { start: 3, end: 9, mode: 'exact' }],
    ['trim-video', 'make it 20 seconds long', { end: 20 }],
    ['trim-audio', 'keep the instrumental intro', { words: 'before' }],
    ['trim-audio', 'from where the vocals come in', { words: 'from' }],
    ['trim-audio', 'just the outro', { words: 'after' }],
    ['trim-audio', 'cut it before she starts singing', { words: 'before' }],
    ['trim-audio', 'keep the intro without any vocals, fade out over 2 seconds', { words: 'before', fade_out: 2 }],
    ['trim-audio', 'fade in and out', { fade_in: 1, fade_out: 1 }],
    ['trim-audio', 'no fade, the first 2 seconds', { start: 2, fade_in: 0, fade_out: 0 }],
    ['trim-audio', 'a 3-second fade-in', { fade_in: 3 }],
    // speed
    ['speed-audio', 'slowed + reverb', { speed: 0.8, pitch: 'follow', reverb: 'light' }],
    ['speed-audio', '20% faster', { speed: 1.2 }],
    ['speed-video', '2x', { speed: 2 }],
    ['speed-video', 'slow motion', { speed: 0.5 }],
    ['speed-audio', 'nightcore but keep the same pitch, heavy reverb', { speed: 1.25, pitch: 'keep', reverb: 'heavy' }],
    ['speed-audio', 'half-speed, pitched-down', { speed: 0.5, pitch: 'follow' }],
    ['speed-audio', 'speed it up', { speed: 1.25 }],
    // sound
    ['add-audio', 'music at 30% and mute the original, fade out over 3 seconds', { volume: 0.3, video_volume: 0, fade_out: 3 }],
    ['add-audio', 'music at 50', { volume: 0.5 }],
    ['add-audio', 'music at 3 percent', { volume: 0.03 }],
    ['add-audio', 'music starts at 0:05', { start: 5 }],
    ['add-audio', 'music starts at 0:05 at 40%', { start: 5, volume: 0.4 }],
    ['add-audio', 'soft music on loop, delayed by 2 seconds', { volume: 0.3, start: 2, loop: true }],
    ['add-audio', 'replace the video audio with this song', { video_volume: 0 }],
    ['add-audio', 'video at 20%, song at 150%', { video_volume: 0.2, volume: 1.5 }],
    ['add-audio', 'make the sound louder, 80%', { volume: 0.8 }],
    ['join-audio', 'with a 2 second gap', { gap: 2 }],
    ['join-audio', 'a pause of half a second', { gap: 0.5 }],
    ['join-audio', 'just join them', {}],
    // film
    ['assemble-film', "quiet background music, don't duck, 4:5", { music_volume: 0.15, duck: false }],
    [
      'assemble-film',
      'vertical, narration at 120%, mute the clips, hold the last frame, fade out over 4 seconds',
      { aspect: '9:16', narration_volume: 1.2, clip_volume: 0, hold: true, fade_out: 4 },
    ],
    ['assemble-film', "keep the clips' sound, cut the narration to the clips", { clip_volume: 1, hold: false }],
    ['assemble-film', 'keep the music steady, 1080x1920 with bars', { aspect: '9:16', fit: 'contain', duck: false }],
    // pictures
    ['resize-video', 'make it square with transparent bars', { aspect: '1:1', fit: 'contain' }],
    ['resize-video', '1920x1080 crop', { width: 1920, aspect: '16:9', fit: 'cover' }],
    ['resize-image', 'portrait, white background, as webp, 800 px wide', { aspect: '9:16', background: 'white', format: 'webp', width: 800 }],
    ['join-videos', 'fill the frame', { fit: 'cover' }],
    ['overlay-image', 'logo top left at 50% opacity, small', { position: 'top-left', opacity: 0.5, size: 12 }],
    ['overlay-image', '30% transparent', { opacity: 0.7 }],
    ['overlay-image', 'centred, semi-transparent, 25% of the width', { position: 'center', opacity: 0.5, size: 25 }],
    ['overlay-image', 'bottom corner, size 300', { position: 'bottom-right', size: 100 }],
    ['extract-frame', 'the last frame as jpg', { time: 'last', format: 'jpg' }],
    ['extract-frame', 'grab a frame at 1:30', { time: '90' }],
    ['extract-frame', 'frame at 2.5', { time: '2.5' }],
    ['extract-frame', 'the 3 second mark, as webp', { time: '3' }],
    // words on screen
    [
      'add-captions',
      'big captions "Hello there" at the top, boxed, 3 words at a time',
      { text: 'Hello there', size: 'large', position: 'top', style: 'boxed', max_words: 3 },
    ],
    ['add-captions', 'subtle captions in the middle “ok” “Real text”', { size: 'small', position: 'middle', text: 'Real text' }],
    ['export-for', 'export for youtube shorts', { platform: 'shorts' }],
    ['export-for', 'for x with black bars, fullscreen', { platform: 'x', background: 'black', fit: 'cover' }],
    ['export-for', 'an instagram feed post', { platform: 'instagram-feed' }],
    ['convert', 'get the audio', { format: 'mp3' }],
    ['convert', 'gif at 10 fps, 320 px wide', { format: 'gif', fps: 10, width: 320 }],
    ['convert', 'to webm, 24 frames per second', { format: 'webm', fps: 24 }],
    // nothing found
    ['trim-video', 'make it nicer', {}],
    ['not-a-tool', 'trim the first 5 seconds', {}],
    ['constructor', 'anything', {}],
  ])('%s: %s', (tool, text, expected) => {
    expect(parseToolSettings(tool, text)).toEqual(expected);
  });

  it('title card: quotations, an address outside them, the length and a platform shape', () => {
    const text = 'A title card "Launch day" with "Try it free" and talvo.ai/try. Make it 3 seconds for reels';
    expect(parseToolSettings('title-card', text)).toEqual({
      title: 'Launch day',
      subtitle: 'Try it free',
      footer: 'talvo.ai/try',
      aspect: '9:16',
      size_from: 'aspect',
      seconds: 3,
    });
    expect(parseToolSettings('title-card', '"Visit https://example.com" for youtube')).toEqual({
      title: 'Visit https://example.com',
      aspect: '16:9',
      size_from: 'aspect',
    });
    expect(parseToolSettings('title-card', 'a card for linkedin, 2 seconds')).toEqual({ aspect: '4:5', size_from: 'aspect', seconds: 2 });
  });

  it('mix: volumes by track, and a named sound picks the track it starts', () => {
    const inputs = [sound('Music bed', 0), sound('Voice take', 1)];
    expect(parseToolSettings('mix-audio', 'the voice comes in after 4 seconds', inputs)).toEqual({ start_2: 4 });
    expect(parseToolSettings('mix-audio', 'starts after 0:03', inputs)).toEqual({ start_2: 3 });
    expect(parseToolSettings('mix-audio', 'voice at 150% and music at 20%', inputs)).toEqual({ volume_2: 1.5, volume_1: 0.2 });
    expect(parseToolSettings('mix-audio', 'the music at 20%, the sound at 80%')).toEqual({ volume_1: 0.2, volume_2: 0.8 });
  });

  it('add-audio: a second named track sets the second volume', () => {
    const inputs = [sound('Rain', 0), sound('Song', 1)];
    expect(parseToolSettings('add-audio', 'song at 40%, rain sound at 10%', inputs)).toEqual({ volume_2: 0.4, volume: 0.1 });
  });

  it('the same text gives the same settings every time', () => {
    const text = 'cut the first 3 seconds and the last 2 seconds';
    expect(parseToolSettings('trim-audio', text)).toEqual(parseToolSettings('trim-audio', text));
  });
});
