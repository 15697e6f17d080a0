import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyInputField, emptyModelCard, type InputField, type ModelCard } from '../core/modelCards';
import { MemoryEnv } from './memoryEnv';
import { findCard, inspectModel, NO_MODELS_TEXT, remember, searchModels, UNKNOWN_MODEL_TEXT } from './modelTools';
import { turnOn } from './testTurn';

const card = (n: number, over: Partial<ModelCard> = {}): ModelCard => ({
  ...emptyModelCard(),
  provider: 'fal',
  model_id: `fal-ai/model-${n}`,
  display_name: `Model ${n}`,
  description: 'x'.repeat(200),
  price_label: '$0.04 / image',
  ...over,
});
const prompt = emptyInputField('prompt', 'Prompt', 'text');

class ScriptedEnv extends MemoryEnv {
  results: ModelCard[] = [];
  modes: string[] = [];
  fieldsWait = new Map<string, number>();
  inspectFailure: Error | null = null;
  override async search(_capability: string, _query: string, prefer: string) {
    this.modes.push(prefer);
    return this.results;
  }
  override async inspect(model: ModelCard): Promise<InputField[]> {
    if (this.inspectFailure) throw this.inspectFailure;
    const wait = this.fieldsWait.get(model.model_id);
    if (wait !== undefined) await new Promise((resolve) => setTimeout(resolve, wait));
    return [{ ...prompt, required: true }];
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function run<T>(work: Promise<T>, ms = 30_000): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return work;
}

describe('search_models', () => {
  test('an unknown capability leaves its note and no events; blanks around a known id are fine', async () => {
    const env = new ScriptedEnv();
    const turn = turnOn(env);
    await searchModels(turn, 'looking', 'make-magic', '', '');
    expect(turn.pad[0]).toContain('Result: There is no capability "make-magic". Use one of the listed ids.');
    expect(env.events).toEqual([]);
    await run(searchModels(turn, '', '  text-to-image ', '', ''));
    expect(env.events.map((event) => event.kind)).toEqual(['tool', 'tool_result']);
    expect(turn.pad[1]).toContain(NO_MODELS_TEXT);
    expect(env.events[1]).toMatchObject({ ok: false, summary: 'no models found', label: 'Searching the catalogues · Generate image' });
  });

  test('lists six models, inputs under the first four only, none for a reading slower than 8 s', async () => {
    const env = new ScriptedEnv();
    env.results = [1, 2, 3, 4, 5, 6].map((n) => card(n, { recommended: n === 1 }));
    env.fieldsWait.set('fal-ai/model-2', 9000);
    const turn = turnOn(env, { providers: ['fal'] });
    await run(searchModels(turn, 'Looking.', 'text-to-image', 'poster', ''));
    const text = turn.pad[0]!;
    expect(env.events[0]).toMatchObject({ kind: 'tool', label: 'Searching fal · Generate image' });
    expect(text).toContain('searched text-to-image "poster"');
    expect(text).toContain('6 models for text-to-image:\n1. fal-ai/model-1 — Model 1 · fal · $0.04 / image · best pick — ');
    expect(text.match(/ {3}inputs: prompt\*/g)).toHaveLength(3);
    expect(text).not.toMatch(/model-2 .*\n {3}inputs/);
    expect(text).not.toMatch(/model-5 .*\n {3}inputs/);
    expect(turn.trace[0]).toMatchObject({ summary: '6 models · best: Model 1', ok: true, providers: ['fal'] });
    expect(turn.seen).toHaveLength(6);
  });

  test.each([
    ['the cheapest one', '', 'go', 'cheap'],
    ['', 'cheap', 'go', 'cheap'],
    ['', 'Cheap', 'go', ''],
    ['', '', 'something low cost please', 'cheap'],
    ['', '', 'go', ''],
  ])('query %j, prefer %j, message %j searches in mode %j', async (query, prefer, message, mode) => {
    const env = new ScriptedEnv();
    await run(searchModels(turnOn(env, { start: { kind: 'user', text: message } }), '', 'text-to-image', query, prefer));
    expect(env.modes).toEqual([mode]);
  });

  test('a catalogue slower than 25 s reads as no models', async () => {
    const env = new ScriptedEnv();
    env.search = () => new Promise(() => undefined);
    const turn = turnOn(env);
    await run(searchModels(turn, '', 'text-to-image', '', ''));
    expect(turn.trace[0]).toMatchObject({ ok: false, summary: 'no models found' });
  });
});

describe('the shelf and inspect_model', () => {
  test('a card seen twice stays once, as first seen, and is found whatever the case of its letters', () => {
    const turn = turnOn();
    remember(turn, [card(1, { display_name: 'First' })]);
    remember(turn, [card(1, { display_name: 'Second' }), card(2)]);
    expect(turn.seen.map((seen) => seen.display_name)).toEqual(['First', 'Model 2']);
    expect(findCard(turn, ' FAL-AI/Model-1 ')?.display_name).toBe('First');
  });

  test.each([
    ['fields read', null, "Reading Model 1's inputs", '1 inputs', true, 'fal-ai/model-1 inputs (* = required):'],
    [
      'a failure',
      new Error("Connect your fal key to read this model's inputs."),
      '',
      "couldn't read inputs",
      false,
      "Could not read the inputs: Connect your fal key to read this model's inputs.",
    ],
  ])('%s', async (_, failure, label, summary, ok, text) => {
    const env = new ScriptedEnv();
    env.inspectFailure = failure;
    const turn = turnOn(env);
    remember(turn, [card(1)]);
    await run(inspectModel(turn, '', 'FAL-AI/model-1'));
    expect(turn.trace[0]).toMatchObject({ summary, ok, models: ['fal-ai/model-1'] });
    if (label) expect(turn.trace[0]!.label).toBe(label);
    expect(turn.pad[0]).toContain(text);
  });

  test('an unseen id is refused without events; a slow reading times out', async () => {
    const env = new ScriptedEnv();
    const turn = turnOn(env);
    await inspectModel(turn, '', 'fal-ai/nothing');
    expect(turn.pad[0]).toContain(UNKNOWN_MODEL_TEXT);
    expect(env.events).toEqual([]);
    env.inspect = () => new Promise(() => undefined);
    remember(turn, [card(1)]);
    await run(inspectModel(turn, '', 'fal-ai/model-1'));
    expect(turn.trace[0]).toMatchObject({ summary: 'timed out', ok: false });
    expect(turn.pad[1]).toContain('Reading the inputs timed out.');
  });
});
