import { describe, expect, it } from 'vitest';
import type { ModelCard } from '../core/modelCards';
import {
  assignScenes,
  buildPlanSteps,
  hasCutTime,
  keepUsedScenes,
  maxPlanSteps,
  mergeRevision,
  parseReference,
  readScenes,
  scenesFromSteps,
  shapeProposal,
  stepProblems,
  wireAssembly,
} from './planBuild';
import type { AgentPlan, FileRef, PlanStep } from './records';

const file = (n: number, kind: string, node = `node-${n}`): FileRef => ({ reference: `A${n}`, node_id: node, kind, title: `file ${n}` });
const card = (model_id: string): ModelCard => ({ model_id }) as ModelCard;

function step(capability: string, patch: Partial<PlanStep> = {}): PlanStep {
  return {
    id: patch.id ?? capability,
    title: capability,
    capability,
    capability_label: capability,
    output_kind: 'video',
    search: '',
    prompt: '',
    inputs: [],
    candidates: [],
    ...patch,
  };
}

describe('references', () => {
  it.each([
    ['A1', { letter: 'A', n: 1 }],
    ['A01', { letter: 'A', n: 1 }],
    ['S+2', { letter: 'S', n: 2 }],
    ['A1.2', null],
    ['A', null],
    ['S2x', null],
  ])('%s reads as %j', (text, expected) => expect(parseReference(text)).toEqual(expected));
});

describe('buildPlanSteps', () => {
  it('keeps 8 steps of 12 without scenes and up to 48 with them', () => {
    const items = Array.from({ length: 12 }, (_, n) => ({ capability: 'text-to-image', prompt: `picture ${n}` }));
    expect(buildPlanSteps(items, [], maxPlanSteps(null), null)).toHaveLength(8);
    const scenes = [{ title: 'a', seconds: 5 }];
    expect(maxPlanSteps(scenes)).toBe(48);
    expect(buildPlanSteps(items, [], maxPlanSteps(scenes), scenes)).toHaveLength(12);
  });

  it.each([
    [
      'an image-to-video from audio falls back to text-to-video',
      [file(1, 'audio')],
      [{ capability: 'image-to-video', inputs: ['A1'] }],
      0,
      'text-to-video',
      [],
    ],
    [
      'a lipsync wires the previous step first, then the file',
      [file(1, 'video')],
      [{ capability: 'text-to-speech', prompt: 'hello' }, { capability: 'lipsync' }],
      1,
      'lipsync',
      ['S1', 'A1'],
    ],
    [
      'given references are trimmed, upper-cased and limited to earlier steps',
      [file(1, 'image')],
      [{ capability: 'text-to-image' }, { capability: 'image-edit', inputs: [' a1 ', ' S3 '] }],
      1,
      'image-edit',
      ['A1'],
    ],
    ['an image edit without any picture falls back to text-to-image', [], [{ capability: 'image-edit', prompt: 'make it blue' }], 0, 'text-to-image', []],
  ])('%s', (_, files, items, at, capability, inputs) => {
    const steps = buildPlanSteps(items, files, 8, null);
    expect(steps[at]!.capability).toBe(capability);
    expect(steps[at]!.inputs).toEqual(inputs);
  });

  it('takes the label as title, matches an unnamed capability and gives new ids', () => {
    const steps = buildPlanSteps([{ prompt: 'a cat on a sofa' }, 'not an object'], [], 8, null);
    expect(steps[0]).toMatchObject({ capability: 'text-to-image', title: 'Generate image', output_kind: 'image', candidates: [] });
    expect(steps[0]!.id).not.toBe(steps[1]!.id);
  });

  it("reads an 'other' step's output kind from the item", () => {
    const [other] = buildPlanSteps([{ capability: 'other', output: 'text' }], [], 8, null);
    expect(other!.output_kind).toBe('text');
  });
});

