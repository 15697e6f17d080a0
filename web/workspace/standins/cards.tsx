// Plain chat cards until the full ones are part of the page; each takes the props the
// workspace hands to the real card.
import type { ReactNode } from 'react';
import type { ModelCard } from '../../catalogue/types';
import { NodeThumb } from '../../shell/marks/NodeThumb';
import type { Node } from '../../shell/records';
import type {
  AgentPlan,
  AgentQuestion,
  ApprovalRequest,
  BrainStatus,
  CapabilityGap,
  GoalCheck,
  MessageMeta,
} from '../agentRecords';

export interface ConnectCardProps {
  reason: string | null;
  resetsAt: string | null;
  brain: BrainStatus | null;
  onConnect: () => void;
  onRetry: (() => void) | null;
}

export function ConnectCard({ onConnect, onRetry }: ConnectCardProps) {
  return (
    <div className="card connect-card">
      <p>Connect fal or Replicate so the agent can think.</p>
      <div className="row">
        <button type="button" className="btn primary small" onClick={onConnect}>
          Connect a provider
        </button>
        {onRetry && (
          <button type="button" className="btn small" onClick={onRetry}>
            Try again
          </button>
        )}
      </div>
    </div>
  );
}

export interface ErrorCardProps {
  text: string;
  onRetry: (() => void) | null;
  onHelp: () => void;
}

export function ErrorCard({ text, onRetry, onHelp }: ErrorCardProps) {
  return (
    <div className="card error-card">
      <p>{text}</p>
      <div className="row">
        {onRetry && (
          <button type="button" className="btn small" onClick={onRetry}>
            Try again
          </button>
        )}
        <button type="button" className="btn small ghost" onClick={onHelp}>
          Get help
        </button>
      </div>
    </div>
  );
}

export interface ApprovalCardProps {
  approval: ApprovalRequest;
  disabled: boolean;
  onAnswer: (approved: boolean) => void;
}

export function ApprovalCard({ approval, disabled, onAnswer }: ApprovalCardProps) {
  return (
    <div className="card approval-card">
      <p>{String(approval.reason ?? '')}</p>
      {approval.status === 'pending' && (
        <div className="row">
          <button type="button" className="btn primary small" disabled={disabled} onClick={() => onAnswer(true)}>
            Run it
          </button>
          <button type="button" className="btn small" disabled={disabled} onClick={() => onAnswer(false)}>
            Skip
          </button>
        </div>
      )}
    </div>
  );
}

export interface AskCardProps {
  ask: AgentQuestion;
  nodesById: ReadonlyMap<string, Node>;
  active: boolean;
  disabled: boolean;
  files: readonly Node[];
  onChooseFiles: () => void;
  onRemoveFile: (id: string) => void;
  onAnswer: (text: string, nodeIds: string[]) => void;
}

export function AskCard({ ask, active, disabled, onAnswer }: AskCardProps) {
  return (
    <div className="card ask-card">
      <p>{ask.question}</p>
      {active &&
        (ask.options ?? []).map((option) => (
          <button key={option.value} type="button" className="btn small" disabled={disabled} onClick={() => onAnswer(option.label, [])}>
            {option.label}
          </button>
        ))}
    </div>
  );
}

export interface PlanCardProps extends PlanActions {
  plan: AgentPlan;
  meta: MessageMeta;
  nodes: readonly Node[];
  nodesById: ReadonlyMap<string, Node>;
  statuses: ReadonlyMap<string, string>;
  activeStepId: string | null;
  live: { label: string; stopping: boolean; thisPlan: boolean } | null;
  busy: boolean;
  awaitingApproval: boolean;
  localAllowed: boolean;
  latest: boolean;
  creditsBalance: number | null;
}

/** What a plan card can ask the workspace to do. */
export interface PlanActions {
  onRunPlan: () => void;
  onStop: () => void;
  onRun: (plan: AgentPlan, stepIndex: number, card: ModelCard, prompt: string, prepared: unknown) => void;
  onPrepare: (plan: AgentPlan, stepIndex: number, card: ModelCard, prompt: string) => Promise<unknown>;
  onSelectVersion: (stepId: string, nodeId: string | null) => void;
  onSetModel: (stepId: string, modelId: string) => void;
  onRedo: (stepIndex: number, text?: string) => void;
  onUseAsInput: (node: Node) => void;
  onSave: (node: Node) => void;
  onSaveTemplate: (name: string) => void;
}

export function PlanCard({ plan, busy, latest, onRunPlan }: PlanCardProps) {
  return (
    <div className="card plan-card">
      {plan.summary !== '' && <h3>{plan.summary}</h3>}
      <ol>
        {plan.steps.map((step) => (
          <li key={step.id}>{step.title}</li>
        ))}
      </ol>
      {latest && (
        <button type="button" className="btn primary small" disabled={busy} onClick={onRunPlan}>
          Run plan
        </button>
      )}
    </div>
  );
}

export interface JobResultProps {
  node: Node | null;
  hints: readonly string[];
  checks: readonly GoalCheck[];
  onSave: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onHint: (text: string) => void;
}

export function JobResult({ node }: JobResultProps) {
  if (!node) return null;
  return (
    <div className="card job-result">
      <NodeThumb node={node} size={120} />
      <span>{node.title}</span>
    </div>
  );
}

export interface GapCardProps {
  gap: CapabilityGap;
  request: string;
  email: string | null;
  disabled: boolean;
  onPick: (text: string) => void;
}

export function GapCard({ gap, disabled, onPick }: GapCardProps) {
  return (
    <div className="card gap-card">
      <p>{gap.why}</p>
      {gap.alternatives.map((alternative) => (
        <button key={alternative.label} type="button" className="btn small" disabled={disabled} onClick={() => onPick(alternative.prompt)}>
          {alternative.label}
        </button>
      ))}
    </div>
  );
}

export interface FeedbackContext {
  request: string;
  model: string | null;
  steps: string | null;
  checks_missed: number | null;
  gap: string | null;
}

export interface FeedbackBarProps {
  messageId: string;
  kind: string;
  content: string;
  context: FeedbackContext;
  email: string | null;
}

/** Rating the answer comes with the feedback service; until then the bar holds its place. */
export function FeedbackBar({ messageId }: FeedbackBarProps): ReactNode {
  return <div className="feedback-bar" data-message={messageId} />;
}
