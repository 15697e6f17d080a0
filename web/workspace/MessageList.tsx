import type { ReactNode } from 'react';
import { LogoMark } from '../account/LogoMark';
import type { Message, Node } from '../core/records';
import type { AgentQuestion, BrainStatus } from './agentRecords';
import { EXAMPLE_PROMPTS } from './composer/composerText';
import { FEEDBACK_KINDS, previousRequest, repeatsAnswer, type ParsedMessage } from './messageView';
import { AgentText } from './reply/AgentText';
import { LiveStatus } from './reply/LiveStatus';
import { SuggestionChips } from './reply/SuggestionChips';
import { TurnFoot } from './reply/TurnFoot';
import type { RunningTurn } from './runningTurn';
import { ApprovalCard, AskCard, ConnectCard, ErrorCard } from './cards';
import './cards/cards.css';
import { JobResult } from './viewers';
import { PlanCard, type PlanActions } from './plancard';
import { FeedbackBar } from '../feedback/FeedbackBar';
import { GapCard } from '../feedback/GapCard';

export interface MessageListProps {
  parsed: readonly ParsedMessage[];
  nodes: readonly Node[];
  nodesById: ReadonlyMap<string, Node>;
  statuses: ReadonlyMap<string, string>;
  activeStepId: string | null;
  queuedMessageIds: readonly string[];
  answerFiles: readonly Node[];
  pendingQuestionId: string | null;
  visibleTurn: RunningTurn | null;
  running: boolean;
  busy: boolean;
  brain: BrainStatus | null;
  localAllowed: boolean;
  creditsBalance: number | null;
  email: string | null;
  /** Preview mode keeps keys in this computer's keyring. */
  preview: boolean;
  projectId: string | null;
  planActions: (message: Message) => PlanActions;
  onExample: (text: string) => void;
  onSend: (text: string) => void;
  onConnect: () => void;
  onHelpFailed: (error: string) => void;
  onApprove: (message: Message, approved: boolean) => void;
  onAnswer: (message: Message, text: string, nodeIds: string[]) => void;
  onChooseFiles: (ask: AgentQuestion) => void;
  onRemoveAnswerFile: (id: string) => void;
  onSave: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onHint: (text: string) => void;
}

