// Lengths, film labels and the grouping of a film plan's steps into scenes.
import type { Node } from '../../core/records';
import type { AgentPlan, PlanScene, PlanStep } from '../agentRecords';
import type { StepState, StepStatus } from './steps';

export interface SceneGroupState {
  number: number;
  scene: PlanScene;
  steps: StepState[];
  status: StepStatus;
  picture: Node | null;
}

export type PlanRow = { kind: 'step'; state: StepState } | { kind: 'scene'; group: SceneGroupState };

export interface SceneRef {
  number: number;
  total: number;
  scene: PlanScene;
}

export function durationText(seconds: number): string {
  const t = Math.round(seconds);
  if (t < 60) return `${t} s`;
  if (t % 60 === 0) return `${t / 60} min`;
  return `${Math.floor(t / 60)} min ${t % 60} s`;
}

export function groupStatus(states: readonly StepState[]): StepStatus {
  if (states.some((state) => state.status === 'running')) return 'running';
  if (states.some((state) => state.status === 'failed')) return 'failed';
  if (states.some((state) => state.status === 'stale')) return 'stale';
  if (states.length > 0 && states.every((state) => state.status === 'done')) return 'done';
  return 'waiting';
}

export function groupPicture(states: readonly StepState[]): Node | null {
  for (const kind of ['video', 'image']) {
    const found = states.find((state) => state.current?.output_kind === kind);
    if (found) return found.current;
  }
  return null;
}

const scenesOf = (plan: AgentPlan) => plan.scenes ?? [];

function validScene(plan: AgentPlan, step: PlanStep | null | undefined): number | null {
  const number = step?.scene;
  if (typeof number !== 'number' || !Number.isInteger(number)) return null;
  return number >= 1 && number <= scenesOf(plan).length ? number : null;
}

export function planRows(plan: AgentPlan, states: readonly StepState[]): PlanRow[] {
  const rows: PlanRow[] = [];
  const groups = new Map<number, SceneGroupState>();
  for (const state of states) {
    const number = validScene(plan, state.step);
    if (number === null) {
      rows.push({ kind: 'step', state });
      continue;
    }
    let group = groups.get(number);
    if (!group) {
      group = { number, scene: scenesOf(plan)[number - 1]!, steps: [], status: 'waiting', picture: null };
      groups.set(number, group);
      rows.push({ kind: 'scene', group });
    }
    group.steps.push(state);
  }
  for (const group of groups.values()) {
    group.status = groupStatus(group.steps);
    group.picture = groupPicture(group.steps);
  }
  return rows;
}

export function sceneOf(plan: AgentPlan, step: PlanStep | null | undefined): SceneRef | null {
  const number = validScene(plan, step);
  if (number === null) return null;
  const scenes = scenesOf(plan);
  return { number, total: scenes.length, scene: scenes[number - 1]! };
}

export function filmLabel(plan: AgentPlan): string | null {
  const scenes = scenesOf(plan);
  if (scenes.length === 0) return null;
  const count = scenes.length === 1 ? '1 scene' : `${scenes.length} scenes`;
  const seconds = scenes.reduce((sum, scene) => sum + (scene.seconds > 0 ? scene.seconds : 0), 0);
  return `${count} · ${durationText(seconds)}`;
}

export function stepPositionLabel(plan: AgentPlan, states: readonly StepState[], index: number, short = false): string {
  const step = states[index]?.step;
  const ref = sceneOf(plan, step);
  if (ref) {
    return short ? `scene ${ref.number} of ${ref.total}` : `Scene ${ref.number} of ${ref.total} · ${ref.scene.title}`;
  }
  return short ? `step ${index + 1} of ${states.length}` : `Step ${index + 1} of ${states.length} · ${step?.title ?? ''}`;
}
