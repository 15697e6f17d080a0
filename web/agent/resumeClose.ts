// A credits run that finished after a reload or a restart is closed in its plan as the run itself
// would have closed it: the step uses the new result, the job counts what it cost and ends once
// every step is done, and the chat says that the result arrived.
import type { Message, Node } from '../bridge/records';
import { newRecordId } from '../bridge/shaping';
import { readParams } from '../core/records';
import type { AgentEnv } from './env';
import { chosenCard, countRun, nextStepIndex, readPlanState, planMessage, sameModelId, stepCost, syncOutputs } from './planState';
import { emptyMeta, messageTime, readPlan, writeMeta } from './records';
import { kindPhrase } from './texts';

type CloseEnv = Pick<AgentEnv, 'listMessages' | 'listStepNodes' | 'updateMessage' | 'save' | 'emit'>;

/** The chat line of a resumed result: with the job's end when it was the last step. */
export function arrivedText(n: number, title: string, made: string, jobDone: boolean): string {
  const arrived = `The result of step ${n} (${title}) arrived while Talvo was away: ${made}.`;
  return jobDone ? `${arrived} Done.` : `${arrived} Say "continue" to run the rest.`;
}

/**
 * Closes the plan of a resumed run's nodes. `live` tells whether a turn runs in the project now:
 * that turn waits on the same resume and counts the run itself.
 */
export async function closeResumedRun(env: CloseEnv, nodes: readonly Node[], live: (projectId: string) => boolean): Promise<void> {
  const fresh = nodes.filter((node) => node.status === 'done');
  const first = fresh[0];
  if (!first || live(first.project_id)) return;
  const stepId = readParams(first).step_id;
  if (typeof stepId !== 'string' || stepId === '') return;
  const projectId = first.project_id;
  const messages = await env.listMessages(projectId);
  const source = [...messages].reverse().find((message) => readPlan(message)?.steps.some((step) => step.id === stepId));
  if (!source) return;
  const state = await readPlanState(env, projectId, source, readPlan(source)!);
  const index = state.plan.steps.findIndex((step) => step.id === stepId);
  const step = state.plan.steps[index]!;
  state.current[stepId] = first.id;
  syncOutputs(state);
  let jobDone = false;
  if (state.job) {
    const sum = fresh.reduce((total, node) => total + (node.cost_usd ?? 0), 0);
    const card = step.candidates.find((candidate) => sameModelId(candidate.model_id, first.model_id ?? '')) ?? chosenCard(step);
    const cost = sum > 0 ? sum : card ? stepCost(card, step) : null;
    countRun(state.job, cost);
    if (nextStepIndex(state) < 0) {
      state.job.status = 'done';
      jobDone = true;
    }
  }
  const updated = planMessage(state);
  if (updated) {
    await env.updateMessage(updated);
    env.emit({ project_id: projectId, turn_id: '', kind: 'job', message: updated } as never);
  }
  const made = kindPhrase(fresh.length, first.output_kind ?? step.output_kind);
  const meta = { ...emptyMeta(), kind: jobDone ? 'done' : 'notice', ...(jobDone ? { final_node_id: first.id } : {}) };
  const line: Message = {
    id: newRecordId(),
    project_id: projectId,
    role: 'assistant',
    content: arrivedText(index + 1, step.title, made, jobDone),
    plan_json: null,
    created_at: messageTime(),
    meta_json: writeMeta(meta),
  };
  await env.save(line);
  env.emit({ project_id: projectId, turn_id: '', kind: 'message', message: line } as never);
}