describe('scenes', () => {
  it('reads titles, lengths and notes leniently', () => {
    const scenes = readScenes([{ title: '', seconds: '7.6' }, { name: 'Dusk', duration: 40, line: ' hi ' }, { seconds: 'abc', notes: '  ' }, 'skip']);
    expect(scenes).toEqual([
      { title: 'Scene 1', seconds: 8 },
      { title: 'Dusk', seconds: 15, narration: 'hi' },
      { title: 'Scene 3', seconds: 5 },
    ]);
    expect(readScenes('none')).toBeNull();
  });

  it.each([
    ['scenes 1 and 3 only', [{ scene: 1 }, { scene: 3 }], null],
    ['one scene', [{ scene: 1 }, { scene: '1' }], null],
    [
      'scenes 1 and 2, titled from their clips',
      [
        { scene: 'scene 1', capability: 'text-to-image', title: 'Still' },
        { scene: 1, capability: 'image-to-video', title: 'Harbour', prompt: 'slow pan, 6 seconds' },
        { scene: '2', capability: 'text-to-speech', title: 'Voice' },
      ],
      [
        { title: 'Harbour', seconds: 6 },
        { title: 'Voice', seconds: 5 },
      ],
    ],
  ])('scenes from steps: %s', (_, items, expected) => expect(scenesFromSteps(items)).toEqual(expected));

  it('keeps only the scenes in use, renumbered', () => {
    const steps = [step('text-to-video', { scene: 2 }), step('text-to-video', { id: 'b', scene: 3 }), step('music', { scene: 9 })];
    const kept = keepUsedScenes(steps, [
      { title: 'one', seconds: 5 },
      { title: 'two', seconds: 5 },
      { title: 'three', seconds: 5 },
    ]);
    expect(kept!.map((scene) => scene.title)).toEqual(['two', 'three']);
    expect(steps.map((s) => s.scene)).toEqual([1, 2, undefined]);
    expect(keepUsedScenes([step('music')], [{ title: 'x', seconds: 5 }])).toBeNull();
  });

  it('gives clips, their edited stills and their voices the scenes in order', () => {
    const steps = [
      step('image-edit', { id: 'e1', output_kind: 'image' }),
      step('image-to-video', { id: 'c1', inputs: ['S1'] }),
      step('text-to-speech', { id: 'v1', output_kind: 'audio' }),
      step('image-to-video', { id: 'c2' }),
      step('text-to-speech', { id: 'v2', output_kind: 'audio' }),
    ];
    const scenes = [
      { title: 'a', seconds: 5 },
      { title: 'b', seconds: 5 },
    ];
    expect(assignScenes(steps, scenes)).toBe(true);
    expect(steps.map((s) => s.scene)).toEqual([1, 1, 1, 2, 2]);
    expect(assignScenes(steps, scenes)).toBe(false);
    expect(assignScenes([step('image-to-video')], scenes)).toBe(false);
  });

  it('wires an assembly to clips, the voiceover and the last music, in that order', () => {
    const steps = [
      step('text-to-video', { scene: 1 }),
      step('text-to-video', { scene: 2 }),
      step('text-to-speech', { output_kind: 'audio' }),
      step('music', { output_kind: 'audio' }),
      step('music', { output_kind: 'audio' }),
      step('assemble-film', { inputs: ['S1'] }),
    ];
    const scenes = [
      { title: 'a', seconds: 5 },
      { title: 'b', seconds: 5 },
    ];
    expect(wireAssembly(steps, scenes)).toBe(true);
    expect(steps[5]!.inputs).toEqual(['S1', 'S2', 'S3', 'S5']);
    expect(wireAssembly(steps, scenes)).toBe(false);
    expect(wireAssembly(steps, null)).toBe(false);
  });

  it('shapes a film proposal and keeps each still to one picture', () => {
    const { steps, scenes } = shapeProposal(
      [
        { capability: 'text-to-image', prompt: 'a harbour at dawn. Make 4 different options.' },
        { capability: 'image-to-video', inputs: ['S1'] },
        { capability: 'text-to-image', prompt: 'a harbour at dusk' },
        { capability: 'image-to-video', inputs: ['S3'] },
        { capability: 'assemble-film' },
      ],
      [{ title: 'Dawn' }, { title: 'Dusk' }],
      [],
    );
    expect(scenes!.map((scene) => scene.title)).toEqual(['Dawn', 'Dusk']);
    expect(steps[0]!.prompt).toBe('a harbour at dawn.');
    expect(steps[4]!.inputs).toEqual(['S2', 'S4']);
  });
});

