// The props the workspace hands a plan card, which hands them on to its steps and scenes.
import type { ModelCard, PreparedInputs } from '../../core/modelCards';
import type { Node } from '../../core/records';
import type { AgentPlan, MessageMeta } from '../agentRecords';
import type { JobView, StepState } from '../plan';

/** The project's running agent turn as a plan sees it. */
export interface LiveTurn {
  label: string;
  stopping: boolean;
  thisPlan: boolean;
}

/** What a plan card can ask the workspace to do. */
export interface PlanActions {
  onRunPlan: () => void;
  onStop: () => void;
  onRun: (plan: AgentPlan, stepIndex: number, card: ModelCard, prompt: string, prepared: PreparedInputs | null) => void;
  onPrepare: (plan: AgentPlan, stepIndex: number, card: ModelCard, prompt: string) => Promise<PreparedInputs>;
  onSelectVersion: (stepId: string, nodeId: string | null) => void;
  onSetModel: (stepId: string, modelId: string) => void;
  onRedo: (stepIndex: number, text?: string) => void;
  onUseAsInput: (node: Node) => void;
  onSave: (node: Node) => void;
  onSaveTemplate?: (name: string) => Promise<unknown>;
}

export interface PlanCardProps extends PlanActions {
  /** The project the plan belongs to. */
  projectId: string;
  plan: AgentPlan;
  meta: MessageMeta;
  nodes: readonly Node[];
  nodesById: ReadonlyMap<string, Node>;
  statuses: ReadonlyMap<string, string>;
  activeStepId: string | null;
  live: LiveTurn | null;
  busy: boolean;
  awaitingApproval: boolean;
  localAllowed: boolean;
  latest: boolean;
  creditsBalance: number | null;
}

/** What a step card and a scene group get beside the plan card's own props. */
export interface PlanPartProps extends PlanCardProps {
  states: readonly StepState[];
  view: JobView;
  onUndone: () => void;
  /** Runs the plan's job again with the focus in its head, as the head's Resume does. */
  onResume: () => void;
}
