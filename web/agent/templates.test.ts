import { describe, expect, test } from 'vitest';
import { emptyModelCard } from '../core/modelCards';
import type { AgentPlan, FileRef } from './records';
import { BUILT_IN_TEMPLATES, fillPlaceholders, readOwnTemplates, templateFromPlan, templatePlan, type Template } from './templates';

const byId = (id: string) => BUILT_IN_TEMPLATES.find((t) => t.id === id) as Template;
const file = (kind: string, n = 1): FileRef => ({ reference: `A${n}`, node_id: `n${n}`, kind, title: `f${n}` });

describe('templatePlan', () => {
  test('product-ad with only the photo and product', () => {
    const filled = templatePlan(byId('product-ad'), { product: 'NOVA perfume' }, [file('image')]);
    expect(filled.summary).toBe('NOVA perfume: lifestyle shots and a hero video ad');
    expect(filled.userText).toBe('Template: Product shot to ad · NOVA perfume: lifestyle shots and a hero video ad');
    expect(filled.steps[5]!.prompt).toBe('Add captions. text="NOVA perfume. Made for every day." style=boxed size=large');
    expect(filled.steps[0]!.prompt).toContain('A 9:16 photo');
    expect(filled.steps[4]!.title).toBe('Fit for TikTok');
    expect(filled.steps[6]!.inputs).toEqual([]);
  });

  test('straight quotes in a value become right double quotation marks', () => {
    const filled = templatePlan(byId('product-ad'), { product: 'The "Best" one' }, [file('image')]);
    expect(filled.steps[5]!.prompt).toBe('Add captions. text="The \u201DBest\u201D one. Made for every day." style=boxed size=large');
    expect(fillPlaceholders('x="{{ a }}" {{missing}}!', { a: 'say "hi"' })).toBe('x="say \u201Dhi\u201D" !');
  });

  test.each([
    ['product-ad', { product: 'x' }, [file('video')], 'Product photo must be an image.'],
    ['product-ad', { product: 'x' }, [], 'Pick product photo for this template.'],
    ['product-ad', { product: '  ' }, [file('image')], 'Fill in "Product".'],
    ['tip-of-the-day', { question: 'q', weak: 'w', better: '' }, [], 'Fill in "The better way".'],
    ['result-first', { caption: 'c' }, [file('audio')], 'The video must be a video.'],
  ] as const)('%s with %j refuses', (id, values, files, text) => {
    expect(() => templatePlan(byId(id), values, [...files])).toThrow(text);
  });

  test.each([
    ['youtube', '16:9', 'YouTube'],
    ['linkedin', '4:5', 'LinkedIn'],
    ['myspace', '9:16', 'myspace'],
  ])('platform %s gives aspect %s and the name %s', (platform, aspect, name) => {
    const filled = templatePlan(byId('result-first'), { caption: 'Hello', platform }, [file('video')]);
    expect(filled.summary).toBe(`Ready to post on ${name}`);
    expect(filled.steps[2]!.prompt).toContain(`aspect=${aspect}`);
  });
});

describe('own templates', () => {
  const plan: AgentPlan = {
    summary: 'Mix',
    planner: 'agent',
    notes: [],
    inputs: [file('image', 1), file('image', 2), { ...file('video', 3), title: 'clip' }],
    steps: [
      {
        id: 's1',
        title: 'One',
        capability: 'image-edit',
        capability_label: '',
        output_kind: 'image',
        search: '',
        prompt: 'Use A3 and A1, not A30',
        inputs: ['A3', 'A1'],
        candidates: [
          { ...emptyModelCard(), model_id: 'fal-ai/a' },
          { ...emptyModelCard(), model_id: 'fal-ai/b' },
        ],
        selected: 'fal-ai/b',
      },
    ],
  };

  test('file references become fields in number order and are renumbered', () => {
    const template = templateFromPlan(plan, '  ', 'id1', 't');
    expect(template.fields.map((f) => [f.name, f.kind, f.label])).toEqual([
      ['file_1', 'image', 'In place of \u201Cf1\u201D'],
      ['file_2', 'video', 'In place of \u201Cclip\u201D'],
    ]);
    expect(template.steps[0]).toMatchObject({ inputs: ['A2', 'A1'], prompt: 'Use A2 and A1, not A30', model_id: 'fal-ai/b' });
    expect(template.steps[0]!.card?.recommended).toBe(true);
    expect(template.title).toBe('Mix');
    expect(template.description).toBe('Saved from \u201CMix\u201D: 1 step, the same models and settings.');
  });

  test.each([
    [null, 0],
    ['not json', 0],
    ['{"a":1}', 0],
    ['[{"id":"a","steps":[]},{"id":"b","steps":[],"fields":[],"source":"built-in"}]', 1],
  ])('reading %j gives %i', (stored, count) => {
    const own = readOwnTemplates(stored);
    expect(own).toHaveLength(count);
    for (const t of own) expect(t.source).toBe('mine');
  });
});
