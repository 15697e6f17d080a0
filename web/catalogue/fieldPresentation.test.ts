import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFieldHelp, FIELD_HELP_ORIGIN } from './fieldHelp';
import {
  audioFormatLabel,
  controlFor,
  fieldPresentation,
  helpFromDescription,
  humaniseLabel,
  languageChoices,
  lengthText,
  optionLabel,
  qualityLabel,
  shapeLabel,
  validateField,
} from './fieldPresentation';
import { emptyInputField, type FieldKind, type InputField } from '../core/modelCards';

function field(name: string, kind: FieldKind, extra: Partial<InputField> = {}): InputField {
  return { ...emptyInputField(name, extra.label ?? name, kind), ...extra };
}

const labels = (f: InputField, model = 'fal-ai/x') => fieldPresentation(f, model).choices.map((c) => c.label);

describe('label functions', () => {
  it.each([
    [optionLabel('landscape_16_9'), 'Landscape 16:9'],
    [optionLabel('square_hd'), 'Square HD'],
    [optionLabel(' uhd_sd_x '), 'UHD SD x'],
    [optionLabel(5), '5'],
    [optionLabel(true), 'true'],
    [shapeLabel('9:16'), '9:16 · TikTok, Reels, Shorts'],
    [shapeLabel('auto'), 'Match the input'],
    [shapeLabel('7:3'), '7:3'],
    [qualityLabel('1080P'), 'Full HD (1080P)'],
    [qualityLabel('4K'), 'Very sharp (4K)'],
    [qualityLabel('8k'), '8k'],
    [audioFormatLabel('mp3_44100_128'), 'MP3 · 44.1 kHz · 128 kbps'],
    [audioFormatLabel('pcm_16000'), 'PCM · 16 kHz'],
    [audioFormatLabel('ulaw_8000'), 'ULAW · 8 kHz'],
    [audioFormatLabel('mp3_high'), 'Mp3 high'],
    [humaniseLabel('Num Inference Steps'), 'Number of Inference Steps'],
    [humaniseLabel('enable safety'), 'Safety'],
    [humaniseLabel('Delay Ms'), 'Delay (milliseconds)'],
    [humaniseLabel('Target Fps'), 'Target frames per second'],
    [humaniseLabel('ms value'), 'Ms value'],
    [lengthText(60), '1 minute'],
    [lengthText(180), '3 minutes'],
    [lengthText(90), '90 seconds'],
    [lengthText(1), '1 seconds'],
    [lengthText(2.345), '2.35 seconds'],
  ])('%s reads %s', (got, expected) => {
    expect(got).toBe(expected);
  });

  it('helpFromDescription keeps the first sentence, drops backquotes, and cuts long texts to 157 characters and an ellipsis', () => {
    expect(helpFromDescription('Use `seed`  to repeat.\nSecond one.')).toBe('Use seed to repeat.');
    expect(helpFromDescription('Version 1.5 is better! Really')).toBe('Version 1.5 is better!');
    expect(helpFromDescription('   ')).toBe('');
    const long = helpFromDescription(`${'word '.repeat(40)}end.`);
    expect(long).toBe(`${'word '.repeat(31)}wo…`);
    // A cut that ends on a blank loses the blank.
    expect(helpFromDescription(`xy${'abcd '.repeat(40)}end.`)).toBe(`xy${'abcd '.repeat(30)}abcd…`);
  });

  it('languageChoices names 51 languages in English, sorted by label', () => {
    const choices = languageChoices();
    expect(choices).toHaveLength(51);
    expect(choices).toContainEqual({ value: 'de', label: 'German (de)' });
    const sorted = [...choices].sort((a, b) => a.label.localeCompare(b.label));
    expect(choices).toEqual(sorted);
  });
});

