// Turns the brain's loose step lists into well-formed plan steps: each step's capability, its wired
// inputs, fall-backs when an input cannot exist, a film's scenes, the sentences that say what cannot
// work, and a revision merged into an existing plan without losing the results of kept steps.
import { newRecordId } from '../bridge/shaping';
import { capabilityById } from '../catalogue/capabilities';
import { inputsFit, matchCapability, missingKinds, outputKindFor } from '../catalogue/intent';
import type { Capability } from '../core/modelCards';
import { parseToolSettings } from '../tools/toolSettings';
import type { AgentPlan, FileRef, PlanScene, PlanStep } from './records';
import { OPTIONS_PHRASE } from './texts';

export const FALLBACK_CAPABILITIES: Readonly<Record<string, string>> = {
  'image-to-video': 'text-to-video',
  'image-edit': 'text-to-image',
  'image-to-3d': 'text-to-3d',
  'video-edit': 'text-to-video',
  'video-to-audio': 'sound-effects',
  'voice-change': 'text-to-speech',
};

export const SCENE_CLIP_CAPABILITIES: readonly string[] = ['image-to-video', 'text-to-video', 'video-edit', 'talking-avatar', 'lipsync'];

const PLAN_STEPS = 8;
const FILM_STEPS = 48;
const SCENE_SECONDS = 5;

export interface PlanRevision {
  steps: PlanStep[];
  inputs: FileRef[];
  changed: string[];
  removed: string[];
  fresh: number[];
  scenes?: PlanScene[];
}

type BrainItem = Record<string, unknown>;

const asItem = (value: unknown): BrainItem => (value && typeof value === 'object' && !Array.isArray(value) ? (value as BrainItem) : {});
const textOf = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** A reference's letter and whole number: "A01" is A1; "A1.2", "A" and "S2x" have none. */
export function parseReference(reference: string): { letter: string; n: number } | null {
  const match = /^([A-Z])\+?(\d+)$/.exec(reference);
  return match ? { letter: match[1]!, n: Number(match[2]) } : null;
}

/** The kinds behind references: a file's kind for A, an earlier step's output kind for S; others add nothing. */
export function referenceKinds(references: readonly string[], files: readonly Pick<FileRef, 'kind'>[], stepKinds: readonly string[]): string[] {
  const kinds: string[] = [];
  for (const reference of references) {
    const parsed = parseReference(reference);
    if (!parsed || parsed.n < 1) continue;
    if (parsed.letter === 'A' && parsed.n <= files.length) kinds.push(files[parsed.n - 1]!.kind);
    else if (parsed.letter === 'S' && parsed.n <= stepKinds.length) kinds.push(stepKinds[parsed.n - 1]!);
  }
  return kinds;
}

export function maxPlanSteps(scenes: readonly PlanScene[] | null | undefined): number {
  return scenes && scenes.length > 0 ? FILM_STEPS : PLAN_STEPS;
}

/** The inputs a step can take by itself: the previous step first when it fits, then unused files, then earlier steps. */
export function wireStepInputs(capability: Capability, position: number, files: readonly Pick<FileRef, 'kind'>[], stepKinds: readonly string[]): string[] {
  const needed = [...capability.inputs] as string[];
  const wired: string[] = [];
  const usedFiles = new Set<number>();
  const usedSteps = new Set<number>();
  if (position > 0) {
    const at = needed.indexOf(stepKinds[position - 1]!);
    if (at >= 0) {
      needed.splice(at, 1);
      usedSteps.add(position - 1);
      wired.push(`S${position}`);
    }
  }
  for (const kind of needed) {
    const file = files.findIndex((candidate, index) => candidate.kind === kind && !usedFiles.has(index));
    if (file >= 0) {
      usedFiles.add(file);
      wired.push(`A${file + 1}`);
      continue;
    }
    for (let index = position - 1; index >= 0; index--) {
      if (stepKinds[index] === kind && !usedSteps.has(index)) {
        usedSteps.add(index);
        wired.push(`S${index + 1}`);
        break;
      }
    }
  }
  return wired;
}