describe('stepProblems', () => {
  it.each([
    [
      'audio from a video file',
      [file(1, 'video')],
      [step('speech-to-text', { title: 'Words' })],
      'Step 1 (Words) needs audio, and A1 is a video that carries its sound.',
    ],
    ['nothing to work from', [], [step('upscale-video', { title: 'Sharpen' })], 'Step 1 (Sharpen) needs video to work from, and there is none.'],
    [
      'a trim with no time',
      [file(1, 'audio')],
      [step('trim-audio', { title: 'Cut', prompt: 'cut at the beat drop', inputs: ['A1'] })],
      'Step 1 (Cut) cuts at a moment ("cut at the beat drop") but gives no time',
    ],
  ])('%s', (_, files, steps, start) => {
    const problems = stepProblems(steps, files);
    expect(problems).toHaveLength(1);
    expect(problems[0]!.startsWith(start)).toBe(true);
  });

  it('finds no problem in a wired plan', () => {
    expect(stepProblems([step('trim-audio', { prompt: 'keep 0:00 to 0:42', inputs: ['A1'] })], [file(1, 'audio')])).toEqual([]);
  });

  it.each([
    ['start=12', true],
    ['end = -3', true],
    ['keep 0:00 to 0:42', true],
    ['keep everything before the vocals', true],
    ['cut where the beat drops', false],
  ])('a trim "%s" names a cut: %s', (prompt, expected) => expect(hasCutTime('trim-audio', prompt)).toBe(expected));
});

describe('mergeRevision', () => {
  const plan = (): AgentPlan => ({
    summary: '',
    planner: 'agent',
    notes: [],
    inputs: [file(1, 'image', 'n1'), file(2, 'image', 'n2')],
    steps: [
      step('image-edit', { id: 'one', prompt: 'blue', output_kind: 'image', inputs: ['A1'], candidates: [card('m1')], selected: 'm1' }),
      step('image-edit', { id: 'two', prompt: 'red', output_kind: 'image', inputs: ['A2'], candidates: [card('m2')] }),
      step('image-to-video', { id: 'three', prompt: 'move', inputs: ['S2'] }),
    ],
  });

  it('swaps two kept steps without changing them and drops a reference to a later step', () => {
    const turnFiles = [file(1, 'image', 'n1'), file(2, 'image', 'n2')];
    const revision = mergeRevision(plan(), [{ id: 'two' }, { id: 'one' }, { id: 'three' }], turnFiles, 8);
    expect(revision.steps.map((s) => s.id)).toEqual(['two', 'one', 'three']);
    expect(revision.steps[0]!.candidates).toEqual([card('m2')]);
    expect(revision.steps[1]!.selected).toBe('m1');
    expect(revision.steps[2]!.inputs).toEqual(['S1']);
    expect(revision.changed).toEqual([]);
    expect(revision.fresh).toEqual([]);
    expect(revision.removed).toEqual([]);

    const later = mergeRevision(plan(), [{ id: 'three' }, { id: 'two' }], turnFiles, 8);
    // Its reference to a step now after it is gone, so it wires itself to the first picture.
    expect(later.steps[0]!.inputs).toEqual(['A1']);
    expect(later.changed).toEqual(['three']);
    expect(later.fresh).toEqual([]);
    expect(later.removed).toEqual(['one']);
  });

  it('marks a changed prompt, counts a second keep of one step as new, and maps turn files', () => {
    const turnFiles = [file(1, 'audio', 'n9'), file(2, 'image', 'n2')];
    const revision = mergeRevision(
      plan(),
      [{ keep: 1 }, { id: 'S2', prompt: 'green' }, { id: 'two', capability: 'text-to-speech', prompt: 'hi' }, { capability: 'audio-separate', inputs: ['A1'] }],
      turnFiles,
      8,
    );
    expect(revision.steps.map((s) => s.id).slice(0, 2)).toEqual(['one', 'two']);
    expect(revision.changed).toEqual(['two']);
    expect(revision.fresh).toEqual([2, 3]);
    expect(revision.removed).toEqual(['three']);
    expect(revision.inputs.map((f) => f.node_id)).toEqual(['n1', 'n2', 'n9']);
    expect(revision.steps[3]!.inputs).toEqual(['A3']);
  });

  it('marks a kept step changed when its inputs name another file', () => {
    const revision = mergeRevision(plan(), [{ id: 'one', inputs: ['A2'] }], [file(1, 'image', 'n1'), file(2, 'image', 'n2')], 8);
    expect(revision.changed).toEqual(['one']);
    expect(revision.steps[0]!.candidates).toEqual([card('m1')]);
  });
});