function EmptyState({ onExample }: { onExample: (text: string) => void }) {
  return (
    <div className="empty-state">
      <span className="logo-mark big">
        <LogoMark size={24} />
      </span>
      <h2>Turn an idea or a photo into video, images or voice.</h2>
      <p className="muted">
        Say what you want in your own words, or tap an example. Talvo plans every step, shows what it costs, and makes it once
        you say go.
      </p>
      <div className="examples">
        {EXAMPLE_PROMPTS.map((text) => (
          <button key={text} type="button" className="example" onClick={() => onExample(text)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

const cut = (text: string, length: number) => text.slice(0, length);

/** The chat of the open project, or its empty state, and the live line of its turn. */
export function MessageList(props: MessageListProps) {
  const { parsed, running, visibleTurn } = props;
  const messages = parsed.map((entry) => entry.message);
  const last = parsed.length - 1;
  const items = parsed.map((entry, position) => {
    const { message, meta, plan } = entry;
    if (message.role === 'user') {
      if (repeatsAnswer(parsed, position)) return null;
      return (
        <div key={message.id} className="msg user">
          <div className="bubble">{message.content}</div>
          {props.queuedMessageIds.includes(message.id) && <span className="queued-note">Added to the job</span>}
        </div>
      );
    }
    if (meta.kind === 'notice') {
      return (
        <div key={message.id} className="msg assistant">
          <div className="notice-line">{message.content}</div>
        </div>
      );
    }
    const request = previousRequest(messages, position);
    const retry = request !== null && !running ? () => props.onSend(request) : null;
    const isLast = position === last;
    const parts: ReactNode[] = [];
    if (meta.kind === 'connect') {
      parts.push(
        <ConnectCard
          key="connect"
          reason={meta.reason ?? null}
          resetsAt={meta.resets_at ?? null}
          brain={isLast ? props.brain : null}
          preview={props.preview}
          onConnect={props.onConnect}
          onRetry={retry}
        />,
      );
    } else if (meta.kind === 'error') {
      parts.push(
        <ErrorCard key="error" text={message.content} onRetry={isLast ? retry : null} onHelp={() => props.onHelpFailed(message.content)} />,
      );
    } else if (message.content !== '' && message.content !== plan?.summary && message.content !== meta.ask?.question) {
      parts.push(<AgentText key="text" text={message.content} />);
    }
    if (meta.approval) {
      parts.push(
        <ApprovalCard key="approval" approval={meta.approval} disabled={props.busy} onAnswer={(ok) => props.onApprove(message, ok)} />,
      );
    }
    if (meta.ask) {
      const ask = meta.ask;
      const active = message.id === props.pendingQuestionId;
      parts.push(
        <AskCard
          key="ask"
          ask={meta.ask}
          nodesById={props.nodesById}
          active={active}
          disabled={running}
          files={active ? props.answerFiles : []}
          onChooseFiles={() => props.onChooseFiles(ask)}
          onRemoveFile={props.onRemoveAnswerFile}
          onAnswer={(text, nodeIds) => props.onAnswer(message, text, nodeIds)}
        />,
      );
    }
    if (plan) {
      const live = visibleTurn
        ? { label: visibleTurn.label, stopping: visibleTurn.stopping, thisPlan: visibleTurn.planId === message.id }
        : null;
      const awaitingApproval = parsed.some(
        ({ meta: other }) => other.approval?.status === 'pending' && other.approval.plan_message_id === message.id,
      );
      parts.push(
        <PlanCard
          key="plan"
          plan={plan}
          meta={meta}
          nodes={props.nodes}
          nodesById={props.nodesById}
          statuses={props.statuses}
          activeStepId={props.activeStepId}
          live={live}
          busy={props.busy}
          awaitingApproval={awaitingApproval}
          localAllowed={props.localAllowed}
          latest={position === latestPlanIndex(parsed)}
          creditsBalance={props.creditsBalance}
          {...props.planActions(message)}
        />,
      );
    }
    if (meta.kind === 'done' && meta.final_node_id) {
      parts.push(
        <JobResult
          key="result"
          node={props.nodesById.get(meta.final_node_id) ?? null}
          hints={meta.suggestions ?? []}
          checks={meta.checks ?? []}
          onSave={props.onSave}
          onUseAsInput={props.onUseAsInput}
          onHint={props.onHint}
        />,
      );
    }
    if (meta.gap) {
      parts.push(
        <GapCard key="gap" gap={meta.gap} request={request ?? ''} email={props.email} disabled={running} onPick={props.onSend} />,
      );
    }
    if (isLast && (meta.suggestions ?? []).length > 0 && meta.kind !== 'done') {
      parts.push(<SuggestionChips key="suggestions" items={meta.suggestions ?? []} disabled={running} onPick={props.onSend} />);
    }
    if (FEEDBACK_KINDS.includes(meta.kind ?? '') && !(isLast && running)) {
      const checks = meta.checks && meta.checks.length > 0 ? meta.checks : null;
      parts.push(
        <FeedbackBar
          key="feedback"
          messageId={message.id}
          kind={meta.kind ?? ''}
          content={message.content || plan?.summary || ''}
          email={props.email}
          context={{
            request: cut(request ?? '', 400),
            model: meta.brain?.label ?? null,
            steps: plan ? cut(plan.steps.map((step) => step.capability).join(', '), 300) : null,
            checks_missed: checks ? checks.filter((check) => !check.met).length : null,
            gap: meta.gap?.need ?? null,
          }}
        />,
      );
    }
    if (meta.kind !== 'connect') parts.push(<TurnFoot key="foot" brain={meta.brain ?? null} trace={meta.trace ?? []} />);
    return (
      <div key={message.id} className="msg assistant">
        {parts}
      </div>
    );
  });
  return (
    <>
      {parsed.length === 0 ? <EmptyState onExample={props.onExample} /> : items}
      {visibleTurn && <LiveStatus label={visibleTurn.label} steps={visibleTurn.steps} stopping={visibleTurn.stopping} />}
    </>
  );
}

function latestPlanIndex(parsed: readonly ParsedMessage[]): number {
  for (let at = parsed.length - 1; at >= 0; at -= 1) if (parsed[at]!.plan) return at;
  return -1;
}
