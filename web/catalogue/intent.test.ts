import { describe, expect, it } from 'vitest';
import expectedLines from './fixtures/capability-lines.txt?raw';
import { CAPABILITIES, capabilityById, inputListsOf, otherCapability } from './capabilities';
import {
  KIND_WORDS,
  LOCAL_ORDER,
  MODEL_PRIORITY,
  TIME_PATTERN,
  TRIM_PATTERNS,
  capabilityLines,
  inputsFit,
  matchCapability,
  missingKinds,
  namedFormat,
  normaliseRequest,
  outputKindFor,
} from './intent';

const cap = (id: string) => capabilityById(id)!;

describe('the catalogue', () => {
  it('describes every record in one exact line', () => {
    expect(capabilityLines()).toBe(expectedLines);
    expect(capabilityLines().split('\n')).toHaveLength(43);
  });

  it('holds 25 model capabilities, 17 on-device tools and other', () => {
    expect(CAPABILITIES).toHaveLength(43);
    expect(CAPABILITIES.filter((c) => c.local)).toHaveLength(17);
    expect(new Set(CAPABILITIES.map((c) => c.id)).size).toBe(43);
    expect([...MODEL_PRIORITY].sort()).toEqual(
      CAPABILITIES.filter((c) => !c.local && c.id !== 'other')
        .map((c) => c.id)
        .sort(),
    );
    expect(LOCAL_ORDER.every((id) => cap(id).local)).toBe(true);
    expect(otherCapability().id).toBe('other');
    expect(capabilityById('nope')).toBeUndefined();
  });

  it('builds on-device tools without searches', () => {
    const tool = cap('add-audio');
    expect(tool).toMatchObject({ fal: [], replicate_collection: null, replicate_query: '', featured: [], local: true });
    expect(inputListsOf(tool)).toEqual([
      ['video', 'audio'],
      ['image', 'audio'],
    ]);
    expect(cap('remove-background').avoid).toEqual(['replace', 'add-background']);
    expect(cap('upscale-video').avoid).toEqual(['colorize']);
    expect(cap('talking-avatar').fal).toEqual([
      ['image-to-video', 'avatar'],
      ['audio-to-video', ''],
    ]);
    expect(cap('overlay-image').unless?.slice(-5)).toEqual(['design', 'create', 'remove', 'erase', 'poster']);
    expect(cap('resize-video').unless).toHaveLength(22);
  });
});

describe('fit of attached kinds', () => {
  it.each([
    ['face-swap', ['image'], ['image']],
    ['face-swap', ['image', 'image', 'video'], []],
    ['text-to-image', ['video'], []],
    ['assemble-film', [], ['video']],
    ['add-audio', ['image'], ['audio']],
    ['add-audio', ['image', 'audio'], []],
    ['overlay-image', ['video'], ['image']],
    ['title-card', ['audio'], []],
    ['describe', ['video'], ['image']],
  ])('%s with %j misses %j', (id, kinds, missing) => {
    expect(missingKinds(cap(id), kinds)).toEqual(missing);
    expect(inputsFit(cap(id), kinds)).toBe(missing.length === 0);
  });
});

describe('output kinds and named formats', () => {
  it.each([
    ['convert', ['video'], 'convert to mp3', 'audio'],
    ['convert', ['image'], 'make it smaller', 'image'],
    ['convert', ['audio', 'video'], '', 'audio'],
    ['convert', [], '', 'video'],
    ['convert', ['video'], 'save as a GIF', 'image'],
    ['overlay-image', ['video', 'image'], '', 'video'],
    ['overlay-image', ['image', 'image'], '', 'image'],
    ['music', [], 'to png', 'audio'],
  ])('%s with %j and %j makes %s', (id, kinds, text, kind) => {
    expect(outputKindFor(cap(id), kinds, text)).toBe(kind);
  });

  it.each([
    ['convert it to mp3', 'mp3'],
    ['export as a .wav please', 'wav'],
    ['format = webp', 'webp'],
    ['turn the png into jpeg', 'jpg'],
    ['a gif and then to mp4', 'mp4'],
    ['a gif please', 'gif'],
    ['mp3s are nice', null],
    ['', null],
  ])('%j names %s', (text, format) => {
    expect(namedFormat(text)).toBe(format);
  });
});