function givenReferences(item: BrainItem, fileCount: number, position: number): string[] {
  if (!Array.isArray(item.inputs)) return [];
  const given: string[] = [];
  for (const value of item.inputs) {
    if (typeof value !== 'string') continue;
    const parsed = parseReference(value.trim().toUpperCase());
    if (!parsed || parsed.n < 1) continue;
    if (parsed.letter === 'A' && parsed.n <= fileCount) given.push(`A${parsed.n}`);
    else if (parsed.letter === 'S' && parsed.n <= position) given.push(`S${parsed.n}`);
  }
  return given;
}

function sceneNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isInteger(value) ? value : null;
  if (typeof value !== 'string') return null;
  const digits = value.trim().replace(/^scene\s*/i, '');
  return /^\d+$/.test(digits) ? Number(digits) : null;
}

export function stepScene(item: unknown, sceneCount: number): number | undefined {
  if (sceneCount <= 0) return undefined;
  const scene = sceneNumber(asItem(item).scene);
  return scene !== null && scene >= 1 && scene <= sceneCount ? scene : undefined;
}

export function buildPlanSteps(
  brainSteps: readonly unknown[],
  files: readonly FileRef[],
  maxSteps: number,
  scenes: readonly PlanScene[] | null | undefined,
): PlanStep[] {
  const steps: PlanStep[] = [];
  const fileKinds = files.map((file) => file.kind);
  const stepKinds: string[] = [];
  for (const raw of brainSteps.slice(0, Math.max(0, maxSteps))) {
    const item = asItem(raw);
    const position = steps.length;
    const title = textOf(item.title);
    const prompt = textOf(item.prompt);
    const request = `${title} ${prompt}`;
    let capability = capabilityById(textOf(item.capability)) ?? matchCapability(request, [...fileKinds, ...stepKinds]);
    const given = givenReferences(item, files.length, position);
    let inputs: string[];
    if (given.length > 0 && inputsFit(capability, referenceKinds(given, files, stepKinds))) inputs = given;
    else {
      const wired = wireStepInputs(capability, position, files, stepKinds);
      inputs = wired.length > 0 ? wired : given;
    }
    const fallback = FALLBACK_CAPABILITIES[capability.id];
    if (fallback && !inputsFit(capability, referenceKinds(inputs, files, stepKinds))) {
      capability = capabilityById(fallback)!;
      inputs = [];
    }
    const outputKind = capability.id === 'other' ? textOf(item.output) || 'file' : outputKindFor(capability, referenceKinds(inputs, files, stepKinds), request);
    const step: PlanStep = {
      id: newRecordId(),
      title: title || capability.label,
      capability: capability.id,
      capability_label: capability.label,
      output_kind: outputKind,
      search: textOf(item.search),
      prompt,
      inputs,
      candidates: [],
    };
    const scene = stepScene(item, scenes?.length ?? 0);
    if (scene !== undefined) step.scene = scene;
    steps.push(step);
    stepKinds.push(outputKind);
  }
  return steps;
}

// Scenes of a film.

export function sceneSeconds(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value.trim()) : NaN;
  return Number.isFinite(number) ? Math.min(15, Math.max(3, Math.round(number))) : SCENE_SECONDS;
}

const firstPresent = (item: BrainItem, names: readonly string[]): unknown =>
  names.map((name) => item[name]).find((value) => value !== undefined && value !== null);
const firstText = (item: BrainItem, names: readonly string[]): unknown => names.map((name) => item[name]).find((value) => typeof value === 'string');

export function readScenes(brainScenes: unknown): PlanScene[] | null {
  if (!Array.isArray(brainScenes)) return null;
  const scenes: PlanScene[] = [];
  for (const raw of brainScenes) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) continue;
    const item = raw as BrainItem;
    const title = textOf(typeof item.title === 'string' ? item.title : item.name);
    const scene: PlanScene = {
      title: title || `Scene ${scenes.length + 1}`,
      seconds: sceneSeconds(firstPresent(item, ['seconds', 'length', 'duration'])),
    };
    const narration = textOf(firstText(item, ['narration', 'line', 'voiceover']));
    if (narration) scene.narration = narration;
    const notes = textOf(item.notes);
    if (notes) scene.notes = notes;
    scenes.push(scene);
  }
  return scenes;
}

const SECONDS_IN_PROMPT = /(\d+(?:\.\d+)?)\s*(?:seconds|second|secs|sec|s)\b/i;

