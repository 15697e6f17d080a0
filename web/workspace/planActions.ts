// What a plan card's buttons do: run the plan or one step, prepare a step, pick a version or a
// model, redo, save. Built from the workspace's operations, so they are checked without a page.
import { useCallback, useRef } from 'react';
import { track } from '../feedback/analytics';
import type { Message, Node } from '../core/records';
import { runsHere } from '../core/runsHere';
import { patchMeta, readMeta, readPlan, type AgentPlan } from './agentRecords';
import { askNotificationPermission } from './jobNotices';
import { useLatestDeps } from './latestDeps';
import { isLocalCard, selectedCard, stepInputs, stepStates } from './plan';
import type { PlanActions } from './plancard';
import { upsertById } from './projectLoads';
import type { WorkspaceApi } from './workspaceApi';

export type PlanApi = Pick<
  WorkspaceApi,
  'agentRunPlan' | 'prepareRun' | 'runStep' | 'agentSelectOutput' | 'agentSetStepModel' | 'agentSaveTemplate' | 'setLocalToolsAllowed'
>;

/** What the actions read when they run, and the workspace operations they use. */
export interface PlanActionDeps {
  api: PlanApi;
  openNow: () => string | null;
  /** A turn runs or a step is running: nothing else may start. */
  busy: () => boolean;
  localAllowed: () => boolean;
  allowLocal: () => void;
  nodes: () => readonly Node[];
  nodesById: () => ReadonlyMap<string, Node>;
  activeStepId: () => string | null;
  setError: (text: string | null) => void;
  fail: (failure: unknown) => void;
  /** Shows a job starting on the plan: the live line, the list pulled to its end. */
  startJob: (planMessageId: string) => void;
  bindTurn: (turnId: string) => void;
  endTurn: () => void;
  stopTurn: () => void;
  setActiveStep: (stepId: string | null) => void;
  reloadOpen: () => void;
  /** A step run made these nodes in the project. */
  stepMade: (projectId: string, made: readonly Node[]) => Promise<void>;
  changeMessages: (projectId: string, change: (messages: Message[]) => Message[]) => void;
  send: (text: string) => void;
  useAsInput: (node: Node) => void;
  save: (node: Node) => void;
}

/** The node ids a step runs from, in input order; null while an input waits on an earlier step. */
export function stepInputIds(deps: PlanActionDeps, message: Message, plan: AgentPlan, stepIndex: number): string[] | null {
  const step = plan.steps[stepIndex];
  if (!step) return null;
  const states = stepStates(plan, readMeta(message), deps.nodes(), { activeStepId: deps.activeStepId(), here: runsHere() });
  const inputs = stepInputs(plan, step, states, deps.nodesById());
  if (inputs.some((input) => input.waitingOn !== null)) return null;
  return inputs.flatMap((input) => (input.node ? [input.node.id] : []));
}

