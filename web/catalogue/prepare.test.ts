import { describe, expect, it } from 'vitest';
import {
  applyAgentSettings,
  aspectFromRequest,
  aspectOption,
  buildModelInput,
  clipText,
  cleanValues,
  kindFits,
  needsSettings,
  numberText,
  parseFieldAssignments,
  settingsPrompt,
  wireInputs,
} from './prepare';
import { emptyInputField, type FieldKind, type FieldMediaKind, type FileReference, type InputField } from '../core/modelCards';
import { coerceFieldValue, deepEqual, parseNumberText, toWholeNumber } from './values';

function field(name: string, kind: FieldKind, extra: Partial<InputField> = {}): InputField {
  return { ...emptyInputField(name, name, kind), ...extra };
}
function mediaField(name: string, mediaKind: FieldMediaKind, list = false, required = false): InputField {
  return field(name, list ? 'media_list' : 'media', { media_kind: mediaKind, required });
}
function files(...kinds: string[]): FileReference[] {
  return kinds.map((kind, i) => ({ reference: `A${i + 1}`, node_id: `n${i + 1}`, kind, title: `file ${i + 1}` }));
}
const slots = (prepared: ReturnType<typeof wireInputs>) => Object.fromEntries(prepared.media.map((slot) => [slot.name, slot.node_ids]));

describe('wireInputs', () => {
  it('fills required slots first, then by media priority, one file once', () => {
    const fields = [mediaField('image_urls', 'image', true), mediaField('image_url', 'image', false, true)];
    const prepared = wireInputs(fields, '', files('image', 'image', 'image'));
    expect(prepared.media.map((s) => s.name)).toEqual(['image_urls', 'image_url']);
    expect(slots(prepared)).toEqual({ image_url: ['n1'], image_urls: ['n2', 'n3'] });
    expect(prepared.media[0]).toMatchObject({ kind: 'image', multiple: true, required: false });
  });

  it('leaves a second video unplaced and never fills mask or file slots', () => {
    const fields = [mediaField('video_url', 'video', false, true), mediaField('mask_url', 'mask', false, true), mediaField('document_url', 'file')];
    const many = files('video', 'video', 'image');
    const prepared = wireInputs(fields, '', many);
    expect(slots(prepared)).toEqual({ video_url: ['n1'], mask_url: [], document_url: [] });
    expect(prepared.missing).toEqual(['mask_url']);
    expect(needsSettings(prepared, many)).toBe(true);
    const onlyVideo = wireInputs([mediaField('video_url', 'video', false, true)], '', many);
    expect(needsSettings(onlyVideo, many)).toBe(false);
    const two = wireInputs([mediaField('video_url', 'video'), mediaField('audio_url', 'audio')], '', many);
    expect(needsSettings(two, many)).toBe(true);
    expect(needsSettings(two, many.slice(0, 1))).toBe(false);
  });

  it('puts the request into the best prompt field', () => {
    const fields = [
      field('caption', 'text'),
      field('negative_prompt', 'longtext'),
      field('text', 'longtext'),
      field('style_prompt', 'text', { required: true }),
    ];
    expect(wireInputs(fields, '  a red fox  ', []).values).toEqual({ style_prompt: 'a red fox' });
    expect(wireInputs(fields.slice(0, 3), 'a red fox', []).values).toEqual({ text: 'a red fox' });
    expect(wireInputs(fields, '   ', []).values).toEqual({});
    expect(wireInputs([field('prompt', 'json')], 'x', []).values).toEqual({});
  });

  it('sets the aspect ratio named in the request', () => {
    const ratio = field('aspect_ratio', 'enum', { enum_values: ['16:9', '9:16', '1:1'] });
    const size = field('image_size', 'enum', { enum_values: ['landscape_16_9', 'portrait_16_9', 'square_hd'] });
    const prepared = wireInputs([ratio, size], 'make it 9:16 for TikTok', []);
    expect(prepared.values).toEqual({ aspect_ratio: '9:16', image_size: 'portrait_16_9' });
    expect(wireInputs([ratio], 'a 2:1 banner, square', []).values).toEqual({ aspect_ratio: '1:1' });
    expect(wireInputs([ratio], 'a 4:5 poster', []).values).toEqual({});
  });

  it('gives a required choice without default its first option', () => {
    const fields = [
      field('resolution', 'enum', { enum_values: ['720p', '1080p'], required: true }),
      field('quality', 'enum', { enum_values: ['low', 'high'] }),
      field('style', 'enum', { enum_values: ['a', 'b'], required: true, default: 'b' }),
      field('voice', 'text', { required: true }),
      field('speed', 'number', { required: true, default: 1 }),
    ];
    const prepared = wireInputs(fields, '', []);
    expect(prepared.values).toEqual({ resolution: '720p' });
    expect(prepared.missing).toEqual(['voice']);
    expect(prepared.agent_set).toEqual([]);
    expect(prepared.notes).toEqual([]);
  });

  it('works on a copy of the fields', () => {
    const fields = [field('prompt', 'text')];
    const prepared = wireInputs(fields, 'x', []);
    prepared.fields[0]!.label = 'changed';
    expect(fields[0]!.label).toBe('prompt');
  });
});