describe('fieldPresentation', () => {
  it('aspect_ratio: Shape chips drawn as shapes', () => {
    const shown = fieldPresentation(field('aspect_ratio', 'enum', { enum_values: ['16:9', '9:16', '1:1', 'auto'] }), 'fal-ai/x');
    expect(shown).toMatchObject({ label: 'Shape', control: 'chips', shapes: true, known: true });
    expect(shown.choices.map((c) => c.label)).toEqual(['16:9 · YouTube, widescreen', '9:16 · TikTok, Reels, Shorts', '1:1 · Square post', 'Match the input']);
  });

  it('image_size with ratio options is a Shape not drawn as shapes; without them it is not', () => {
    const sized = field('image_size', 'enum', { enum_values: ['square_hd', 'landscape_4_3'] });
    expect(fieldPresentation(sized, 'm')).toMatchObject({ label: 'Shape', shapes: false, control: 'chips' });
    expect(labels(sized)).toEqual(['Square HD', 'Landscape 4:3']);
    expect(fieldPresentation(field('image_size', 'enum', { enum_values: ['small', 'large'] }), 'm').known).toBe(false);
  });

  it('length fields', () => {
    const duration = field('duration', 'enum', { enum_values: ['5s', '10s', 'long'] });
    expect(fieldPresentation(duration, 'm')).toMatchObject({ label: 'Length', control: 'chips' });
    expect(labels(duration)).toEqual(['5 s', '10 s', 'Long']);
    const start = field('start_seconds', 'number', { label: 'Start Seconds' });
    expect(fieldPresentation(start, 'm')).toMatchObject({ label: 'Start Seconds', help: 'A time in seconds.', control: 'seconds', unit: 's' });
    expect(fieldPresentation({ ...start, description: 'Where to begin. In seconds.' }, 'm').help).toBe('Where to begin.');
    expect(fieldPresentation(field('duration_ms', 'integer'), 'm')).toMatchObject({ control: 'seconds', unit: 'ms', label: 'Length' });
    expect(fieldPresentation(field('clip_length', 'integer', { description: 'In Milliseconds' }), 'm').unit).toBe('ms');
    expect(fieldPresentation(field('max_length', 'integer'), 'm').known).toBe(false);
    expect(fieldPresentation(field('max_new_tokens_length', 'integer'), 'm').known).toBe(false);
    // A text length field falls through to the later rules.
    expect(fieldPresentation(field('duration', 'text'), 'm').known).toBe(false);
  });

  it('slider words: a slider with both bounds, else a number control with the same words', () => {
    const bounded = fieldPresentation(field('guidance_scale', 'number', { minimum: 1, maximum: 20 }), 'm');
    expect(bounded).toMatchObject({ label: 'Follow the prompt', control: 'slider', low: 'Freer', high: 'Closer to your words' });
    const open = fieldPresentation(field('guidance_scale', 'number', { minimum: 1 }), 'm');
    expect(open).toMatchObject({ control: 'number', low: 'Freer' });
    expect(fieldPresentation(field('image_strength', 'number'), 'm').label).toBe('How much to change');
    expect(fieldPresentation(field('speed', 'text'), 'm').known).toBe(false);
  });

  it('unknown numbers: a slider from 0 to 100 with the bounds as words, a number control past 100', () => {
    expect(fieldPresentation(field('foo', 'integer', { minimum: 0, maximum: 100 }), 'm')).toMatchObject({
      control: 'slider',
      low: '0',
      high: '100',
      known: false,
      label: 'Foo',
    });
    expect(fieldPresentation(field('foo', 'integer', { minimum: 0, maximum: 1000 }), 'm').control).toBe('number');
    expect(fieldPresentation(field('foo', 'integer'), 'm')).toMatchObject({ low: 'Less', high: 'More' });
  });

  it('enums of more than six options or a label over 14 characters are selects', () => {
    const seven = field('mode', 'enum', { enum_values: ['a', 'b', 'c', 'd', 'e', 'f', 'g'] });
    expect(fieldPresentation(seven, 'm').control).toBe('select');
    expect(controlFor(seven, [{ value: 'x', label: '123456789012345' }])).toBe('select');
    expect(controlFor(seven, [{ value: 'x', label: '12345678901234' }])).toBe('chips');
  });

  it('formats, languages, voices and the content filter', () => {
    const audio = fieldPresentation(field('output_format', 'enum', { enum_values: ['mp3_44100_128', 'pcm_16000'] }), 'm');
    expect(audio).toMatchObject({
      advanced: true,
      label: 'File format',
      help: "Talvo's default plays everywhere; change it only if another app needs a specific format.",
    });
    expect(audio.choices.map((c) => c.label)).toEqual(['MP3 · 44.1 kHz · 128 kbps', 'PCM · 16 kHz']);
    expect(labels(field('format', 'enum', { enum_values: ['JPEG', 'png', 'tiff'] }))).toEqual(['JPEG · smaller file', 'PNG · best quality', 'Tiff']);
    expect(labels(field('language', 'enum', { enum_values: ['fr', 'xx'] }))).toEqual(['French (fr)', 'Xx']);
    expect(fieldPresentation(field('language_code', 'text'), 'm')).toMatchObject({ control: 'combo', free: true });
    const voice = fieldPresentation(field('voice', 'text'), 'fal-ai/ElevenLabs/tts');
    expect(voice).toMatchObject({ label: 'Voice', control: 'combo', free: true });
    expect(voice.choices[0]).toEqual({ value: 'Rachel', label: 'Rachel · calm, young woman, American' });
    expect(fieldPresentation(field('voice', 'text'), 'fal-ai/kokoro').known).toBe(false);
    expect(labels(field('safety_tolerance', 'enum', { enum_values: ['1', '2', '3'] }))).toEqual(['1 · strictest', '2', '3 · most relaxed']);
  });

  it('hidden, seed, json and the help entry for unknown fields', () => {
    expect(fieldPresentation(field('sync_mode', 'boolean'), 'm').hidden).toBe(true);
    expect(fieldPresentation(field('seed', 'integer'), 'm')).toMatchObject({ control: 'seed', label: 'Variation', advanced: true });
    expect(fieldPresentation(field('loras', 'json'), 'm')).toMatchObject({ advanced: true, control: 'json', label: 'Loras' });
    const unknown = field('camera_move', 'enum', { enum_values: ['pan_left', 'zoom'], description: 'The move. More.' });
    const helped = fieldPresentation(unknown, 'm', {
      label: 'Camera move',
      help: 'How the camera travels.',
      choices: { zoom: 'Zoom in' },
    });
    expect(helped).toMatchObject({ label: 'Camera move', help: 'How the camera travels.', known: false });
    expect(helped.choices.map((c) => c.label)).toEqual(['Pan left', 'Zoom in']);
    expect(fieldPresentation(unknown, 'm', { label: '' }).help).toBe('The move.');
  });
});

