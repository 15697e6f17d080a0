import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Node } from '../bridge/records';
import { inspectFile } from './fileInspection';
import { MemoryEnv, node } from './memoryEnv';
import type { PreviewOptions } from './env';
import { newPlanState } from './planState';
import type { FileRef } from './records';
import { turnOn } from './testTurn';

class LookingEnv extends MemoryEnv {
  examined: string[][] = [];
  frames: PreviewOptions[] = [];
  examineFailure: Error | null = null;
  async describe(item: Node): Promise<string> {
    return `a ${item.output_kind} called ${item.title}`;
  }
  async examine(_item: Node, looks: string[]): Promise<string[]> {
    this.examined.push(looks);
    if (this.examineFailure) throw this.examineFailure;
    return ['Loud from 0:03 to 0:09.', 'Speech from 0:01 to 0:12.'];
  }
  async previews(_nodes: Node[], options: PreviewOptions): Promise<string[]> {
    this.frames.push(options);
    return Array.from({ length: options.max ?? 1 }, (_, i) => `data:image/jpeg;base64,${i}`);
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(kind: string) {
  const env = new LookingEnv();
  const file = node({ output_kind: kind, title: 'clip' });
  env.nodes.push(file);
  const refs: FileRef[] = [{ reference: 'A1', node_id: file.id, kind, title: 'clip' }];
  return { env, turn: turnOn(env, { refs }), file };
}

describe('inspect_file', () => {
  test.each([
    ['an image with no looks: description and one picture', 'image', [], 'A1 is a image called clip. A picture of it is attached to the next message.', 1],
    ['an audio file: description, sound and speech', 'audio', [], 'A1 is a audio called clip. Loud from 0:03 to 0:09. Speech from 0:01 to 0:12.', 0],
    ['a 3D model: only its description', '3d', [], 'A1 is a 3d called clip.', 0],
    ['an audio file asked only for a picture: its description', 'audio', ['picture'], 'A1 is a audio called clip.', 0],
    ['a video asked for a picture: six frames', 'video', ['Picture'], 'A1 is a video called clip. 6 frames of it are attached to the next message.', 6],
  ])('%s', async (_, kind, wants, findings, pictures) => {
    const { env, turn } = setup(kind);
    await inspectFile(turn, '', 'a1', wants);
    expect(turn.pad[0]).toBe(`1. inspected A1\n   Result: ${findings} Plan with these times and facts, not guesses.`);
    expect(turn.images).toHaveLength(pictures);
    expect(env.events.map((e) => e.kind)).toEqual(['tool', 'tool_result']);
    if (kind === 'video') {
      expect(env.frames).toEqual([{ max: 6 }]);
      expect(turn.fileNote).toBe('Attached: 6 frames of A1, from its start to its end, evenly spaced. Look at them and plan from what they show.');
    }
    if (kind === 'audio' && wants.length === 0) expect(env.examined).toEqual([['speech', 'sound']]);
  });

  test('a failed or slow examination is a finding, and the turn goes on', async () => {
    const { env, turn } = setup('audio');
    env.examineFailure = new Error('The file could not be decoded.');
    await inspectFile(turn, '', 'A1', ['speech']);
    expect(turn.pad[0]).toContain('Its sound could not be examined: The file could not be decoded.');
    env.examine = () => new Promise(() => undefined);
    const work = inspectFile(turn, '', 'A1', ['sound']);
    await vi.advanceTimersByTimeAsync(91_000);
    await work;
    expect(turn.pad[1]).toContain('Its sound could not be examined in time.');
    expect(turn.trace.map((entry) => entry.summary)).toEqual(['2 findings', '2 findings']);
  });

  test('without the media services only what can be told is told', async () => {
    const env = new MemoryEnv();
    const file = node({ output_kind: 'audio' });
    env.nodes.push(file);
    const turn = turnOn(env, { refs: [{ reference: 'A1', node_id: file.id, kind: 'audio', title: 'x' }] });
    await inspectFile(turn, '', 'A1', []);
    expect(turn.pad[0]).toContain('Result: Its sound cannot be examined here.');
  });

  test('step results are named by S references; an unknown one is not counted', async () => {
    const first = node({ output_kind: 'image' });
    const second = node({ output_kind: 'image' });
    const env = new LookingEnv();
    const state = newPlanState('m', { summary: '', steps: [], planner: 'agent', notes: [], inputs: [] }, null);
    state.plan.steps.push({
      id: 's1',
      title: 'One',
      capability: 'text-to-image',
      capability_label: '',
      output_kind: 'image',
      search: '',
      prompt: '',
      inputs: [],
      candidates: [],
    });
    state.versions = { s1: [first, second] };
    const turn = turnOn(env, {}, state);
    await inspectFile(turn, '', 's1.1', ['nothing-known']);
    expect(turn.pad[0]).toContain(`inspected S1.1\n   Result: S1.1 is a image called ${first.title}.`);
    await inspectFile(turn, '', 'S9', []);
    expect(turn.pad[1]).toContain("There is no file S9. Name one from Files (A1, A2) or a step's result (S1).");
    await inspectFile(turn, '', '', []);
    expect(turn.pad[2]).toContain('inspected a file\n   Result: There is no file named.');
    expect(turn.looks).toBe(1);
  });

  test('the fifth inspection in a turn is refused, whatever it names', async () => {
    const { env, turn } = setup('image');
    for (let i = 0; i < 4; i++) await inspectFile(turn, '', 'A1', []);
    const events = env.events.length;
    await inspectFile(turn, '', 'A2', []);
    expect(turn.pad[4]).toContain('You have inspected files 4 times this turn. Plan with what you found.');
    expect(env.events).toHaveLength(events);
    expect(turn.looks).toBe(4);
  });
});
