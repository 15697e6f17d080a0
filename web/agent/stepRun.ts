// One plan step run end to end: its node is inserted "running", the inputs are uploaded, the
// provider runs, every output is stored as an artifact and the node finishes with the head moved.
import { failureText } from '../bridge/failureText';
import type { Node, StoredArtifact } from '../bridge/records';
import { newRecordId, newRecordTime } from '../bridge/shaping';
import {
  DEFAULT_PIXELS,
  buildModelInput,
  capabilityById,
  cleanValues,
  characterPrice,
  durationField,
  perItemPrice,
  isTimedPrice,
  resolveDuration,
  timedPrice,
} from '../catalogue';
import type { ModelCard, PreparedInputs } from '../core/modelCards';
import { CREDITS_PSEUDO_KEY } from '../catalogue/modelFields';
import type { runOnProvider, uploadRunInput } from '../providers/dispatch';
import { buildMediaInput } from '../providers/extraction';
import type { RunInput, RunOutput, RunResult } from '../providers/types';
import type { ResumeRecord, StepNodeParams, StepRunRequest } from './records';
import { prepareModelRun, readsDeliveryTags, withoutDelivery, type PrepareParts } from './stepPrepare';
import { runToolStep, type ToolRunParts } from './toolRun';
import { holdRun, runStored } from '../core/runsHere';
import { LOCAL_PROVIDER } from '../catalogue/localTools';

export type Emit = (name: 'node-updated' | 'run-status', detail: unknown) => void;

/** What the pipeline uses of the store, the artifacts and the providers; tests hand in their own. */
export interface StepRunParts extends PrepareParts, ToolRunParts {
  uploadInput: typeof uploadRunInput;
  runOnProvider: typeof runOnProvider;
  /** Downloads or decodes one output address and stores it in the project's artifacts. */
  importOutput(url: string, contentType: string | null, projectId: string, signal?: AbortSignal): Promise<StoredArtifact>;
  storeText(text: string, projectId: string): Promise<StoredArtifact>;
  /** The length of a stored sound or video, and a video's frame size; null when it cannot be read. */
  measure?(artifact: StoredArtifact): Promise<Measured | null>;
  /** The interrupted run of the same step, resumed instead of paying for a second run. */
  resumeStep?(request: StepRunRequest, emit: Emit): Promise<Node[] | null>;
}

/** Nodes whose provider run is in progress in this page. */
export const runsInFlight = new Set<string>();

export interface RunContext {
  node: Node;
  project_id: string;
  step_title: string;
  step_id: string;
  prompt: string;
  capability: string;
  card: ModelCard;
  want: string;
  planned: number | null;
  agent_set: string[];
}

/** A stored output's measured length in seconds, and for a video its width times height. */
export type Measured = { seconds: number; pixels: number | null };

export type RunOutcome = { ok: true; result: RunResult; input: RunInput } | { ok: false; error: string };

const MAX_OUTPUTS = 8;
const RAW_QUOTE_CHARS = 300;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

function wantedKind(capability: string): string {
  return capabilityById(capability)?.output ?? 'file';
}

export function needsText(card: ModelCard, missing: readonly string[]): string {
  return `${card.display_name || card.model_id} needs ${missing.join(', ')} before it can run. Open Adjust to set it.`;
}

/** A run's failure as the person sees it: a stop reads as a stop, whatever the provider threw on the way out. */
export function runFailureText(error: unknown, signal?: AbortSignal): string {
  if (error instanceof Error && error.name === 'AbortError') return 'The run was stopped.';
  if (signal?.aborted) {
    const reason: unknown = signal.reason;
    return reason instanceof Error && reason.name !== 'AbortError' ? reason.message : 'The run was stopped.';
  }
  return failureText(error);
}

/** Provider results are outside input: only data, https and the page's temporary files are fetched. */
export function importableAddress(url: string): boolean {
  if (url.startsWith('data:') || url.startsWith('temp:')) return true;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'https:') return true;
  // The local fakes and services on this machine answer over plain http.
  return parsed.protocol === 'http:' && LOOPBACK_HOSTS.has(parsed.hostname);
}

/** The outputs worth keeping: those of the wanted kind, a GLB first for 3D, at most eight. */
export function pickOutputs(outputs: readonly RunOutput[], want: string): RunOutput[] {
  let kept = outputs.slice();
  if (want !== 'file' && kept.some((output) => output.kind === want)) kept = kept.filter((output) => output.kind === want);
  if (want === '3d') {
    const glb = (o: RunOutput) => o.url.includes('.glb') || o.content_type === 'model/gltf-binary' || o.field.toLowerCase().includes('glb');
    kept = [...kept.filter(glb), ...kept.filter((o) => !glb(o))].slice(0, 1);
  }
  return kept.slice(0, MAX_OUTPUTS);
}

/**
 * The cost of one stored output, or null when the price does not tell. An output priced by time
 * costs what its measured length (and frame size) cost, else what the planned length costs.
 */