describe('validateField', () => {
  const check = (f: InputField, value: unknown) => validateField(f, fieldPresentation(f, 'm'), value);

  it.each([
    [field('foo', 'integer'), 2.5, 'Enter a whole number.'],
    [field('foo', 'number'), 'abc', 'Enter a number.'],
    [field('foo', 'number'), Infinity, 'Enter a number.'],
    [field('duration', 'integer', { maximum: 60 }), 90, 'At most 1 minute.'],
    [field('duration_ms', 'integer', { minimum: 1000, maximum: 30000 }), 500, 'Pick a length between 1 seconds and 30 seconds.'],
    [field('duration', 'number', { minimum: 2 }), 1, 'At least 2 seconds.'],
    [field('foo', 'integer', { minimum: 1, maximum: 4 }), 7, 'Pick between 1 and 4.'],
    [field('foo', 'integer', { maximum: 4 }), '7', 'At most 4.'],
    [field('foo', 'integer', { minimum: 1 }), 0, 'At least 1.'],
    [field('mode', 'enum', { enum_values: ['a', 2] }), 'b', 'Pick one of the options.'],
    [field('mode', 'enum', { enum_values: ['a', 2] }), 2, null],
    [field('foo', 'integer', { minimum: 1, maximum: 4 }), '', null],
    [field('foo', 'integer', { minimum: 1, maximum: 4 }), null, null],
    [field('foo', 'integer', { minimum: 1, maximum: 4 }), 3, null],
  ])('%#: %j gives %s', (f, value, message) => {
    expect(check(f, value)).toBe(message);
  });
});