describe('aspect ratios', () => {
  it.each([
    ['21:9 cinema', '21:9'],
    ['16 x 9 please', '16:9'],
    ['4×3', '4:3'],
    ['1.5:1 then 16:9', '16:9'],
    ['2:1 then 16:9', 'null'],
    ['12:9', 'null'],
    ['a vertical clip', '9:16'],
    ['portrait mode', '9:16'],
    ['a portrait of a cat', 'null'],
    ['for Instagram Reels', '9:16'],
    ['youtube shorts', '9:16'],
    ['widescreen', '16:9'],
    ['squared', 'null'],
    ['square', '1:1'],
  ])('%j gives %s', (text, ratio) => {
    expect(String(aspectFromRequest(text))).toBe(ratio);
  });

  it('finds the option as written', () => {
    expect(aspectOption('16:9', ['16X9', '16:9'])).toBe('16:9');
    expect(aspectOption('16:9', ['SQUARE', '16X9'])).toBe('16X9');
    expect(aspectOption('3:4', [3, 'Portrait_4_3'])).toBe('Portrait_4_3');
    expect(aspectOption('21:9', ['16:9'])).toBeNull();
  });
});

describe('coercing values', () => {
  const integer = field('steps', 'integer');
  it.each([
    [integer, '1e3', 1000],
    [integer, 'abc', null],
    [integer, -2.5, -3],
    [integer, 2.5, 3],
    [integer, '-0.2', 0],
    [integer, 'nan', 0],
    [integer, 'inf', 2 ** 63],
    [integer, true, null],
    [field('steps', 'integer', { minimum: 1, maximum: 25 }), ' 30 ', 25],
    [field('steps', 'integer', { minimum: 1 }), 'NaN', 1],
    [field('cfg', 'number'), '.5', 0.5],
    [field('cfg', 'number'), 'Infinity', null],
    [field('cfg', 'number', { maximum: 9 }), '+infinity', 9],
    [field('n', 'enum', { enum_values: ['5', '10'] }), 5, '5'],
    [field('n', 'enum', { enum_values: [5, 10] }), '10', 10],
    [field('n', 'enum', { enum_values: ['a'] }), 'A', null],
    [field('b', 'boolean'), 'true', true],
    [field('b', 'boolean'), 'yes', false],
    [field('b', 'boolean'), 1, null],
    [field('t', 'text'), 12, '12'],
    [field('t', 'longtext'), { a: 1 }, null],
    [field('j', 'json'), { a: 1 }, { a: 1 }],
    [field('j', 'json'), undefined, null],
    [field('m', 'media'), 'https://x', null],
  ])('%o reads %j as %j', (f, value, expected) => {
    expect(coerceFieldValue(f, value)).toEqual(expected);
  });

  it.each([
    ['1e3', 1000],
    ['-.5', -0.5],
    ['+2.', 2],
    ['-INF', -Infinity],
    ['1,5', null],
    ['', null],
    ['0x10', null],
  ])('parseNumberText(%j) is %j', (text, value) => {
    expect(parseNumberText(text)).toBe(value);
  });

  it('rounds to whole numbers safely', () => {
    expect(Object.is(toWholeNumber(-0.4), 0)).toBe(true);
    expect(toWholeNumber(-Infinity)).toBe(-(2 ** 63));
    expect(deepEqual({ a: [1, { b: null }] }, { a: [1, { b: null }] })).toBe(true);
    expect(deepEqual({ a: 1 }, { b: 1 })).toBe(false);
    expect(deepEqual([1], { 0: 1 })).toBe(false);
  });
});