export function scenesFromSteps(brainSteps: readonly unknown[]): PlanScene[] | null {
  const items = brainSteps.map(asItem);
  const numbers = [...new Set(items.map((item) => sceneNumber(item.scene)).filter((n): n is number => n !== null && n >= 1))].sort((a, b) => a - b);
  if (numbers.length < 2 || numbers.some((n, index) => n !== index + 1)) return null;
  return numbers.map((k) => {
    const ofScene = items.filter((item) => sceneNumber(item.scene) === k);
    const clip = ofScene.find((item) => SCENE_CLIP_CAPABILITIES.includes(textOf(item.capability))) ?? ofScene[ofScene.length - 1]!;
    const seconds = SECONDS_IN_PROMPT.exec(textOf(clip.prompt))?.[1];
    return { title: textOf(clip.title) || `Scene ${k}`, seconds: sceneSeconds(seconds ?? SCENE_SECONDS) };
  });
}

/** Gives the film's clips their scenes in order when the brain listed scenes but no step names one. */
export function assignScenes(steps: PlanStep[], scenes: readonly PlanScene[] | null | undefined): boolean {
  if (!scenes || scenes.length === 0 || steps.some((step) => step.scene !== undefined)) return false;
  const clips = steps.map((step, index) => ({ step, index })).filter(({ step }) => step.capability === 'image-to-video');
  if (clips.length !== scenes.length) return false;
  const voiced = steps.filter((step) => step.capability === 'text-to-speech').length === clips.length;
  clips.forEach(({ step, index }, k) => {
    step.scene = k + 1;
    for (const reference of step.inputs) {
      const parsed = parseReference(reference);
      const source = parsed?.letter === 'S' ? steps[parsed.n - 1] : undefined;
      if (source && source.capability === 'image-edit' && source.scene === undefined) source.scene = k + 1;
    }
    const next = steps[index + 1];
    if (voiced && next && next.capability === 'text-to-speech' && next.scene === undefined) next.scene = k + 1;
  });
  return true;
}

/** Drops scenes no step uses and renumbers the rest; none when no scene is used. */
export function keepUsedScenes(steps: PlanStep[], scenes: readonly PlanScene[] | null | undefined): PlanScene[] | null {
  const all = scenes ?? [];
  const used = new Set(steps.map((step) => step.scene).filter((scene): scene is number => scene !== undefined && scene >= 1 && scene <= all.length));
  const kept: PlanScene[] = [];
  const renumber = new Map<number, number>();
  all.forEach((scene, index) => {
    if (!used.has(index + 1)) return;
    kept.push(scene);
    renumber.set(index + 1, kept.length);
  });
  for (const step of steps) {
    const scene = step.scene === undefined ? undefined : renumber.get(step.scene);
    if (scene === undefined) delete step.scene;
    else step.scene = scene;
  }
  return kept.length > 0 ? kept : null;
}

/** Wires each film assembly to the scenes' clips, their voices, the other voices and the last music. */
export function wireAssembly(steps: PlanStep[], scenes: readonly PlanScene[] | null | undefined): boolean {
  if (!scenes || scenes.length === 0) return false;
  let changed = false;
  steps.forEach((step, at) => {
    if (step.capability !== 'assemble-film') return;
    const earlier = steps.slice(0, at).map((candidate, index) => ({ candidate, ref: `S${index + 1}` }));
    const clips: string[] = [];
    for (let scene = 1; scene <= scenes.length; scene++) {
      const ofScene = earlier.filter(
        ({ candidate }) => candidate.scene === scene && candidate.output_kind === 'video' && SCENE_CLIP_CAPABILITIES.includes(candidate.capability),
      );
      const clip = ofScene[ofScene.length - 1];
      if (clip) clips.push(clip.ref);
    }
    if (clips.length === 0) return;
    const voices = earlier.filter(({ candidate }) => candidate.capability === 'text-to-speech');
    const voiceRefs: string[] = [];
    for (let scene = 1; scene <= scenes.length; scene++) voiceRefs.push(...voices.filter(({ candidate }) => candidate.scene === scene).map(({ ref }) => ref));
    voiceRefs.push(...voices.filter(({ candidate }) => candidate.scene === undefined).map(({ ref }) => ref));
    const music = earlier.filter(({ candidate }) => candidate.capability === 'music');
    const inputs = [...clips, ...voiceRefs, ...(music.length > 0 ? [music[music.length - 1]!.ref] : [])];
    if (inputs.join('|') !== step.inputs.join('|')) {
      step.inputs = inputs;
      changed = true;
    }
  });
  return changed;
}