describe('fetchFieldHelp', () => {
  function site(reply: () => Promise<Response>) {
    const storage = new Map<string, string>();
    const posts: { url: string; body: unknown }[] = [];
    const { fetchFieldHelp } = createFieldHelp({
      inside: () => true,
      read: (key) => storage.get(key) ?? null,
      write: (key, value) => void storage.set(key, value),
      fetch: (async (url: string, init: RequestInit) => {
        posts.push({ url, body: JSON.parse(String(init.body)) });
        return reply();
      }) as typeof fetch,
    });
    return { storage, posts, fetchFieldHelp };
  }

  afterEach(() => {
    vi.useRealTimers();
  });

  const fields = [
    field('prompt', 'text'),
    field('seed', 'integer'),
    field('camera_move', 'enum', { enum_values: ['zoom'] }),
    field('image_url', 'text', { media_kind: 'image' }),
    field('motion_bucket', 'integer'),
  ];

  it('posts the unknown non-media names once, keeps the answer, and reads local storage the second time', async () => {
    const reply = '{"fields":{"camera_move":{"label":"Camera move","help":"How it moves.","extra":"<b>x</b>"},"__proto__":{"label":"x"}}}';
    const { storage, posts, fetchFieldHelp } = site(async () => new Response(reply, { status: 200 }));
    const [first, joined] = await Promise.all([fetchFieldHelp('fal', 'fal-ai/video', fields), fetchFieldHelp('fal', 'fal-ai/video', fields)]);
    expect(posts).toEqual([
      { url: `${FIELD_HELP_ORIGIN}/api/field-help`, body: { model_id: 'fal-ai/video', names: ['prompt', 'camera_move', 'motion_bucket'] } },
    ]);
    expect(first.camera_move).toEqual({ label: 'Camera move', help: 'How it moves.' });
    expect(joined).toBe(first);
    expect(Object.getPrototypeOf(first)).toBe(Object.prototype);
    expect(Object.hasOwn(first, '__proto__')).toBe(true);
    expect(JSON.parse(storage.get('field-help:v1:fal-ai/video')!).camera_move.label).toBe('Camera move');
    // Every name answered: local storage alone.
    storage.set('field-help:v1:fal-ai/video', JSON.stringify({ prompt: {}, camera_move: { label: 'Kept' }, motion_bucket: {} }));
    const storedOnly = createFieldHelp({
      inside: () => true,
      read: (k: string) => storage.get(k) ?? null,
      fetch: (async () => {
        throw new Error('no request expected');
      }) as typeof fetch,
    });
    expect((await storedOnly.fetchFieldHelp('fal', 'fal-ai/video', fields)).camera_move).toEqual({ label: 'Kept' });
  });

  it('asks nothing for a model whose fields all have rules, for other providers, or outside the program', async () => {
    const { posts, fetchFieldHelp } = site(async () => new Response('{}'));
    expect(await fetchFieldHelp('fal', 'm', [field('seed', 'integer'), field('aspect_ratio', 'enum')])).toEqual({});
    expect(await fetchFieldHelp('replicate', 'm', fields)).toEqual({});
    const outside = createFieldHelp({ inside: () => false, fetch: (async () => new Response('{}')) as typeof fetch });
    expect(await outside.fetchFieldHelp('fal', 'm', fields)).toEqual({});
    expect(posts).toEqual([]);
  });

  it('a refused or timed-out request answers what was stored', async () => {
    const { storage, fetchFieldHelp } = site(async () => new Response('nope', { status: 500 }));
    storage.set('field-help:v1:m', JSON.stringify({ prompt: { help: 'Old.' } }));
    expect(await fetchFieldHelp('fal', 'm', fields)).toEqual({ prompt: { help: 'Old.' } });

    vi.useFakeTimers();
    let aborted = false;
    const slow = createFieldHelp({
      inside: () => true,
      read: () => null,
      fetch: ((_url: string, init: RequestInit) =>
        new Promise((_, fail) =>
          init.signal!.addEventListener('abort', () => {
            aborted = true;
            fail(new DOMException('aborted', 'AbortError'));
          }),
        )) as typeof fetch,
    });
    const late = slow.fetchFieldHelp('fal', 'slow', fields);
    await vi.advanceTimersByTimeAsync(40000);
    expect(await late).toEqual({});
    expect(aborted).toBe(true);
  });
});
