// Finishing credits runs that a reload or a restart cut off: the run goes on at the service, so
// its node is polled by the run id kept in its resume record and finished as a fresh run would be.
import type { Node } from '../bridge/records';
import type { ModelCard } from '../core/modelCards';
import { holdRun, runElsewhere, runsElsewhereKnown } from '../core/runsHere';
import { CreditsError, CreditsUnreachableError } from '../providers/credits';
import type { RunResult, StatusCallback } from '../providers/types';
import { isObject, type ResumeRecord, type StepRunRequest } from './records';
import { finishRun, runsInFlight, type Emit, type RunOutcome, type StepRunParts } from './stepRun';

export interface ResumeParts extends StepRunParts {
  pollRun(runId: string, onStatus: StatusCallback): Promise<RunResult>;
  /** Nodes of the project whose params name one of the step ids, in store order. */
  listStepNodes(projectId: string, stepIds: readonly string[]): Promise<Node[]>;
  /** Nodes still "running", of every project, newest project first. */
  listRunningNodes(): Promise<Node[]>;
}

/** How long the resume of interrupted runs waits to learn what other tabs carry out. */
const ELSEWHERE_WAIT_MS = 10_000;

/** Node id to the resume in flight for it. */
export const resumesInFlight = new Map<string, Promise<Node[] | null>>();

type Resumable = { params: Record<string, unknown>; record: ResumeRecord };

/**
 * The stored params and resume record of a node that may be resumed, else null. A run another
 * live page of the program carries out or resumes is that page's to finish.
 */
export function resumable(node: Node): Resumable | null {
  if (node.status !== 'running' || runsInFlight.has(node.id) || runElsewhere(node.id)) return null;
  let params: unknown;
  try {
    params = JSON.parse(node.params_json);
  } catch {
    return null;
  }
  if (!isObject(params) || !isObject(params.resume)) return null;
  const record = params.resume;
  if (typeof record.run !== 'string' || !isObject(record.card)) return null;
  return { params, record: record as unknown as ResumeRecord };
}

/** Failures after which the run may still finish at the service: the node stays "running". */
function isPassing(failure: unknown): boolean {
  if (failure instanceof Error && failure.name === 'AbortError') return true;
  // The service may have finished and charged the run while it could not be reached.
  if (failure instanceof CreditsUnreachableError) return true;
  if (!(failure instanceof CreditsError)) return false;
  const status = failure.status;
  return status === 401 || status === 403 || status === 429 || (status >= 500 && status !== 502);
}

const text = (value: unknown) => (typeof value === 'string' ? value : null);

/** Polls one interrupted run and finishes its node; null when the node must stay "running". */
export function resumeRun(parts: ResumeParts, node: Node, found: Resumable, emit: Emit): Promise<Node[] | null> {
  const running = resumesInFlight.get(node.id);
  if (running) return running;
  const { params, record } = found;
  const work = (async (): Promise<Node[] | null> => {
    let outcome: RunOutcome;
    try {
      const result = await parts.pollRun(record.run, (status) => emit('run-status', { node_id: node.id, status }));
      outcome = { ok: true, result, input: isObject(record.input) ? record.input : {} };
    } catch (failure) {
      if (isPassing(failure)) return null;
      outcome = { ok: false, error: failure instanceof Error ? failure.message : String(failure) };
    }
    // The node list this resume started from may have been read while the page's own run of the
    // node was still writing its outputs: finish only a node that is still left running.
    const current = await parts.getNode(node.id).catch(() => null);
    if (current?.status !== 'running' || runsInFlight.has(node.id) || runElsewhere(node.id)) return null;
    const prompt = text(params.prompt) ?? '';
    const stepId = text(params.step_id) ?? '';
    const capability = text(params.capability) ?? '';
    try {
      return await finishRun(
        parts,
        {
          node: { ...node, params_json: JSON.stringify({ prompt, step_id: stepId, capability }) },
          project_id: node.project_id,
          step_title: node.title,
          step_id: stepId,
          prompt,
          capability,
          card: record.card as ModelCard,
          want: typeof record.want === 'string' ? record.want : 'file',
          planned: typeof record.planned === 'number' ? record.planned : null,
          agent_set: Array.isArray(record.agent_set) ? record.agent_set.filter((name) => typeof name === 'string') : [],
        },
        outcome,
        emit,
      );
    } catch {
      return null;
    }
  })();
  const release = holdRun(node.id, 'resume');
  const settled = work.finally(() => {
    resumesInFlight.delete(node.id);
    release();
  });
  resumesInFlight.set(node.id, settled);
  return settled;
}

/** What happens with the nodes of a resume that settled with nodes. */
export type ResumeFinished = (nodes: Node[]) => Promise<void>;

/** Starts a resume for every resumable node not being resumed; answers how many started. */
export function resumeRuns(parts: ResumeParts, nodes: readonly Node[], emit: Emit, onFinished?: ResumeFinished): number {
  let started = 0;
  for (const node of nodes) {
    if (resumesInFlight.has(node.id)) continue;
    const found = resumable(node);
    if (!found) continue;
    started += 1;
    // Held until the plan is closed too: between the node's last update and its plan's, the
    // page is still checking on the run, not stopped.
    const release = holdRun(node.id, 'resume');
    void resumeRun(parts, node, found, emit)
      .then((finished) => (finished && onFinished ? onFinished(finished) : undefined))
      .catch(() => undefined)
      .finally(release);
  }
  return started;
}

const sameIds = (a: readonly unknown[], b: readonly string[]) => a.length === b.length && a.every((id, k) => id === b[k]);

/**
 * The interrupted run of a request's step, when it is the same run: same provider, model, prompt
 * and inputs. Another interrupted run of the step is resumed on its own and the request runs anew.
 */
export async function resumeForStep(parts: ResumeParts, request: StepRunRequest, emit: Emit): Promise<Node[] | null> {
  if (!request.step_id) return null;
  const nodes = await parts.listStepNodes(request.project_id, [request.step_id]);
  for (const node of nodes) {
    let params: unknown;
    try {
      params = JSON.parse(node.params_json);
    } catch {
      continue;
    }
    if (!isObject(params) || params.step_id !== request.step_id) continue;
    const running = resumesInFlight.get(node.id);
    const found = running ? null : resumable(node);
    if (!running && !found) continue;
    const same =
      node.provider === request.card.provider &&
      node.model_id === request.card.model_id &&
      params.prompt === request.prompt &&
      sameIds(node.input_node_ids, request.input_node_ids);
    const resume = running ?? resumeRun(parts, node, found!, emit);
    return same ? resume : null;
  }
  return null;
}

/**
 * Resumes the interrupted runs of every project; failures are ignored. Only nodes still "running"
 * can be resumed, so only those are read, not every node of every project.
 */
export async function resumeAllProjects(parts: ResumeParts, emit: Emit, onFinished?: ResumeFinished): Promise<void> {
  // What other tabs carry out is theirs: learn it first, within the wait for a program's proof.
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([runsElsewhereKnown(), new Promise((settle) => (timer = setTimeout(settle, ELSEWHERE_WAIT_MS)))]);
  clearTimeout(timer);
  const nodes = await parts.listRunningNodes().catch(() => [] as Node[]);
  resumeRuns(parts, nodes, emit, onFinished);
}