/** A proposal's steps and scenes, shaped from the brain's lists; every picture of a film is one picture. */
export function shapeProposal(
  brainSteps: readonly unknown[],
  brainScenes: unknown,
  files: readonly FileRef[],
): { steps: PlanStep[]; scenes: PlanScene[] | null; listed: boolean } {
  let scenes = readScenes(brainScenes) ?? scenesFromSteps(brainSteps);
  const listed = (scenes?.length ?? 0) > 0;
  const steps = buildPlanSteps(brainSteps, files, maxPlanSteps(scenes), scenes);
  assignScenes(steps, scenes);
  scenes = keepUsedScenes(steps, scenes);
  wireAssembly(steps, scenes);
  if (scenes) {
    for (const step of steps) {
      if (step.capability === 'text-to-image' || step.capability === 'image-edit') step.prompt = step.prompt.replace(OPTIONS_PHRASE, '').trim();
    }
  }
  return { steps, scenes, listed };
}

// What cannot work.

const CUT_SETTING = /\b(?:start|end)\b\s*=\s*[-+]?\d/i;

export function hasCutTime(capability: string, prompt: string): boolean {
  if (CUT_SETTING.test(prompt)) return true;
  const settings = parseToolSettings(capability, prompt);
  return settings.start !== undefined || settings.end !== undefined || settings.words !== undefined;
}

export function stepProblems(steps: readonly PlanStep[], files: readonly FileRef[]): string[] {
  const problems: string[] = [];
  steps.forEach((step, index) => {
    const n = index + 1;
    const stepKinds = steps.slice(0, index).map((earlier) => earlier.output_kind);
    const capability = capabilityById(step.capability);
    if (capability) {
      const missing = missingKinds(capability, referenceKinds(step.inputs, files, stepKinds));
      if (missing.length > 0) {
        const videoFile = files.findIndex((file) => file.kind === 'video');
        const videoStep = stepKinds.indexOf('video');
        const video = videoFile >= 0 ? `A${videoFile + 1}` : videoStep >= 0 ? `S${videoStep + 1}` : null;
        if (missing.includes('audio') && video) {
          problems.push(
            `Step ${n} (${step.title}) needs audio, and ${video} is a video that carries its sound. Add a step before it with capability "convert" and the prompt "convert to mp3", taking ${video}, and pass that step to step ${n} with an S reference. Do not ask the user for another file.`,
          );
        } else problems.push(`Step ${n} (${step.title}) needs ${missing.join(' and ')} to work from, and there is none.`);
      }
    }
    if ((step.capability === 'trim-audio' || step.capability === 'trim-video') && !hasCutTime(step.capability, step.prompt)) {
      problems.push(
        `Step ${n} (${step.title}) cuts at a moment ("${step.prompt.trim().slice(0, 80)}") but gives no time, and you cannot hear or watch the file. If the moment is where singing or speech starts or ends, the trim finds it by itself: write the prompt as "keep everything before the vocals", "keep from where the vocals start" or "keep everything after the last words". Any other moment (a beat drop, a smile): ask the user when it happens with ask_user (kind text), for example "Roughly when does the beat drop? For example 0:42", then put the times in the step prompt ("keep 0:00 to 0:42"). Never guess a time.`,
      );
    }
  });
  return problems;
}

// Revision.

/** The step an item of a revision keeps: by id, by number, or by "S" and a number. */
function keptStep(item: BrainItem, old: readonly PlanStep[]): number {
  const named = item.id !== undefined && item.id !== null ? item.id : item.keep;
  if (typeof named === 'number') return Number.isInteger(named) && named >= 1 && named <= old.length ? named - 1 : -1;
  if (typeof named !== 'string') return -1;
  const text = named.trim();
  const byId = old.findIndex((step) => step.id === text);
  if (byId >= 0) return byId;
  const digits = text.replace(/^[Ss]/, '');
  if (!/^\d+$/.test(digits)) return -1;
  const n = Number(digits);
  return n >= 1 && n <= old.length ? n - 1 : -1;
}

