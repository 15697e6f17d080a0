import { memo, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import { LogoMark } from '../account/LogoMark';
import type { Message, Node } from '../core/records';
import { askOptions, type BrainStatus } from './agentRecords';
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
import { stepIndex } from './plan';
import { PlanCard, type LiveTurn, type PlanActions } from './plancard';
import { RowWindow, useWindowedRows } from './windowedRows';
import { useKeptWhileEqual } from './latestDeps';
import { useChatContext, type ChatContextValue } from './chatContext';
import './messageList.css';
import { FeedbackBar } from '../feedback/FeedbackBar';
import { GapCard } from '../feedback/GapCard';

/** The chat's data; what every row draws with beside it comes from the ChatContext. */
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

const NO_NODES: readonly Node[] = [];
const NO_FILES: readonly Node[] = [];
const NO_STATUSES: ReadonlyMap<string, string> = new Map();

/**
 * The nodes a message's cards draw: its plan's runs and inputs, its result, its question's
 * pictured options. A plan card given these rather than the project's nodes draws again only
 * when one of its own changes.
 */
export function nodesOfRow({ plan, meta }: ParsedMessage, nodes: readonly Node[], nodesById: ReadonlyMap<string, Node>): Node[] {
  const found = new Map<string, Node>();
  const add = (id: string | null | undefined) => {
    const node = id ? nodesById.get(id) : undefined;
    if (node) found.set(node.id, node);
  };
  if (plan) {
    const { nodesByStep } = stepIndex(nodes);
    for (const step of plan.steps) for (const node of nodesByStep.get(step.id) ?? []) found.set(node.id, node);
    for (const input of plan.inputs) add(input.node_id);
  }
  if (meta.kind === 'done') add(meta.final_node_id);
  if (meta.ask) for (const option of askOptions(meta.ask)) add(option.node_id);
  return [...found.values()];
}

/** What every row draws with beside its own message. */
type RowShared = ChatContextValue & Pick<MessageListProps, 'running' | 'busy'>;

/**
 * One message as a row. Its props are only what it shows: what depends on its place in the list
 * (the last row, the latest plan, the request before it) comes as flags worked out for it alone,
 * so a page of older messages read in, or a message added, draws again only the rows it changes.
 */
interface MessageRowProps {
  entry: ParsedMessage;
  shared: RowShared;
  last: boolean;
  latestPlan: boolean;
  request: string | null;
  queued: boolean;
  awaiting: boolean;
  activeAsk: boolean;
  answerFiles: readonly Node[];
  brain: BrainStatus | null;
  live: LiveTurn | null;
  actions: PlanActions | null;
  /** Found afresh at each draw of the list: a row compares them node by node. */
  nodes: readonly Node[];
  statuses: ReadonlyMap<string, string>;
  activeStepId: string | null;
}

const sameNodes = (before: readonly Node[], after: readonly Node[]) => before.length === after.length && before.every((node, at) => node === after[at]);

/** Same props, the row's nodes being the same ones whatever list holds them. */
function sameRowProps(before: MessageRowProps, after: MessageRowProps): boolean {
  return (Object.keys(after) as (keyof MessageRowProps)[]).every((key) =>
    key === 'nodes' ? sameNodes(before.nodes, after.nodes) : Object.is(before[key], after[key]),
  );
}

const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { entry, shared, last: isLast, request } = props;
  const { message, meta, plan } = entry;
  const { running } = shared;
  // The cards are handed the same nodes, and the same map of them, while they are the same ones.
  const nodeList = useKeptWhileEqual(props.nodes, sameNodes);
  const nodesById = useMemo(() => new Map(nodeList.map((node) => [node.id, node])), [nodeList]);
  const nodes = { list: nodeList, byId: nodesById };
  if (message.role === 'user') {
    return (
      <div className="msg user">
        <div className="bubble">{message.content}</div>
        {props.queued && <span className="queued-note">Added to the job</span>}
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
  const retry = request !== null && !running ? () => shared.onSend(request) : null;
  const parts: ReactNode[] = [];
  if (meta.kind === 'connect') {
    parts.push(
      <ConnectCard
        key="connect"
        reason={meta.reason ?? null}
        resetsAt={meta.resets_at ?? null}
        brain={props.brain}
        preview={shared.preview}
        onConnect={shared.onConnect}
        onRetry={retry}
      />,
    );
  } else if (meta.kind === 'error') {
    parts.push(<ErrorCard key="error" text={message.content} onRetry={isLast ? retry : null} onHelp={() => shared.onHelpFailed(message.content)} />);
  } else if (message.content !== '' && message.content !== plan?.summary && message.content !== meta.ask?.question) {
    parts.push(<AgentText key="text" text={message.content} />);
  }
  if (meta.approval) {
    parts.push(<ApprovalCard key="approval" approval={meta.approval} disabled={shared.busy} onAnswer={(ok) => shared.onApprove(message, ok)} />);
  }
  if (meta.ask) {
    const ask = meta.ask;
    parts.push(
      <AskCard
        key="ask"
        ask={meta.ask}
        nodesById={nodes.byId}
        active={props.activeAsk}
        disabled={running}
        files={props.answerFiles}
        onChooseFiles={() => shared.onChooseFiles(ask)}
        onRemoveFile={shared.onRemoveAnswerFile}
        onAnswer={(text, nodeIds) => shared.onAnswer(message, text, nodeIds)}
      />,
    );
  }
  if (plan && props.actions) {
    parts.push(
      <PlanCard
        key="plan"
        plan={plan}
        meta={meta}
        nodes={nodes.list}
        nodesById={nodes.byId}
        statuses={props.statuses}
        activeStepId={props.activeStepId}
        live={props.live}
        busy={shared.busy}
        awaitingApproval={props.awaiting}
        localAllowed={shared.localAllowed}
        latest={props.latestPlan}
        creditsBalance={shared.creditsBalance}
        {...props.actions}
      />,
    );
  }
  if (meta.kind === 'done' && meta.final_node_id) {
    parts.push(
      <JobResult
        key="result"
        node={nodes.byId.get(meta.final_node_id) ?? null}
        hints={meta.suggestions ?? []}
        checks={meta.checks ?? []}
        onSave={shared.onSave}
        onUseAsInput={shared.onUseAsInput}
        onHint={shared.onHint}
      />,
    );
  }
  if (meta.gap) {
    parts.push(<GapCard key="gap" gap={meta.gap} request={request ?? ''} email={shared.email} disabled={running} onPick={shared.onSend} />);
  }
  if (isLast && (meta.suggestions ?? []).length > 0 && meta.kind !== 'done') {
    parts.push(<SuggestionChips key="suggestions" items={meta.suggestions ?? []} disabled={running} onPick={shared.onSend} />);
  }
  if (FEEDBACK_KINDS.includes(meta.kind ?? '') && !(isLast && running)) {
    const checks = meta.checks && meta.checks.length > 0 ? meta.checks : null;
    parts.push(
      <FeedbackBar
        key="feedback"
        messageId={message.id}
        kind={meta.kind ?? ''}
        content={message.content || plan?.summary || ''}
        email={shared.email}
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
}, sameRowProps);

/** The chat of the open project, or its empty state, and the live line of its turn. */
export const MessageList = memo(function MessageList(props: MessageListProps) {
  const { parsed, nodes, nodesById, running, busy, visibleTurn } = props;
  const chat = useChatContext();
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
  const { virtualizer, scrollElement } = rows;
  useLayoutEffect(() => {
    const was = firstKey.current;
    firstKey.current = keys[0] ?? null;
    const moved = was === null ? -1 : keys.indexOf(was);
    const scroller = scrollElement();
    // At the very top the user asked for the start: the rows read go on from there.
    if (moved <= 0 || !scroller || scroller.scrollTop <= 1) return;
    const measured = virtualizer.measurementsCache;
    const added = measured[moved]?.start;
    const start = measured[0]?.start;
    if (added === undefined || start === undefined) return;
    scroller.scrollTop += added - start;
  }, [keys, virtualizer, scrollElement]);

  // A plan card redraws only when its own data changes: its actions (kept per message record by
  // the context) and its live line are kept while what they are made from stays the same.
  const turnLabel = visibleTurn?.label;
  const turnStopping = visibleTurn?.stopping;
  const turnPlanId = visibleTurn?.planId;
  const lives = useMemo(() => {
    if (turnLabel === undefined) return null;
    const live = (thisPlan: boolean): LiveTurn => ({ label: turnLabel, stopping: turnStopping === true, thisPlan });
    return { planId: turnPlanId ?? null, here: live(true), elsewhere: live(false) };
  }, [turnLabel, turnStopping, turnPlanId]);

  // The same object while the context and the turn's flags stay the same, so the rows see no change.
  const shared = useMemo<RowShared>(() => ({ ...chat, running, busy }), [chat, running, busy]);

  const last = parsed.length - 1;
  const rowAt = (position: number) => {
    const entry = parsed[position]!;
    const { message, meta, plan } = entry;
    const user = message.role === 'user';
    const card = !user && meta.kind !== 'notice';
    const isLast = position === last;
    const active = meta.ask !== undefined && message.id === props.pendingQuestionId;
    return (
      <MessageRow
        entry={entry}
        shared={shared}
        last={card && isLast}
        latestPlan={plan !== null && position === facts.latestPlan}
        request={card ? previousRequest(facts.messages, position) : null}
        queued={user && props.queuedMessageIds.includes(message.id)}
        awaiting={plan !== null && facts.awaiting.has(message.id)}
        activeAsk={active}
        answerFiles={active ? props.answerFiles : NO_FILES}
        brain={card && isLast ? props.brain : null}
        live={plan && lives ? (lives.planId === message.id ? lives.here : lives.elsewhere) : null}
        actions={plan ? chat.planActions(message) : null}
        nodes={card ? nodesOfRow(entry, nodes, nodesById) : NO_NODES}
        statuses={plan ? props.statuses : NO_STATUSES}
        activeStepId={plan ? props.activeStepId : null}
      />
    );
  };

  return (
    <>
      {parsed.length === 0 ? (
        <EmptyState onExample={chat.onExample} />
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