describe('the agent’s settings', () => {
  const fields = [
    field('prompt', 'longtext'),
    field('seed', 'integer'),
    field('steps', 'integer', { maximum: 25, default: 20 }),
    field('style', 'enum', { enum_values: ['a', 'b'], default: 'a' }),
    field('extra', 'json'),
    mediaField('image_url', 'image', false, true),
    mediaField('audio_urls', 'audio', true),
  ];
  const attached = files('image', 'audio', 'audio', 'image');

  it('merges only what it may touch', () => {
    const prepared = wireInputs(fields, 'a fox', attached);
    applyAgentSettings(prepared, attached, {
      values: { seed: 7, steps: '30', style: 'a', prompt: 'other', unknown: 1, image_url: 'A4', extra: null },
      media: { image_url: 'A4', audio_urls: ['A3', 'A9', 'A4', 'A2'], nope: 'A1' },
    });
    expect(prepared.values).toEqual({ prompt: 'a fox', steps: 25, extra: null });
    expect(prepared.agent_set).toEqual(['steps', 'extra', 'image_url', 'audio_urls']);
    expect(slots(prepared)).toEqual({ image_url: ['n4'], audio_urls: ['n3', 'n2'] });
    applyAgentSettings(prepared, attached, { values: { steps: 25 }, media: { image_url: ['A4'] } });
    expect(prepared.agent_set).toEqual(['steps', 'extra', 'image_url', 'audio_urls']);
  });

  it('drops a reference of the wrong kind and leaves a slot it cannot fill', () => {
    const prepared = wireInputs(fields, '', []);
    applyAgentSettings(prepared, attached, { media: { image_url: 'A3' } });
    expect(slots(prepared).image_url).toEqual([]);
    expect(prepared.agent_set).toEqual([]);
    expect(prepared.missing).toEqual(['image_url']);
  });

  it.each([null, 'text', [], { values: [1], media: 'A1' }, { values: null }])('ignores the malformed answer %j', (answer) => {
    const prepared = wireInputs(fields, 'x', attached);
    const before = structuredClone(prepared);
    applyAgentSettings(prepared, attached, answer);
    expect(prepared).toEqual(before);
  });

  it('keeps __proto__ an ordinary entry', () => {
    const withOdd = [...fields, field('__proto__', 'json')];
    const prepared = wireInputs(withOdd, '', attached);
    applyAgentSettings(prepared, attached, JSON.parse('{"values":{"__proto__":{"polluted":true}}}'));
    expect(Object.hasOwn(prepared.values, '__proto__')).toBe(true);
    expect(Object.getPrototypeOf(prepared.values)).toBe(Object.prototype);
    const input = buildModelInput(prepared, JSON.parse('{"__proto__":"x","n1":"https://a"}'));
    expect(Object.getPrototypeOf(input)).toBe(Object.prototype);
    expect(JSON.stringify(input)).toBe('{"__proto__":{"polluted":true},"image_url":"https://a"}');
    cleanValues(prepared);
    expect(Object.hasOwn(prepared.values, '__proto__')).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('values and the provider input', () => {
  it('cleans values', () => {
    const prepared = wireInputs([field('steps', 'integer', { required: true }), field('name', 'text')], '', []);
    prepared.values = { steps: 'abc', name: '   ', other: ' keep ', gone: null };
    cleanValues(prepared);
    expect(prepared.values).toEqual({ other: ' keep ' });
    expect(prepared.missing).toEqual(['steps']);
  });

  it('builds the input from values and uploaded addresses', () => {
    const prepared = wireInputs(
      [mediaField('image_urls', 'image', true), mediaField('video_url', 'video'), mediaField('audio_url', 'audio')],
      '',
      files('image', 'image', 'video', 'audio'),
    );
    prepared.values = { steps: 3 };
    const input = buildModelInput(
      prepared,
      new Map([
        ['n1', 'https://a'],
        ['n3', 'https://v'],
      ]),
    );
    expect(input).toEqual({ steps: 3, image_urls: ['https://a'], video_url: 'https://v' });
    expect(buildModelInput(prepared, { n4: 'https://s', toString: 'x' } as Record<string, string>)).toEqual({ steps: 3, audio_url: 'https://s' });
  });

  it('reads name=value settings from a request', () => {
    const fields = [field('num_images', 'integer'), field('enable_safety_checker', 'boolean'), field('style', 'text'), mediaField('image_url', 'image')];
    expect(parseFieldAssignments(fields, 'use num_images=2, enable_safety_checker=off.')).toEqual({ num_images: '2', enable_safety_checker: false });
    expect(parseFieldAssignments(fields, 'STYLE = "soft light". style=\'noir)\' image_url=x enable_safety_checker=Yes; num_images=3)')).toEqual({
      style: 'noir',
      enable_safety_checker: true,
      num_images: '3',
    });
  });

  it('fits kinds', () => {
    expect(kindFits('file', 'audio')).toBe(true);
    expect(kindFits('image', 'image')).toBe(true);
    expect(kindFits('mask', 'image')).toBe(false);
  });
});

describe('settingsPrompt', () => {
  it('writes the instructions and details exactly', () => {
    const fields = [
      field('prompt', 'longtext'),
      mediaField('image_urls', 'image', true, true),
      mediaField('audio_url', 'audio'),
      field('aspect_ratio', 'enum', { enum_values: ['16:9', '9:16'], default: '16:9', description: 'Shape of the picture.' }),
      field('guidance', 'number', { minimum: 1e-7, maximum: 2e21, advanced: true, required: true }),
      field('steps', 'integer', { minimum: 1, advanced: true }),
      field('voice', 'text', { description: 'x'.repeat(151) }),
      field('extra', 'json', { required: true }),
    ];
    const attached = files('image', 'audio');
    const prepared = wireInputs(fields, 'a fox', attached);
    const [instructions, details] = settingsPrompt(prepared, 'a fox', 'Generate image', 'fal-ai/flux', attached);
    expect(instructions).toBe(
      'You configure one call to a generative media model so the result looks as good as it can for the user\'s request. Reply with JSON only, no prose, shaped {"values":{...},"media":{...}}. Rules: use only listed field names; an enum field must use one of its listed options exactly; keep a field\'s default unless changing it clearly improves this particular result (for example aspect ratio, voice, style); never change how long, how large, how many or which quality tier the result is: those set the price and are decided from the request; never set a seed; keep numbers inside their range; for media fields assign input references such as "A1" by kind and meaning, using a list for list fields; leave out any field you do not want to change.',
    );
    expect(details.split('\n')).toEqual([
      'Model: fal-ai/flux',
      'Task: Generate image',
      'Request: a fox',
      'Inputs:',
      '- A1 is a image (file 1)',
      '- A2 is a audio (file 2)',
      'Media fields:',
      '- image_urls [image, list, required] currently A1',
      '- audio_url [audio] currently A2',
      'Option fields:',
      '- aspect_ratio (enum) options ["16:9", "9:16"] default "16:9": Shape of the picture.',
      '- guidance (number) range 0.0000001..2000000000000000000000 required',
      `- voice (text): ${'x'.repeat(150)}…`,
      '- extra (json) required',
    ]);
    expect(settingsPrompt(wireInputs([], '', []), '', 't', 'm', [])[1]).toBe('Model: m\nTask: t\nRequest: \nInputs:\n- none\nMedia fields:\nOption fields:');
  });

  it('writes numbers without exponents and clips by characters', () => {
    expect([NaN, Infinity, -Infinity, 1.5, 1e21, -2.5e-8, 1e-25].map(numberText)).toEqual([
      'NaN',
      'inf',
      '-inf',
      '1.5',
      '1000000000000000000000',
      '-0.000000025',
      '0',
    ]);
    expect(clipText('héllo👋', 6)).toBe('héllo👋');
    expect(clipText('héllo👋!', 6)).toBe('héllo👋…');
  });
});
