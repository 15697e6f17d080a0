// One plan step run by an on-device tool: the node is inserted "running", the step's files are
// read, the tool runs in the page and its result is stored as the node's file.
import { referenceName } from '../bridge/artifactRefs';
import type { Node, StoredArtifact } from '../bridge/records';
import { capabilityById, cleanValues, outputKindFor } from '../catalogue';
import type { PreparedInputs } from '../core/modelCards';
import { fileExtension, type TimedWord, type ToolInput, type ToolOptions, type ToolResult, type ToolSettings } from '../tools/conventions';
import { localToolId } from '../catalogue/localTools';
import { holdRun, runStored } from '../core/runsHere';
import type { StepNodeParams, StepRunRequest } from './records';
import { prepareToolRun, type PrepareParts } from './stepPrepare';
import { needsText, runFailureText, runningNode, type Emit } from './stepRun';

export type ToolRunner = (id: string, inputs: ToolInput[], settings: ToolSettings, options?: ToolOptions) => Promise<ToolResult>;

/** What an on-device run uses of the page; tests hand in their own. */
export interface ToolRunParts extends Pick<PrepareParts, 'ownKeys' | 'getNode' | 'complete'> {
  insertNode(node: Node): Promise<void>;
  updateNode(node: Node): Promise<void>;
  setHead(projectId: string, nodeId: string): Promise<void>;
  readFile(path: string): Promise<Blob>;
  /** The tools' module, loaded on the first on-device run. */
  loadTools(): Promise<ToolRunner>;
  /** Transcription with word times, for the tools that cut at spoken words; none when nothing is heard. */
  wordTimings?(blob: Blob, name: string, signal?: AbortSignal): Promise<TimedWord[] | null>;
  storeBlob(blob: Blob, ext: string, type: string | null, projectId: string): Promise<StoredArtifact>;
  now(): number;
}

/**
 * On-device runs going in this page. They stay out of the resume's `runsInFlight` (they carry no
 * resume record) but keep the page busy: a reload would cut the run off and leave its node running.
 */
let toolRuns = 0;

export function toolRunsInFlight(): number {
  return toolRuns;
}

type OnDeviceParams = StepNodeParams & { settings: ToolSettings; media: Record<string, string[]> };

/** Runs a step on an on-device tool; failures before the node exists are thrown. */
export async function runToolStep(parts: ToolRunParts, request: StepRunRequest, emit: Emit, signal?: AbortSignal): Promise<Node[]> {
  const { card } = request;
  const tool = localToolId(card.model_id) ?? request.capability;
  const prepared: PreparedInputs = request.prepared
    ? structuredClone(request.prepared as PreparedInputs)
    : await prepareToolRun(parts, card, request.prompt, request.input_node_ids);
  cleanValues(prepared);
  if (prepared.missing.length > 0) throw new Error(needsText(card, prepared.missing));

  const settings: ToolSettings = {};
  for (const field of prepared.fields) {
    if (field.kind === 'media' || field.kind === 'media_list') continue;
    const value = prepared.values[field.name] ?? field.default;
    if (value !== null && value !== undefined) settings[field.name] = value;
  }
  const media: Record<string, string[]> = {};
  for (const slot of prepared.media) if (slot.node_ids.length > 0) media[slot.name] = slot.node_ids.slice();
  const placed: { node: Node; slot: string }[] = [];
  for (const slot of prepared.media) {
    for (const id of slot.node_ids) {
      const node = await parts.getNode(id);
      if (node?.output_path) placed.push({ node, slot: slot.name });
    }
  }
  const capability = capabilityById(request.capability);
  const format = typeof settings.format === 'string' ? settings.format : '';
  const kinds = placed.map(({ node }) => node.output_kind ?? 'file');
  const params: OnDeviceParams = {
    prompt: request.prompt,
    step_id: request.step_id,
    capability: request.capability,
    settings,
    media,
    agent_set: prepared.agent_set.slice(),
  };
  let node = runningNode(request, {
    parent_id: placed[0]?.node.id ?? request.input_node_ids[0] ?? null,
    params,
    output_kind: capability ? outputKindFor(capability, kinds, format) : 'file',
  });
  // Held from before the node is shown until its last update is: a view never sees it running
  // without this page's run behind it.
  const release = holdRun(node.id);
  try {
    await parts.insertNode(node);
  } catch (failure) {
    release();
    throw failure;
  }
  runStored(node.id);
  emit('node-updated', { ...node });

  let last = '';
  const status = (text: string) => {
    if (text === last) return;
    last = text;
    emit('run-status', { node_id: node.id, status: text });
  };
  const start = parts.now();
  toolRuns += 1;
  try {
    status('reading inputs');
    const inputs: ToolInput[] = [];
    for (const { node: input, slot } of placed) {
      const path = input.output_path as string;
      inputs.push({ blob: await parts.readFile(path), name: referenceName(path), kind: input.output_kind ?? 'file', slot });
    }
    const runTool = await parts.loadTools();
    signal?.throwIfAborted();
    const result = await runTool(tool, inputs, settings, {
      signal,
      wordTimings: parts.wordTimings && (async (blob, name) => (await parts.wordTimings!(blob, name, signal)) ?? []),
      onProgress: (fraction, label) => status(label ?? `working · ${Math.round(Math.min(Math.max(fraction, 0), 1) * 100)}%`),
    });
    status('saving');
    const stored = await parts.storeBlob(result.blob, fileExtension(result.name) || 'bin', result.blob.type || null, request.project_id);
    node = {
      ...node,
      status: 'done',
      output_path: stored.path,
      output_hash: stored.hash,
      output_kind: stored.kind,
      duration_ms: Math.round(parts.now() - start),
      cost_usd: 0,
    };
  } catch (failure) {
    node = { ...node, status: 'failed', error: runFailureText(failure, signal), duration_ms: Math.round(parts.now() - start) };
  }
  try {
    await parts.updateNode(node);
    if (node.status === 'done') await parts.setHead(request.project_id, node.id);
  } catch (failure) {
    release();
    throw failure;
  } finally {
    toolRuns -= 1;
  }
  try {
    emit('node-updated', { ...node });
  } finally {
    release();
  }
  return [node];
}
