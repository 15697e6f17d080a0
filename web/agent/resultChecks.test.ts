import { describe, expect, it } from 'vitest';
import type { Node } from '../bridge/records';
import { emptyModelCard } from '../core/modelCards';
import { MemoryEnv } from './memoryEnv';
import { newPlanState } from './planState';
import type { AgentPlan, PlanStep } from './records';
import { checkText, listen, look, lookAtBatch, measureTrim } from './resultChecks';
import { turnOn } from './testTurn';
import { planStep } from './testing/planStep';
import { nodeRecord } from '../bridge/testing/nodeRecord';

function node(id: string, kind = 'image'): Node {
  return nodeRecord({
    id,
    project_id: 'p1',
    kind: 'generation',
    title: id,
    provider: 'fal',
    model_id: 'm',
    output_path: `projects/p1/artifacts/${id}`,
    output_hash: id,
    output_kind: kind,
    created_at: '2026-01-01T00:00:00.000000+00:00',
  });
}

const step = (n: number, over: Partial<PlanStep> = {}) => planStep(n, { prompt: 'a red fox', candidates: [emptyModelCard()], ...over });

function planWith(steps: PlanStep[], goal: string[] = []) {
  const plan: AgentPlan = { summary: '', steps, planner: 'included', notes: [], inputs: [], goal };
  return newPlanState('m', plan, null);
}

class MeasuringEnv extends MemoryEnv {
  transcript: string | null = null;
  lengths: Record<string, number> = {};
  images: string[] = [];
  looks: string[][] = [];
  description = '';
  async hear(): Promise<string | null> {
    return this.transcript;
  }
  async seconds(id: string): Promise<number | null> {
    return this.lengths[id] ?? null;
  }
  async previews(): Promise<string[]> {
    return this.images;
  }
  async describe(): Promise<string> {
    return this.description;
  }
  async examine(_node: Node, looks: string[]): Promise<string[]> {
    this.looks.push(looks);
    return looks.map((what) => `No ${what} found.`);
  }
}

describe('listen', () => {
  it.each([
    ['[calm] Welcome home', 'welcome home', 'which matches the script.'],
    ['one two three four five six seven', 'one two three four five six', 'which matches the script.'],
    ['one two three four five six seven', 'one two three four five', 'which is not the script ("one two three four five six seven"). Redo this step once'],
    ['Hello there', 'hello', 'which is not the script'],
  ])('%s heard as %s', async (prompt, transcript, expected) => {
    const env = new MeasuringEnv();
    env.transcript = transcript;
    const text = await listen(turnOn(env), step(1, { prompt, capability: 'text-to-speech' }), node('n1', 'audio'));
    expect(text).toContain(`It says: "${transcript}", ${expected}`);
  });

  it('says nothing without a transcript', async () => {
    expect(await listen(turnOn(new MeasuringEnv()), step(1), node('n1', 'audio'))).toBe('');
    expect(await listen(turnOn(new MemoryEnv()), step(1), node('n1', 'audio'))).toBe('');
  });
});

describe('measureTrim', () => {
  it.each([
    [42.1, 'Check: it is 42.1 s long, the same as the 42.3 s it was cut from, so nothing was cut.'],
    [30, ' It is 30.0 s long; the file it was cut from is 42.3 s long.'],
  ])('a trim to %s s of 42.3 s', async (made, expected) => {
    const env = new MeasuringEnv();
    env.lengths = { src: 42.3, out: made };
    expect(await measureTrim(turnOn(env), node('out', 'audio'), ['src'])).toContain(expected);
  });
  it('says nothing when a length is missing', async () => {
    const env = new MeasuringEnv();
    env.lengths = { out: 3 };
    expect(await measureTrim(turnOn(env), node('out', 'audio'), ['src'])).toBe('');
  });
});

