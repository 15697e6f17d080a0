// The step run pipeline wired to the page: the store, the artifact folder, the provider layer and
// the fall-back brain; registered as the agent's step runner.
import { importReference, storeArtifactData } from '../bridge/artifactRefs';
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { recordStore } from '../bridge/recordStore';
import { readModelFields } from '../catalogue/modelFields';
import { getProviderKey } from '../providers/directory';
import { requireRunKey, runOnProvider, uploadRunInput } from '../providers/dispatch';
import { forwardEvent, type StepRunner } from './agentEnv';
import { fallbackComplete } from './brain';
import type { RunRequest } from './env';
import type { StepRunRequest } from './records';
import { resumeAllProjects, resumeForStep, resumesInFlight, type ResumeFinished, type ResumeParts } from './resume';
import { runStepRequest, runsInFlight, type Emit } from './stepRun';
import { toolRunsInFlight } from './toolRun';
import { pollCreditsRun } from '../providers/credits';
import { transcribeWords } from '../tools/transcribe';

export const pageStepRunParts: ResumeParts = {
  runKey: requireRunKey,
  ownKeys: async () => {
    const [fal, replicate] = await Promise.all([getProviderKey('fal').catch(() => null), getProviderKey('replicate').catch(() => null)]);
    return { fal, replicate };
  },
  getNode: (id) => recordStore.getNode(id),
  readFields: (card, key) => readModelFields(card, key),
  complete: async (system, prompt, keys, signal) => (await fallbackComplete(keys.fal, keys.replicate, system, prompt, signal)).text,
  insertNode: async (node) => {
    await recordStore.insertNode(node);
  },
  updateNode: async (node) => {
    await recordStore.updateNode(node);
  },
  setHead: async (projectId, nodeId) => {
    await recordStore.setHead(projectId, nodeId);
  },
  uploadInput: uploadRunInput,
  runOnProvider,
  importOutput: (url, contentType, projectId, signal) => importReference(url, contentType, signal, projectId),
  pollRun: (runId, onStatus) => pollCreditsRun(runId, onStatus),
  listStepNodes: (projectId, stepIds) => recordStore.listStepNodes(projectId, stepIds),
  listRunningNodes: () => recordStore.listRunningNodes(),
  resumeStep: (request, emit) => resumeForStep(pageStepRunParts, request, emit),
  storeText: (text, projectId) => storeArtifactData(new Blob([text], { type: 'text/plain' }), 'txt', 'text/plain', projectId),
  measure: async (artifact) => {
    const [media, { storedMedia }] = await Promise.all([import('../tools/media'), import('../tools/storedMedia')]);
    const source = storedMedia(artifact.path, () => getPlatformAdapter().files.get(artifact.path));
    if (artifact.kind === 'audio') return { seconds: await media.soundLength(source), pixels: null };
    const video = await media.openVideo(source);
    video.close();
    return { seconds: video.duration, pixels: video.width * video.height };
  },
  readFile: (path) => getPlatformAdapter().files.get(path),
  loadTools: async () => (await import('../tools/runTool')).runTool,
  wordTimings: transcribeWords,
  storeBlob: storeArtifactData,
  now: () => performance.now(),
};

/** A plan step of a turn as the pipeline's request; the agent always lets the pipeline prepare it. */
export function stepRunRequest(request: RunRequest): StepRunRequest {
  return {
    project_id: request.projectId,
    step_id: request.step.id,
    step_title: request.step.title,
    capability: request.step.capability,
    card: request.card,
    prompt: request.step.prompt,
    input_node_ids: request.inputNodeIds.slice(),
    prepared: null,
  };
}

/** The pipeline as the agent's step runner. */
export const runTurnStep: StepRunner = (request, forward) => runStepRequest(pageStepRunParts, stepRunRequest(request), forward as Emit, request.signal);

export function runStep(request: StepRunRequest, emit: Emit) {
  return runStepRequest(pageStepRunParts, request, emit);
}

/** Resumes every project's interrupted credits runs; `onFinished` closes each finished one in its plan. */
export function resumeStepRuns(onFinished?: ResumeFinished): Promise<void> {
  return resumeAllProjects(pageStepRunParts, forwardEvent as Emit, onFinished);
}

/** Provider runs, on-device runs and resumes still going in this page. */
export function stepRunsInFlight(): number {
  return runsInFlight.size + toolRunsInFlight() + resumesInFlight.size;
}