export function outputCost(card: ModelCard, measured: Measured | null, planned: number | null, prompt: string): number | null {
  const item = perItemPrice(card, 1);
  if (item !== null) return item;
  const script = withoutDelivery(prompt);
  const perCharacter = characterPrice(card, script);
  if (perCharacter !== null) return script === '' ? null : Math.round(perCharacter * 10_000) / 10_000;
  if (isTimedPrice(card)) {
    const seconds = measured?.seconds ?? planned;
    if (seconds === null) return null;
    const cost = timedPrice(card, seconds, measured?.pixels ?? DEFAULT_PIXELS);
    return cost === null ? null : Math.round(cost * 10_000) / 10_000;
  }
  return null;
}

/** Measures a stored output when its price goes by time; a failed measurement counts as none. */
async function measureOutput(parts: StepRunParts, card: ModelCard, artifact: StoredArtifact): Promise<Measured | null> {
  if (!parts.measure || !isTimedPrice(card) || (artifact.kind !== 'audio' && artifact.kind !== 'video')) return null;
  try {
    const measured = await parts.measure(artifact);
    return measured && Number.isFinite(measured.seconds) && measured.seconds > 0 ? measured : null;
  } catch {
    return null;
  }
}

/** The length a timed run was asked for: its length field's value, the request's, or the default. */
function plannedSeconds(card: ModelCard, prepared: PreparedInputs, capability: string, prompt: string): number | null {
  if (!isTimedPrice(card)) return null;
  const field = durationField(prepared.fields);
  return resolveDuration(prepared.fields, capability, prompt, field ? prepared.values[field.name] : undefined).seconds;
}

function parseParams(node: Node): StepNodeParams {
  try {
    return JSON.parse(node.params_json) as StepNodeParams;
  } catch {
    return { prompt: '', step_id: '', capability: '' };
  }
}

/** Finishes a run: stores its outputs, writes its nodes and moves the head to the first done one. */
export async function finishRun(parts: StepRunParts, context: RunContext, outcome: RunOutcome, emit: Emit, signal?: AbortSignal): Promise<Node[]> {
  const first: Node = { ...context.node };
  let nodes: Node[];
  if (!outcome.ok) {
    first.status = 'failed';
    first.error = outcome.error;
    nodes = [first];
  } else {
    emit('run-status', { node_id: first.id, status: 'saving' });
    const { result, input } = outcome;
    const stored: { url: string | null; artifact: StoredArtifact }[] = [];
    const failures: string[] = [];
    for (const output of pickOutputs(result.outputs, context.want)) {
      try {
        if (!importableAddress(output.url)) throw new Error(`The output address ${output.url.slice(0, 80)} is not a web address Talvo downloads.`);
        stored.push({ url: output.url, artifact: await parts.importOutput(output.url, output.content_type, context.project_id, signal) });
      } catch (error) {
        failures.push(runFailureText(error, signal));
      }
    }
    if (stored.length === 0 && result.text) {
      stored.push({ url: null, artifact: await parts.storeText(result.text, context.project_id) });
    }
    const params: StepNodeParams = {
      prompt: context.prompt,
      step_id: context.step_id,
      capability: context.capability,
      input,
      agent_set: context.agent_set,
      outputs: stored.map((entry) => entry.url ?? ''),
    };
    first.params_json = JSON.stringify(params);
    if (signal?.aborted) {
      first.status = 'failed';
      first.error = runFailureText(null, signal);
      nodes = [first];
    } else if (stored.length === 0) {
      first.status = 'failed';
      first.error =
        failures.length > 0
          ? `The output could not be downloaded: ${failures.join('; ')}`
          : `The model finished but returned no file or text. Response: ${(JSON.stringify(result.raw ?? null) ?? 'null').slice(0, RAW_QUOTE_CHARS)}`;
      nodes = [first];
    } else {
      const costs: (number | null)[] = [];
      for (const entry of stored) {
        const measured = await measureOutput(parts, context.card, entry.artifact);
        costs.push(outputCost(context.card, measured, context.planned, context.prompt));
      }
      nodes = stored.map((entry, index) => ({
        ...first,
        id: index === 0 ? first.id : newRecordId(),
        title: index === 0 ? first.title : `${context.step_title} · ${index + 1}`,
        status: 'done',
        error: null,
        output_url: entry.url,
        output_path: entry.artifact.path,
        output_hash: entry.artifact.hash,
        output_kind: entry.artifact.kind,
        duration_ms: result.duration_ms,
        model_version: result.model_version,
        cost_usd: costs[index] ?? null,
      }));
    }
  }
  const [written, ...extras] = nodes;
  await parts.updateNode(written ?? first);
  for (const extra of extras) await parts.insertNode(extra);
  const head = nodes.find((node) => node.status === 'done');
  if (head) await parts.setHead(context.project_id, head.id);
  for (const node of nodes) emit('node-updated', { ...node });
  return nodes;
}