describe('look', () => {
  it('names each preview by its version and attaches them', async () => {
    const env = new MeasuringEnv();
    env.images = ['data:image/jpeg;base64,AA', 'data:image/jpeg;base64,BB'];
    env.description = ' a red fox in snow ';
    const turn = turnOn(env, {}, planWith([step(1), step(2), step(3)]));
    const said = await look(turn, 2, [node('a'), node('b')], 1);
    expect(said).toBe('It is: a red fox in snow.');
    expect(turn.images).toEqual(env.images);
    expect(turn.shown).toEqual([{ index: 2, stepId: 's3' }]);
    expect(turn.imagesNote).toContain("Previews of step 3's result: image 1 is S3.2, image 2 is S3.3. They are attached to this message.");
    expect(turn.imagesNote).toContain('The step asked for: "a red fox".');
  });
  it('answers the description alone without previews', async () => {
    const env = new MeasuringEnv();
    env.description = 'a fox';
    const turn = turnOn(env, {}, planWith([step(1)]));
    expect(await look(turn, 0, [node('a')], 0)).toBe('It is: a fox.');
    expect(turn.images).toEqual([]);
  });
});

describe('lookAtBatch', () => {
  it.each([
    [2, 'Previews of the scene steps that just ran, one frame each: image 1 is step 2 (Step 2), image 2 is step 1 (Step 1).'],
    [1, 'Previews of the scene steps that just ran: the results of steps 2 and 1, in that order.'],
  ])('describes %s previews of two steps', async (count, note) => {
    const env = new MeasuringEnv();
    env.images = ['data:a', 'data:b'].slice(0, count);
    const turn = turnOn(env, {}, planWith([step(1), step(2, { prompt: 'a blue fox' })]));
    await lookAtBatch(turn, [
      { node: node('v', 'video'), index: 1 },
      { node: node('i'), index: 0 },
    ]);
    expect(turn.imagesNote.startsWith(note)).toBe(true);
    expect(turn.imagesNote).toContain('step 2 (Step 2) asked for "a blue fox"; step 1 (Step 1) asked for "a red fox".');
    expect(turn.shown).toEqual([
      { index: 1, stepId: 's2' },
      { index: 0, stepId: 's1' },
    ]);
  });
  it("names one step's result", async () => {
    const env = new MeasuringEnv();
    env.images = ['data:a'];
    const turn = turnOn(env, {}, planWith([step(1)]));
    await lookAtBatch(turn, [{ node: node('i'), index: 0 }]);
    expect(turn.imagesNote.startsWith("Previews of step 1's result (Step 1). They are attached")).toBe(true);
  });
});

describe('checkText', () => {
  it('examines sound and speech when a goal line is about words', async () => {
    const env = new MeasuringEnv();
    const turn = turnOn(env, {}, planWith([step(1), step(2)], ['A clip with no words in it', 'Under a minute']));
    turn.checkRounds = 1;
    const text = await checkText(turn, node('final', 'audio'), 2);
    expect(env.looks).toEqual([['sound', 'speech']]);
    expect(text.split('\n')).toEqual([
      "Nothing was sent yet. Before the user hears it is done, check the final result (S2) against the plan's goal.",
      'Goal:',
      '1. A clip with no words in it',
      '2. Under a minute',
      'Measured on S2: No sound found. No speech found.',
      expect.stringContaining('or revise_plan; the result is checked again after the fix (2 more checks in this job). If it cannot'),
    ]);
  });

  it('says when nothing could be measured, and attaches an image result', async () => {
    const turn = turnOn(new MemoryEnv(), {}, planWith([step(1)], ['A fox']));
    turn.checkRounds = 3;
    const text = await checkText(turn, node('final'), 1);
    expect(text).toContain('Measured on S1: nothing could be measured; judge from the run results above');
    expect(text).toContain('or revise_plan. If it cannot be fixed');
    const env = new MeasuringEnv();
    env.images = ['data:image/jpeg;base64,AA'];
    const shown = turnOn(env, {}, planWith([step(1)], ['A fox']));
    await checkText(shown, node('final'), 1);
    expect(shown.fileNote).toBe('Attached: the final result S1. Judge the goal lines about what it shows from them.');
  });
});