export function planActionsFor(deps: PlanActionDeps, message: Message): PlanActions {
  const { api } = deps;
  const actions: PlanActions = {
    onRunPlan: () => {
      const projectId = deps.openNow();
      if (!projectId || deps.busy()) return;
      deps.setError(null);
      askNotificationPermission().catch(() => undefined);
      deps.startJob(message.id);
      const plan = readPlan(message);
      // Running a plan that needs on-device tools allows them.
      if (!deps.localAllowed() && plan?.steps.some((step) => isLocalCard(selectedCard(step)))) {
        deps.allowLocal();
        api.setLocalToolsAllowed(true).catch(deps.fail);
      }
      api.agentRunPlan(projectId, message.id).then(
        (answer) => {
          track('plan_run', { steps: plan?.steps.length ?? 0 });
          deps.bindTurn(answer.turn_id);
        },
        (failure) => {
          deps.fail(failure);
          deps.endTurn();
          deps.reloadOpen();
        },
      );
    },
    onStop: () => deps.stopTurn(),
    onPrepare: (plan, stepIndex, card, prompt) => {
      const inputIds = stepInputIds(deps, message, plan, stepIndex);
      if (inputIds === null) return Promise.reject(new Error('waiting for an earlier step'));
      const capability = plan.steps[stepIndex]?.capability ?? '';
      return api.prepareRun({ card, prompt, capability, input_node_ids: inputIds }).catch((failure: unknown) => {
        deps.fail(failure);
        throw failure;
      });
    },
    onRun: (plan, stepIndex, card, prompt, prepared) => {
      const projectId = deps.openNow();
      const step = plan.steps[stepIndex];
      if (!projectId || deps.busy() || !step) return;
      const inputIds = stepInputIds(deps, message, plan, stepIndex);
      if (inputIds === null) {
        deps.setError('Run the earlier step first so this one has its input.');
        return;
      }
      deps.setError(null);
      deps.setActiveStep(step.id);
      const request = {
        project_id: projectId,
        step_id: step.id,
        step_title: step.title,
        capability: step.capability,
        card,
        prompt,
        input_node_ids: inputIds,
        prepared,
      };
      api
        .runStep(request)
        .then(async (made) => {
          const result = made.find((node) => node.status === 'done') ?? made[0] ?? null;
          if (result?.status === 'failed' && result.error) deps.setError(result.error);
          await deps.stepMade(projectId, made);
          if (result?.status === 'done') actions.onSelectVersion(step.id, result.id);
        })
        .catch((failure: unknown) => {
          deps.fail(failure);
          deps.reloadOpen();
        })
        .finally(() => deps.setActiveStep(null));
    },
    onSelectVersion: (stepId, nodeId) => {
      const projectId = deps.openNow();
      if (!projectId) return;
      // Patched on the message as it is in the list now, which a reload may have replaced.
      deps.changeMessages(projectId, (list) =>
        list.map((entry) => (entry.id === message.id ? patchMeta(entry, { current: { ...(readMeta(entry).current ?? {}), [stepId]: nodeId ?? '' } }) : entry)),
      );
      api.agentSelectOutput(projectId, message.id, stepId, nodeId).catch((failure) => {
        deps.fail(failure);
        deps.reloadOpen();
      });
    },
    onSetModel: (stepId, modelId) => {
      const projectId = deps.openNow();
      const plan = readPlan(message);
      if (!projectId || !plan) return;
      const steps = plan.steps.map((step) => (step.id === stepId ? { ...step, selected: modelId } : step));
      const plan_json = JSON.stringify({ ...plan, steps, inputs: plan.inputs ?? [], notes: plan.notes ?? [] });
      deps.changeMessages(projectId, (list) => upsertById(list, { ...message, plan_json }));
      api.agentSetStepModel(projectId, message.id, stepId, modelId).catch((failure) => {
        deps.fail(failure);
        deps.reloadOpen();
      });
    },
    onRedo: (stepIndex, text) => deps.send(`Redo step ${stepIndex + 1}${text ? `: ${text}` : ''}`),
    onUseAsInput: (node) => deps.useAsInput(node),
    onSave: (node) => deps.save(node),
    onSaveTemplate: (name) => {
      const projectId = deps.openNow();
      if (!projectId) return Promise.resolve();
      return api.agentSaveTemplate(projectId, message.id, name).then(() => track('template_saved'));
    },
  };
  return actions;
}

/**
 * The plan actions of each message, one object per message record for as long as the record
 * stays the same, so a card that is drawn again with unchanged data gets the same handlers. The
 * actions read the newest deps when they run.
 */
export function usePlanActions(deps: PlanActionDeps): (message: Message) => PlanActions {
  const live = useLatestDeps(deps);
  const made = useRef(new WeakMap<Message, PlanActions>());
  return useCallback(
    (message: Message) => {
      let actions = made.current.get(message);
      if (!actions) {
        actions = planActionsFor(live, message);
        made.current.set(message, actions);
      }
      return actions;
    },
    [live],
  );
}