/** The node of a run that is starting: "running", with the step's title, card and inputs. */
export function runningNode(request: StepRunRequest, fields: { parent_id: string | null; params: StepNodeParams; output_kind: string }): Node {
  return {
    id: newRecordId(),
    project_id: request.project_id,
    parent_id: fields.parent_id,
    kind: 'generation',
    title: request.step_title,
    provider: request.card.provider,
    model_id: request.card.model_id,
    model_version: null,
    params_json: JSON.stringify(fields.params),
    input_node_ids: request.input_node_ids.slice(),
    output_path: null,
    output_url: null,
    output_hash: null,
    output_kind: fields.output_kind,
    cost_usd: null,
    duration_ms: null,
    status: 'running',
    error: null,
    created_at: newRecordTime(),
  };
}

/** Runs one step request on its provider; failures before the node exists are thrown. */
export async function runStepRequest(parts: StepRunParts, request: StepRunRequest, emit: Emit, signal?: AbortSignal): Promise<Node[]> {
  const { card } = request;
  if (card.provider === LOCAL_PROVIDER) return runToolStep(parts, request, emit, signal);
  if (request.step_id && parts.resumeStep) {
    const resumed = await parts.resumeStep(request, emit).catch(() => null);
    if (resumed?.some((node) => node.status === 'done')) return resumed;
  }
  const key = await parts.runKey(card.provider);
  const prepared: PreparedInputs = request.prepared
    ? structuredClone(request.prepared as PreparedInputs)
    : await prepareModelRun(parts, card, request.prompt, request.capability, request.input_node_ids);
  cleanValues(prepared);
  const hasFields = prepared.fields.length > 0;
  if (hasFields && prepared.missing.length > 0) throw new Error(needsText(card, prepared.missing));

  const want = wantedKind(request.capability);
  const params: StepNodeParams = { prompt: request.prompt, step_id: request.step_id, capability: request.capability };
  const node = runningNode(request, { parent_id: request.input_node_ids[0] ?? null, params, output_kind: want });
  const planned = plannedSeconds(card, prepared, request.capability, request.prompt);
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
  runsInFlight.add(node.id);
  const status = (text: string) => emit('run-status', { node_id: node.id, status: text });
  const context: RunContext = {
    node,
    project_id: request.project_id,
    step_title: request.step_title,
    step_id: request.step_id,
    prompt: request.prompt,
    capability: request.capability,
    card,
    want,
    planned,
    agent_set: prepared.agent_set.slice(),
  };
  // In flight until its nodes are written: a resume that started while the outputs were being
  // stored would otherwise finish the same credits run a second time.
  try {
    const files = new Map<string, { path: string; kind: string }>();
    for (const id of request.input_node_ids) {
      const input = await parts.getNode(id);
      if (input?.output_path) files.set(id, { path: input.output_path, kind: input.output_kind ?? 'file' });
    }
    let outcome = await runProvider(parts, request, key, prepared, files, context, status, signal);
    // A reply that still came in after a stop does not make the stopped run done.
    if (outcome.ok && signal?.aborted) outcome = { ok: false, error: runFailureText(null, signal) };
    return await finishRun(parts, context, outcome, emit, signal);
  } finally {
    runsInFlight.delete(node.id);
    release();
  }
}

async function runProvider(
  parts: StepRunParts,
  request: StepRunRequest,
  key: string,
  prepared: PreparedInputs,
  files: ReadonlyMap<string, { path: string; kind: string }>,
  context: RunContext,
  status: (text: string) => void,
  signal?: AbortSignal,
): Promise<RunOutcome> {
  const { card } = request;
  let input: RunInput = {};
  try {
    status('uploading inputs');
    const hasFields = prepared.fields.length > 0;
    const toUpload = hasFields ? prepared.media.flatMap((slot) => slot.node_ids) : request.input_node_ids;
    const uploads = new Map<string, string>();
    for (const id of toUpload) {
      const file = files.get(id);
      if (!file || uploads.has(id)) continue;
      uploads.set(id, await parts.uploadInput(card.provider, key, file.path, signal));
    }
    if (hasFields) {
      input = buildModelInput(prepared, uploads);
    } else {
      const text = request.capability === 'text-to-speech' && !readsDeliveryTags(card) ? withoutDelivery(request.prompt) : request.prompt;
      const pairs: [string, string][] = [];
      for (const id of request.input_node_ids) {
        const file = files.get(id);
        const address = uploads.get(id);
        if (file && address) pairs.push([file.kind, address]);
      }
      input = buildMediaInput(text, pairs);
    }
    status('starting');
    const onStart = async (runId: string) => {
      if (card.provider !== 'fal' || key !== CREDITS_PSEUDO_KEY) return;
      const resume: ResumeRecord = { run: runId, card, want: context.want, planned: context.planned, agent_set: context.agent_set, input };
      const params = { ...parseParams(context.node), resume };
      context.node = { ...context.node, params_json: JSON.stringify(params) };
      await parts.updateNode(context.node);
    };
    const result = await parts.runOnProvider(card.provider, key, card.model_id, input, status, signal, onStart);
    return { ok: true, result, input };
  } catch (error) {
    return { ok: false, error: runFailureText(error, signal) };
  }
}
