// The agent's records as the workspace reads them, and the brain status its facade answers.
export {
  DEFAULT_AGENT_SETTINGS,
  askOptions,
  emptyMeta,
  patchMeta,
  readMeta,
  readPlan,
  type AgentPlan,
  type AgentQuestion,
  type AgentSettings,
  type ApprovalRequest,
  type BrainTag,
  type CapabilityGap,
  type FileRef,
  type GoalCheck,
  type MessageMeta,
  type PlanJob,
  type PlanScene,
  type PlanStep,
  type TraceEntry,
} from '../agent/records';

/** What the agent thinks with right now: the answer of the facade's agentBrainStatus. */
export type { BrainState as BrainStatus } from '../agent/brain';
