import { memo, useCallback, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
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
import { PlanCard, type LiveTurn, type PlanActions } from './plancard';
import { RowWindow, useWindowedRows } from './windowedRows';
import './messageList.css';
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
  /** Messages of the project before the first one held, when it is held in part. */
  before?: number;
}

function EmptyState({ onExample }: { onExample: (text: string) => void }) {
  return (
    <div className="empty-state">
      <span className="logo-mark big">
        <LogoMark size={24} />
      </span>
      <h2>Turn an idea or a photo into video, images or voice.</h2>
      <p className="muted">
        Say what you want in your own words, or tap an example. Talvo plans every step, shows what it costs, and makes it once you say go.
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

/** A first guess at a message's height before it is drawn; drawing measures it. */
function estimateHeight({ message, meta, plan }: ParsedMessage): number {
  if (message.role === 'user') return 60;
  if (meta.kind === 'notice') return 24;
  if (plan) return 120 + plan.steps.length * 150;
  if (meta.kind === 'done' && meta.final_node_id) return 460;
  if (meta.ask || meta.approval) return 220;
  return 140;
}

/** The gap the message list leaves between messages. */
const MESSAGE_GAP_PX = 18;
/** Messages run from a one-line notice to a tall plan, so a count of rows is a loose margin: keep it wide. */
const MESSAGE_OVERSCAN = 10;

/** What the rows of the list share, worked out once per change of the list rather than per row. */
interface ListFacts {
  messages: readonly Message[];
  /** Positions in `parsed` of the messages shown: a repeated answer is not. */
  shown: readonly number[];
  latestPlan: number;
  /** Plan message ids with an approval still pending. */
  awaiting: ReadonlySet<string>;
}

function listFacts(parsed: readonly ParsedMessage[]): ListFacts {
  const shown: number[] = [];
  const awaiting = new Set<string>();
  parsed.forEach(({ message, meta }, position) => {
    if (!(message.role === 'user' && repeatsAnswer(parsed, position))) shown.push(position);
    if (meta.approval?.status === 'pending') awaiting.add(meta.approval.plan_message_id);
  });
  return { messages: parsed.map((entry) => entry.message), shown, latestPlan: latestPlanIndex(parsed), awaiting };
}

/** The chat of the open project, or its empty state, and the live line of its turn. */
export const MessageList = memo(function MessageList(props: MessageListProps) {
  const { parsed, running, visibleTurn, planActions } = props;
  const facts = useMemo(() => listFacts(parsed), [parsed]);
  const keys = useMemo(() => facts.shown.map((position) => parsed[position]!.message.id), [facts, parsed]);
  const rows = useWindowedRows({
    keys,
    estimate: (index) => estimateHeight(parsed[facts.shown[index]!]!),
    gap: MESSAGE_GAP_PX,
    overscan: MESSAGE_OVERSCAN,
    scrollElement: (window) => window.parentElement,
  });

  // Older messages put in front keep the rows on screen where they were.
  const firstKey = useRef<string | null>(null);
  const { virtualizer } = rows;
  useLayoutEffect(() => {
    const was = firstKey.current;
    firstKey.current = keys[0] ?? null;
    const moved = was === null ? -1 : keys.indexOf(was);
    const scroller = virtualizer.scrollElement;
    // At the very top the user asked for the start: the rows read go on from there.
    if (moved <= 0 || !scroller || scroller.scrollTop <= 1) return;
    const measured = virtualizer.measurementsCache;
    const added = measured[moved]?.start;
    const start = measured[0]?.start;
    if (added === undefined || start === undefined) return;
    scroller.scrollTop += added - start;
  }, [keys, virtualizer]);

  // A plan card redraws only when its own data changes: its actions and live line are kept
  // while what they are made from stays the same.
  const actionsFor = useMemo(() => {
    const made = new WeakMap<Message, PlanActions>();
    return (message: Message) => {
      let actions = made.get(message);
      if (!actions) {
        actions = planActions(message);
        made.set(message, actions);
      }
      return actions;
    };
  }, [planActions]);
  const turnLabel = visibleTurn?.label;
  const turnStopping = visibleTurn?.stopping;
  const turnPlanId = visibleTurn?.planId;
  const lives = useMemo(() => {
    if (turnLabel === undefined) return null;
    const live = (thisPlan: boolean): LiveTurn => ({ label: turnLabel, stopping: turnStopping === true, thisPlan });
    return { planId: turnPlanId ?? null, here: live(true), elsewhere: live(false) };
  }, [turnLabel, turnStopping, turnPlanId]);

  const last = parsed.length - 1;
  const item = useCallback(
    (position: number) => {
      const { message, meta, plan } = parsed[position]!;
      if (message.role === 'user') {
        return (
          <div className="msg user">
            <div className="bubble">{message.content}</div>
            {props.queuedMessageIds.includes(message.id) && <span className="queued-note">Added to the job</span>}
          </div>
        );
      }
      if (meta.kind === 'notice') {
        return (
          <div className="msg assistant">
            <div className="notice-line">{message.content}</div>
          </div>
        );
      }
      const request = previousRequest(facts.messages, position);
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
        parts.push(<ErrorCard key="error" text={message.content} onRetry={isLast ? retry : null} onHelp={() => props.onHelpFailed(message.content)} />);
      } else if (message.content !== '' && message.content !== plan?.summary && message.content !== meta.ask?.question) {
        parts.push(<AgentText key="text" text={message.content} />);
      }
      if (meta.approval) {
        parts.push(<ApprovalCard key="approval" approval={meta.approval} disabled={props.busy} onAnswer={(ok) => props.onApprove(message, ok)} />);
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
        const live = lives ? (lives.planId === message.id ? lives.here : lives.elsewhere) : null;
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
            awaitingApproval={facts.awaiting.has(message.id)}
            localAllowed={props.localAllowed}
            latest={position === facts.latestPlan}
            creditsBalance={props.creditsBalance}
            {...actionsFor(message)}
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
        parts.push(<GapCard key="gap" gap={meta.gap} request={request ?? ''} email={props.email} disabled={running} onPick={props.onSend} />);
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
      return <div className="msg assistant">{parts}</div>;
    },
    [props, parsed, facts, running, last, lives, actionsFor],
  );
  // A scroll moves the window, not what its rows show: a row's element is made once while the
  // list's data stays the same, so React skips the rows already drawn.
  const rowAt = useMemo(() => {
    const made = new Map<number, ReactNode>();
    return (position: number) => {
      let row = made.get(position);
      if (row === undefined) {
        row = item(position);
        made.set(position, row);
      }
      return row;
    };
  }, [item]);

  return (
    <>
      {parsed.length === 0 ? (
        <EmptyState onExample={props.onExample} />
      ) : (
        <RowWindow rows={rows} count={(props.before ?? 0) + keys.length} before={props.before ?? 0} className="msg-window" rowClassName="msg-row">
          {(index) => rowAt(facts.shown[index]!)}
        </RowWindow>
      )}
      {visibleTurn && <LiveStatus label={visibleTurn.label} steps={visibleTurn.steps} stopping={visibleTurn.stopping} />}
    </>
  );
});

function latestPlanIndex(parsed: readonly ParsedMessage[]): number {
  for (let at = parsed.length - 1; at >= 0; at -= 1) if (parsed[at]!.plan) return at;
  return -1;
}