describe('intent match', () => {
  it.each([
    ['', [], 'text-to-image'],
    ['', ['video'], 'video-edit'],
    ['', ['audio'], 'speech-to-text'],
    ['', ['image', 'audio'], 'image-edit'],
    ['make it vertical', ['image'], 'resize-image'],
    ['make it vertical', [], 'resize-video'],
    ['trim 0:05 to 0:10', ['video'], 'trim-video'],
    ['generate a clip and trim it', ['video'], 'text-to-video'],
    ['cut the first 3 seconds', ['audio'], 'trim-audio'],
    ['remove the opening 2 seconds', ['video'], 'trim-video'],
    ['Convert to MP3!', ['video'], 'convert'],
    ['put a logo in the corner', ['video', 'image'], 'overlay-image'],
    ['lip sync this', ['video', 'audio'], 'lipsync'],
    ['add sound', ['video'], 'video-to-audio'],
    ['add music to the video', ['video', 'audio'], 'add-audio'],
    ['trim the song', ['video', 'audio'], 'trim-audio'],
    ['please mix these', ['audio', 'audio'], 'mix-audio'],
    ['remix this', ['audio'], 'remix-audio'],
    ['make a 3d model of a chair', [], 'text-to-3d'],
    ['turn this photo into a 3d model', ['image'], 'image-to-3d'],
    ['a cat wearing a hat', [], 'text-to-image'],
    ['a short video of a cat', [], 'text-to-video'],
    ['slow it down', ['video'], 'speed-video'],
    ['slow it down', ['audio'], 'speed-audio'],
  ])('%j with %j is %s', (text, kinds, id) => {
    expect(matchCapability(text, kinds).id).toBe(id);
  });

  it('blanks punctuation only for the on-device tools', () => {
    expect(normaliseRequest(' “join”,  these (clips)! ')).toBe(' join these clips ');
    // The plain form keeps "say," intact for the model keyword "say ", so nothing hits here.
    expect(matchCapability('say, hello', []).id).toBe('text-to-image');
    expect(matchCapability('say hello', []).id).toBe('text-to-speech');
  });

  it('reads times and trim phrases', () => {
    expect(TIME_PATTERN.test('at 1:05')).toBe(true);
    expect(TIME_PATTERN.test('0:02.5')).toBe(true);
    expect(TIME_PATTERN.test('3 secs')).toBe(true);
    expect(TIME_PATTERN.test('3 sectors')).toBe(false);
    expect(TRIM_PATTERNS[0]!.test(' drop everything but keep the last half a minute ')).toBe(true);
    expect(TRIM_PATTERNS[1]!.test(' 5s – 10s ')).toBe(true);
    expect(TRIM_PATTERNS.some((p) => p.test(' make the first 3 seconds red '))).toBe(false);
    expect(KIND_WORDS.audio).toContain('voice over');
  });

  it.each([' “join”,  these (clips)! ', 'a\t\tb', 'a \n b', 'a.b', 'end. ', ' . , ', 'x\u00a0 y', 'one two', '(x)'])(
    'normalises %j as blanking marks and then collapsing white space would',
    (text) => {
      const twoPasses = ` ${text
        .replace(/[.,;!?()"“”‘’]/g, ' ')
        .replace(/\s+/g, ' ')
        .trim()} `;
      expect(normaliseRequest(text)).toBe(twoPasses);
    },
  );

  // The trim hits are read in one pass; they must still say what the plain patterns with `.*` said.
  const UNIT = '(?:s|sec|secs|second|seconds|min|mins|minute|minutes)\\b';
  const TIME = `(?:\\d+:\\d{2}(?:\\.\\d+)?|\\d+(?:\\.\\d+)?\\s*${UNIT})`;
  const PLAIN_TRIM = [
    new RegExp(
      '\\b(?:cut|remove|drop|lose|skip|chop|delete|keep|take|use)\\b.*\\b(?:first|last|final|opening|ending)\\s+' +
        `(?:\\d+(?:\\.\\d+)?|one|two|three|four|five|six|seven|eight|nine|ten|half a|a)\\s*${UNIT}`,
    ),
    new RegExp(`${TIME}\\s*(?:to|until|through|-|–)\\s*${TIME}`),
  ];
  it.each([
    ' cut the last 3 seconds ',
    ' cut the first 2.5 secs off ',
    ' the last 3 seconds, cut them ',
    ' use it; keep the opening ten minutes ',
    ' cutfirst 3 seconds ',
    ' cut first 3 sectors ',
    'cut the clip\nthe last 3 seconds',
    'intro\r\nskip the final a minute',
    'take it\u2028the ending 4 s',
    ' usecut the last 1 min ',
    ' 5s – 10s ',
    ' from 1:05 to 1:10 ',
    ' 12345s until 0:30 ',
    ' 1.5 s through 3 s ',
    ' 7:5 to 8:00 ',
    ' 1234567 ',
    ' nothing to trim here ',
  ])('trim hits on %j agree with the plain patterns', (text) => {
    TRIM_PATTERNS.forEach((pattern, at) => expect(pattern.test(text)).toBe(PLAIN_TRIM[at]!.test(text)));
  });
});