export function inputSignature(step: Pick<PlanStep, 'inputs'>, steps: readonly Pick<PlanStep, 'id'>[], files: readonly FileRef[]): string {
  return step.inputs
    .map((reference) => {
      const parsed = parseReference(reference);
      if (parsed?.letter === 'S' && parsed.n >= 1 && parsed.n <= steps.length) return `step:${steps[parsed.n - 1]!.id}`;
      if (parsed?.letter === 'A' && parsed.n >= 1 && parsed.n <= files.length) return `file:${files[parsed.n - 1]!.node_id}`;
      return reference;
    })
    .join('|');
}

export function mergeRevision(plan: AgentPlan, brainSteps: readonly unknown[], turnFiles: readonly FileRef[], maxSteps: number): PlanRevision {
  const files: FileRef[] = plan.inputs.map((file, index) => ({ ...file, reference: `A${index + 1}` }));
  const mapFile = (reference: string): string => {
    const parsed = parseReference(reference);
    const turnFile = parsed?.letter === 'A' && parsed.n >= 1 ? turnFiles[parsed.n - 1] : undefined;
    if (!turnFile) return reference;
    let at = files.findIndex((file) => file.node_id === turnFile.node_id);
    if (at < 0) {
      files.push({ ...turnFile, reference: `A${files.length + 1}` });
      at = files.length - 1;
    }
    return `A${at + 1}`;
  };
  const old = plan.steps;
  const items = brainSteps.slice(0, Math.max(0, maxSteps)).map(asItem);
  const taken = new Set<number>();
  const keeps = items.map((item) => {
    const at = keptStep(item, old);
    if (at < 0 || taken.has(at)) return -1;
    taken.add(at);
    return at;
  });
  const newPosition = new Map<number, number>(keeps.flatMap((at, position) => (at >= 0 ? [[at, position] as [number, number]] : [])));
  const completed = items.map((item, position) => {
    const done: BrainItem = { ...item };
    const at = keeps[position]!;
    const before = at >= 0 ? old[at]! : null;
    if (before) {
      for (const name of ['title', 'capability', 'prompt', 'search'] as const) if (typeof item[name] !== 'string') done[name] = before[name];
      if (typeof item.output !== 'string') done.output = before.output_kind;
      if (item.scene === undefined && before.scene !== undefined) done.scene = before.scene;
    }
    if (Array.isArray(item.inputs)) {
      done.inputs = item.inputs.filter((value): value is string => typeof value === 'string').map((value) => mapFile(value.trim().toUpperCase()));
    } else if (before) {
      done.inputs = before.inputs.flatMap((reference) => {
        const parsed = parseReference(reference);
        if (parsed?.letter !== 'S') return [reference];
        const moved = newPosition.get(parsed.n - 1);
        return moved !== undefined && moved < position ? [`S${moved + 1}`] : [];
      });
    }
    return done;
  });
  const steps = buildPlanSteps(completed, files, maxSteps, plan.scenes ?? null);
  const scenes = keepUsedScenes(steps, plan.scenes?.map((scene) => ({ ...scene })) ?? null);
  const fresh: number[] = [];
  steps.forEach((step, position) => {
    const at = keeps[position]!;
    const before = at >= 0 ? old[at]! : null;
    if (!before) {
      fresh.push(position);
      return;
    }
    step.id = before.id;
    if (step.capability === before.capability) {
      step.candidates = before.candidates;
      if (before.selected !== undefined) step.selected = before.selected;
    } else fresh.push(position);
  });
  const changed: string[] = [];
  steps.forEach((step, position) => {
    const at = keeps[position]!;
    const before = at >= 0 ? old[at]! : null;
    if (!before) return;
    if (
      step.capability !== before.capability ||
      step.prompt.trim() !== before.prompt.trim() ||
      inputSignature(step, steps, files) !== inputSignature(before, old, plan.inputs)
    ) {
      changed.push(step.id);
    }
  });
  const removed = old.filter((_, index) => !taken.has(index)).map((step) => step.id);
  const revision: PlanRevision = { steps, inputs: files, changed, removed, fresh };
  if (scenes) revision.scenes = scenes;
  return revision;
}
