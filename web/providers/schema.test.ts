import { describe, expect, it } from 'vitest';
import { describeSchemaAnswer, inputSchema, labelFromName, resolveSchema, schemaFields } from './schema';

function docWith(properties: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return { components: { schemas: { Input: { type: 'object', properties, ...extra } } } };
}

function only(properties: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return schemaFields(docWith(properties, extra));
}

describe('schemaFields', () => {
  it.each([
    ['image_url', { type: 'string', format: 'uri' }, 'media', 'image'],
    ['image_urls', { type: 'array', items: { type: 'string' } }, 'media_list', 'image'],
    ['mask_image_url', { type: 'string' }, 'media', 'mask'],
    ['audio_url', { type: 'string' }, 'media', 'audio'],
    ['video', { type: 'string' }, 'media', 'video'],
    ['mesh', { type: 'string' }, 'media', '3d'],
    ['document_url', { type: 'string' }, 'media', 'file'],
    ['lora_url', { type: 'string' }, 'text', null],
    ['image_url', {}, 'json', null],
    ['prompt', { type: 'string' }, 'longtext', null],
    ['negative_prompt', { type: 'string' }, 'longtext', null],
    ['lyrics_hint', { type: 'string' }, 'longtext', null],
    ['voice_id', { type: 'string' }, 'text', null],
    ['steps', { type: 'integer' }, 'integer', null],
    ['options', { type: 'object' }, 'json', null],
    ['resolution', { type: 'string', enum: ['720p', '1080p'] }, 'enum', null],
    ['flag', { type: 'boolean' }, 'boolean', null],
  ])('%s %j reads as %s (%s)', (name, property, kind, mediaKind) => {
    const [field] = only({ [name]: property });
    expect(field?.kind).toBe(kind);
    expect(field?.media_kind).toBe(mediaKind);
  });

  it('fills every member of a field', () => {
    const [field] = only(
      { num_inference_steps: { type: 'integer', title: 'Steps', description: ' Number  of\n steps. ', minimum: 1, maximum: 50, default: 28 } },
      { required: ['num_inference_steps'] },
    );
    expect(field).toEqual({
      name: 'num_inference_steps',
      label: 'Steps',
      kind: 'integer',
      media_kind: null,
      enum_values: [],
      default: 28,
      description: 'Number of steps.',
      required: true,
      minimum: 1,
      maximum: 50,
      advanced: true,
    });
  });

  it('uses a referenced enum with the property’s own default', () => {
    const doc = {
      components: {
        schemas: {
          Input: { type: 'object', properties: { size: { $ref: '#/components/schemas/Size', default: 'square' } } },
          Size: { type: 'string', enum: ['square', 'portrait'], default: 'portrait' },
        },
      },
    };
    const [field] = schemaFields(doc);
    expect(field).toMatchObject({ kind: 'enum', enum_values: ['square', 'portrait'], default: 'square' });
  });

  it('skips a null branch of anyOf', () => {
    const [field] = only({ count: { anyOf: [{ type: 'null' }, { type: 'integer', minimum: 1 }], default: null } });
    expect(field).toMatchObject({ kind: 'integer', minimum: 1, default: null });
  });

  it('orders by x-order, then document order', () => {
    const names = only({ b: { type: 'string', 'x-order': 2 }, c: { type: 'string' }, a: { type: 'string', 'x-order': 1 } }).map((field) => field.name);
    expect(names).toEqual(['a', 'b', 'c']);
  });

  it('replaces a title of 40 bytes or more by the label from the name', () => {
    const short = 'x'.repeat(39);
    const [kept, replaced, multibyte] = only({
      a_b: { type: 'string', title: short },
      num_images: { type: 'integer', title: 'y'.repeat(40) },
      c: { type: 'string', title: 'é'.repeat(20) },
    });
    expect(kept?.label).toBe(short);
    expect(replaced?.label).toBe('Num images');
    expect(multibyte?.label).toBe('C');
  });

  it('never reads sync_mode or webhook_url', () => {
    expect(only({ sync_mode: { type: 'boolean' }, webhook_url: { type: 'string' }, prompt: { type: 'string' } }).map((f) => f.name)).toEqual(['prompt']);
  });

  it('finds the input schema by path or by name, never a queue schema', () => {
    const byPath = {
      paths: {
        '/status': { get: {} },
        '/run': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/Body' } } } } } },
      },
      components: { schemas: { Body: { properties: { prompt: { type: 'string' } } } } },
    };
    expect(schemaFields(byPath).map((f) => f.name)).toEqual(['prompt']);
    expect(schemaFields({ components: { schemas: { QueueStatusInput: { properties: { id: { type: 'string' } } } } } })).toEqual([]);
    expect(schemaFields({ components: { schemas: { TextToImageInput: { properties: { prompt: { type: 'string' } } } } } }).map((f) => f.name)).toEqual([
      'prompt',
    ]);
  });

  it('stops a reference cycle without failing', () => {
    const doc = {
      components: {
        schemas: {
          Input: { properties: { loop: { $ref: '#/components/schemas/A' } } },
          A: { $ref: '#/components/schemas/B', type: 'object' },
          B: { $ref: '#/components/schemas/A' },
        },
      },
    };
    expect(schemaFields(doc).map((f) => f.kind)).toEqual(['json']);
    const self = { components: { schemas: { Input: { $ref: '#/components/schemas/Input', properties: {} } } } };
    expect(schemaFields(self)).toEqual([]);
  });

  it('resolves a document whose schemas fan out to each other', () => {
    const refs = (name: string) => Array.from({ length: 12 }, () => ({ $ref: `#/components/schemas/${name}` }));
    const doc = {
      components: {
        schemas: {
          Input: { properties: { wide: { allOf: refs('A') } } },
          A: { allOf: refs('B'), type: 'string', enum: ['x'] },
          B: { allOf: refs('A'), description: 'deep' },
        },
      },
    };
    expect(schemaFields(doc)[0]).toMatchObject({ name: 'wide', kind: 'enum', enum_values: ['x'], description: 'deep' });
  });

  it.each([null, 'text', 3, [], {}, { components: 'x' }, { components: { schemas: { Input: 'x' } } }, { paths: { a: null } }])(
    'gives no fields for the malformed document %j',
    (doc) => {
      expect(schemaFields(doc)).toEqual([]);
    },
  );

  it('treats a property named __proto__ as an ordinary member', () => {
    const doc = JSON.parse(
      '{"components":{"schemas":{"Input":{"properties":{"__proto__":{"type":"string","title":"Odd"},"prompt":{"type":"string","__proto__":{"polluted":true}}}}}}}',
    );
    const fields = schemaFields(doc);
    expect(fields.map((f) => f.name)).toEqual(['__proto__', 'prompt']);
    expect(fields[0]?.label).toBe('Odd');
    const merged = resolveSchema(JSON.parse('{"allOf":[{"__proto__":{"polluted":true}}]}'), null) as Record<string, unknown>;
    expect(Object.hasOwn(merged, '__proto__')).toBe(true);
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('schema helpers', () => {
  it('labels a name', () => {
    expect(labelFromName('num_images')).toBe('Num images');
    expect(labelFromName('guidance-scale')).toBe('Guidance scale');
    expect(labelFromName('')).toBe('');
  });

  it('answers null for a document without an input schema', () => {
    expect(inputSchema({ components: { schemas: { Input: 3 } } })).toBeNull();
  });

  it.each([
    [null, 'no schema in the answer'],
    [undefined, 'no schema in the answer'],
    [[1], 'a list'],
    ['x', 'a string'],
    [4, 'a number'],
    [{ models: [], next: null }, 'keys models,next; schemas none'],
    [{ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9, components: { schemas: { X: {}, Y: {} } } }, 'keys a,b,c,d,e,f,g,h; schemas X,Y'],
  ])('describes %j', (answer, text) => {
    expect(describeSchemaAnswer(answer)).toBe(text);
  });
});
