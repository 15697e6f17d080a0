import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyInputField, emptyModelCard, type InputField, type ModelCard } from '../core/modelCards';
import { autoStartable, dearer, estimate, estimateAll, shelve } from './candidates';
import { MemoryEnv } from './memoryEnv';
import { remember } from './modelTools';
import type { FileRef, PlanStep } from './records';
import { turnOn } from './testTurn';

const card = (model_id: string, over: Partial<ModelCard> = {}): ModelCard => ({
  ...emptyModelCard(),
  provider: 'fal',
  model_id,
  display_name: model_id,
  unit_price: 0.04,
  unit: 'image',
  ...over,
});
const perSecond = (model_id: string) => card(model_id, { unit_price: 0.1, unit: 'second' });

function step(over: Partial<PlanStep> = {}): PlanStep {
  return {
    id: 's1',
    title: 'Step',
    capability: 'text-to-image',
    capability_label: 'Image',
    output_kind: 'image',
    search: '',
    prompt: 'a cat',
    inputs: [],
    candidates: [],
    ...over,
  };
}

class MeasuringEnv extends MemoryEnv {
  lengths = new Map<string, number>();
  fields: InputField[] = [];
  override async inspect(): Promise<InputField[]> {
    return this.fields;
  }
  async seconds(nodeId: string): Promise<number | null> {
    return this.lengths.get(nodeId) ?? null;
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('shelve', () => {
  test.each([
    ['a model on the shelf comes first, recommended and chosen', 'shelf/model', 'shelf/model'],
    ['an id known nowhere leaves the first search result chosen', 'nowhere/model', 'search/one'],
    ['a search result named by id moves to the front', 'search/two', 'search/two'],
  ])('%s', (_, modelId, chosen) => {
    const turn = turnOn();
    remember(turn, [card('shelf/model')]);
    const target = step();
    shelve(turn, target, [card('search/one', { recommended: true }), card('search/two')], { model_id: modelId });
    expect(target.selected).toBe(chosen);
    expect(target.candidates[0]!.model_id).toBe(chosen);
    expect(target.candidates.filter((c) => c.recommended).map((c) => c.model_id)).toEqual([chosen]);
  });

  test('a kept step keeps its candidates and choice unless the brain names a model', () => {
    const turn = turnOn();
    const kept = step({ candidates: [card('a'), card('b')], selected: 'b' });
    shelve(turn, kept, null, {});
    expect(kept.selected).toBe('b');
    shelve(turn, kept, null, { model_id: 'a' });
    expect(kept.selected).toBe('a');
    expect(kept.candidates.map((c) => c.model_id)).toEqual(['a', 'b']);
    shelve(turn, kept, [], {});
    expect(kept.selected).toBeUndefined();
  });

  test("a card on a brain's step is left out; a template's own card is taken", () => {
    const turn = turnOn();
    const free = { model_id: 'own/model', card: card('own/model', { unit_price: 0 }) };
    const brainStep = step();
    shelve(turn, brainStep, [card('search/one')], free);
    expect(brainStep.candidates.map((c) => c.model_id)).toEqual(['search/one']);
    expect(brainStep.selected).toBe('search/one');
    const templateStep = step();
    shelve(turn, templateStep, [card('search/one')], free, true);
    expect(templateStep.candidates.map((c) => c.model_id)).toEqual(['own/model', 'search/one']);
    expect(templateStep.selected).toBe('own/model');
  });
});

describe('estimate', () => {
  test('a lipsync is priced for its longest input, whatever its duration field says', async () => {
    const env = new MeasuringEnv();
    env.lengths.set('video', 12.4).set('voice', 3);
    env.fields = [{ ...emptyInputField('duration', 'Duration', 'number'), default: 5 }];
    const model = perSecond('sync/lipsync');
    await estimate(turnOn(env), step({ capability: 'lipsync' }), [model], ['video', 'voice']);
    expect(model).toMatchObject({ est_usd: 1.24, est_seconds: 12.4 });
  });

  test('a voice priced per character is priced from the prompt, with no length', async () => {
    const model = card('tts', { unit_price: 0.1, unit: '1000 characters' });
    await estimate(turnOn(), step({ capability: 'text-to-speech', prompt: 'x'.repeat(500) }), [model], []);
    expect(model.est_usd).toBe(0.05);
    expect(model.est_seconds).toBeUndefined();
  });

  test('every chosen card is estimated with its file inputs only; a stuck reading gives up after 6 s', async () => {
    const env = new MeasuringEnv();
    env.seconds = (id: string) => (id === 'slow' ? new Promise(() => undefined) : Promise.resolve(8));
    const files: FileRef[] = [
      { reference: 'A1', node_id: 'clip', kind: 'video', title: 'clip' },
      { reference: 'A2', node_id: 'slow', kind: 'video', title: 'slow' },
    ];
    const first = step({ capability: 'upscale-video', inputs: ['A1', 'S9'], candidates: [perSecond('up')] });
    const second = step({ id: 's2', capability: 'upscale-video', inputs: ['A2'], candidates: [perSecond('up2')] });
    const work = estimateAll(turnOn(env, { refs: files }), [first, second], files);
    await vi.advanceTimersByTimeAsync(7000);
    await work;
    expect(first.candidates[0]).toMatchObject({ est_usd: 0.8, est_seconds: 8 });
    expect(second.candidates[0]!.est_usd).toBeUndefined();
  });
});

describe('autoStartable and dearer', () => {
  const local = card('local/trim', { provider: 'local', unit_price: null, unit: null });
  test.each([
    ['no steps', [], true, false],
    ['within the budget', [step({ candidates: [card('a', { unit_price: 0.4 })] })], true, true],
    ['at the budget', [step({ candidates: [card('a', { unit_price: 0.5 })] })], true, true],
    ['over the budget', [step({ candidates: [card('a', { unit_price: 0.6 })] })], true, false],
    [
      'over the budget together',
      [step({ candidates: [card('a', { unit_price: 0.3 })] }), step({ id: 's2', candidates: [card('b', { unit_price: 0.3 })] })],
      true,
      false,
    ],
    ['an unpriced step', [step({ candidates: [card('a', { unit_price: null })] })], true, false],
    ['a device step with device tools', [step({ candidates: [local] })], true, true],
    ['a device step without them', [step({ candidates: [local] })], false, false],
    [
      'a priced step beside a device step without device tools',
      [step({ candidates: [card('a', { unit_price: 0.1 })] }), step({ id: 's2', candidates: [local] })],
      false,
      false,
    ],
  ])('%s', (_, steps, localTools, expected) => {
    expect(autoStartable(turnOn(new MemoryEnv(), { localTools, settings: { auto_run: true, budget_usd: 0.5 } }), { steps })).toBe(expected);
  });

  test.each([
    ['make it cheaper', 'Not changed: the user asked for a cheaper model, but dear costs about $0.40 for step 1, more than thrifty at $0.10.'],
    ['make it blue', null],
  ])('a dearer swap after "%s"', (text, refusal) => {
    const turn = turnOn(new MemoryEnv(), { start: { kind: 'user', text } });
    const before = [step({ candidates: [card('thrifty', { unit_price: 0.1 })] })];
    const after = [step({ candidates: [card('dear', { unit_price: 0.4 })] })];
    const answer = dearer(turn, before, after);
    if (refusal === null) expect(answer).toBeNull();
    else expect(answer!.startsWith(refusal)).toBe(true);
  });
});
