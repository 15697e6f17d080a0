import { RotateCcw } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import { LogoMark } from '../account/LogoMark';
import type { Message, Node } from '../core/records';
import { askOptions, type BrainStatus } from './agentRecords';
import { EXAMPLE_PROMPTS } from './composer/composerText';
import { FEEDBACK_KINDS, parseMessages, previousRequest, repeatsAnswer, type ParsedMessage } from './messageView';
import { TOP_READ } from './projectWindow';
import { AgentText } from './reply/AgentText';
import { LiveStatus } from './reply/LiveStatus';
import { SuggestionChips } from './reply/SuggestionChips';
import { TurnFoot } from './reply/TurnFoot';
import type { RunningTurn, TurnStep } from './runningTurn';
import { ApprovalCard, AskCard, ConnectCard, ErrorCard } from './cards';
import './cards/cards.css';
import { JobResult } from './viewers';
import { stepIndex } from './plan';
import { PlanCard, type LiveTurn, type PlanActions } from './plancard';
import { RowWindow, useWindowedRows } from './windowedRows';
import { useKeptWhileEqual } from './latestDeps';
import { useChatContext, type ChatContextValue } from './chatContext';
import './messageList.css';
import { BeforeUpdate } from '../core/BeforeUpdate';
import { moveListItself } from './listMoves';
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
  /** Another tab of the program runs a turn in this project. */
  turnInOtherTab?: boolean;
  running: boolean;
  busy: boolean;
  brain: BrainStatus | null;
  /** Messages of the project before the first one held, when it is held in part. */
  before?: number;
  /**
   * The project's first messages, held apart from the newest part while the messages between
   * are not read (they are among `before`); the list shows them at its top, then a stand-in.
   */
  head?: readonly Message[];
  /** The stand-in for the messages not read came near the viewport: read `count` of them (a page unless told) from `side`. */
  onNearGap?: (side: 'head' | 'held', count?: number) => void;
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

/** A message's height as a stand-in counts it: about the mean of a turn's rows. */
const UNREAD_MESSAGE_PX = 200;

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
  /** The chat's last message, a user's, has no answer and no turn answers it: its turn was cut off with the page that ran it. */
  unanswered: boolean;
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
        {props.unanswered && (
          <span className="unanswered-note">
            Not answered: the page was loaded again before Talvo replied.
            <button type="button" className="btn small" disabled={running} onClick={() => shared.onSend(message.content)}>
              <RotateCcw size={14} aria-hidden="true" />
              Send again
            </button>
          </span>
        )}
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
        projectId={message.project_id}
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

/** What a row of the list stands for: a message of the head or of the newest part, or the stand-in between. */
type ListRow = { part: 'head' | 'held'; position: number } | { part: 'gap' };

/** The chat of the open project, or its empty state, and the live line of its turn. */
export const MessageList = memo(function MessageList(props: MessageListProps) {
  const { parsed, nodes, nodesById, running, busy, visibleTurn, onNearGap } = props;
  const chat = useChatContext();
  const before = props.before ?? 0;
  const facts = useMemo(() => listFacts(parsed), [parsed]);
  const headParsed = useMemo(() => parseMessages(props.head ?? []), [props.head]);
  const headFacts = useMemo(() => listFacts(headParsed), [headParsed]);
  // Messages between the head and the newest part, not read yet.
  const unread = headParsed.length > 0 ? Math.max(0, before - headParsed.length) : 0;
  const headRows = headFacts.shown.length;
  const gapRows = unread > 0 ? 1 : 0;
  const firstHeld = headRows + gapRows;
  const keys = useMemo(
    () => [
      ...headFacts.shown.map((position) => headParsed[position]!.message.id),
      // Keyed by its count: a stand-in of another size is another row, placed by its own height.
      ...(unread > 0 ? [`unread:${unread}`] : []),
      ...facts.shown.map((position) => parsed[position]!.message.id),
    ],
    [headFacts, headParsed, unread, facts, parsed],
  );
  const rowOf = (index: number): ListRow => {
    if (index < headRows) return { part: 'head', position: headFacts.shown[index]! };
    if (index < firstHeld) return { part: 'gap' };
    return { part: 'held', position: facts.shown[index - firstHeld]! };
  };
  const rows = useWindowedRows({
    keys,
    estimate: (index) => {
      const row = rowOf(index);
      if (row.part === 'gap') return unread * UNREAD_MESSAGE_PX;
      return estimateHeight((row.part === 'head' ? headParsed : parsed)[row.position]!);
    },
    gap: MESSAGE_GAP_PX,
    overscan: MESSAGE_OVERSCAN,
    scrollElement: (window) => window.parentElement,
  });

  // Messages read in before the newest part keep the rows on screen where they were. The first
  // row of that part is followed from commit to commit by where the list places it (no layout is
  // read for it); when the rows change, the scroll moves by as much as it did. (A row measured
  // anew moves it too, but the list itself keeps the scroll for those.) A view on the head's side
  // of the stand-in keeps its place as it is: the rows come in below it.
  const anchor = useRef<{ keys: readonly string[]; key: string; start: number; gap: { start: number; end: number } | null } | null>(null);
  const { virtualizer, scrollElement } = rows;
  // Where the view stood just before the rows changed: the list's own offset is the last scroll
  // event's (a scroll made since would be undone), and once the rows have changed the browser may
  // have pulled the view in already, had the list grown shorter.
  const viewBefore = useRef<number | null>(null);
  const readViewBefore = () => {
    const was = anchor.current;
    viewBefore.current = was && was.keys !== keys ? (scrollElement()?.scrollTop ?? null) : null;
  };
  useLayoutEffect(() => {
    const was = anchor.current;
    const measured = virtualizer.measurementsCache;
    const key = keys[firstHeld];
    const gap = gapRows > 0 ? measured[headRows] : undefined;
    anchor.current =
      key === undefined || measured[firstHeld] === undefined
        ? null
        : { keys, key, start: measured[firstHeld].start, gap: gap ? { start: gap.start, end: gap.end } : null };
    if (!was || was.keys === keys) return;
    const moved = keys.indexOf(was.key);
    const scroller = scrollElement();
    const now = measured[moved]?.start;
    if (moved < 0 || !scroller || now === undefined) return;
    const offset = viewBefore.current ?? virtualizer.scrollOffset ?? scroller.scrollTop;
    // At the very top, with no head held, the user asked for the start: the rows read go on from there.
    if (!was.gap && offset <= 1) return;
    if (was.gap && offset + (virtualizer.scrollRect?.height ?? 0) / 2 < (was.gap.start + was.gap.end) / 2) return;
    moveListItself(scroller, offset + now - was.start);
  });

  // The stand-in for the messages not read is read away from its edge nearer the viewport: a page
  // as it comes near, a large read when the view stands in it.
  const gapItem = gapRows > 0 ? rows.items.find((item) => item.index === headRows) : undefined;
  const offset = virtualizer.scrollOffset ?? 0;
  const view = virtualizer.scrollRect?.height ?? 0;
  const gapSeen = gapItem !== undefined && gapItem.end > offset && gapItem.start < offset + view;
  const middle = offset + view / 2;
  const gapSide = gapItem === undefined ? null : Math.abs(gapItem.start - middle) <= Math.abs(gapItem.end - middle) ? 'head' : 'held';
  const nearGap = rows.sized ? gapSide : null;
  useEffect(() => {
    if (nearGap === null || !onNearGap) return;
    // In a task of its own: the read's request is not made in the scroll's task that drew the rows.
    const read = setTimeout(() => onNearGap(nearGap, gapSeen ? TOP_READ : undefined), 0);
    return () => clearTimeout(read);
  }, [nearGap, gapSeen, onNearGap, unread]);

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
  const messageRow = (part: 'head' | 'held', position: number) => {
    const [list, of] = part === 'held' ? [parsed, facts] : [headParsed, headFacts];
    const entry = list[position]!;
    const { message, meta, plan } = entry;
    const user = message.role === 'user';
    const card = !user && meta.kind !== 'notice';
    const isLast = part === 'held' && position === last;
    const active = meta.ask !== undefined && message.id === props.pendingQuestionId;
    return (
      <MessageRow
        entry={entry}
        shared={shared}
        last={card && isLast}
        latestPlan={plan !== null && part === 'held' && position === facts.latestPlan}
        request={card ? previousRequest(of.messages, position) : null}
        queued={user && props.queuedMessageIds.includes(message.id)}
        unanswered={user && isLast && visibleTurn === null && !props.turnInOtherTab && !props.queuedMessageIds.includes(message.id)}
        awaiting={plan !== null && (facts.awaiting.has(message.id) || headFacts.awaiting.has(message.id))}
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
  const rowAt = (index: number) => {
    const row = rowOf(index);
    return row.part === 'gap' ? <div className="msg-unread" style={{ height: unread * UNREAD_MESSAGE_PX }} /> : messageRow(row.part, row.position);
  };
  // Head rows are the project's first; the newest part's come after all messages before it.
  const positionOf = (index: number): number | null => {
    if (index < headRows) return index + 1;
    if (index < firstHeld) return null;
    return before + index - firstHeld + 1;
  };

  return (
    <>
      <BeforeUpdate read={readViewBefore} />
      {parsed.length === 0 ? (
        <EmptyState onExample={chat.onExample} />
      ) : (
        <RowWindow rows={rows} count={before + facts.shown.length} positionOf={positionOf} className="msg-window" rowClassName="msg-row">
          {rowAt}
        </RowWindow>
      )}
      {visibleTurn && <LiveStatus label={visibleTurn.label} steps={visibleTurn.steps} stopping={visibleTurn.stopping} />}
      {!visibleTurn && props.turnInOtherTab && <LiveStatus label={OTHER_TAB_TURN_TEXT} steps={NO_STEPS} stopping={false} />}
    </>
  );
});

/** What a tab shows of a turn that another tab of the program runs in the project. */
const OTHER_TAB_TURN_TEXT = 'Working in another tab';
const NO_STEPS: readonly TurnStep[] = [];

function latestPlanIndex(parsed: readonly ParsedMessage[]): number {
  for (let at = parsed.length - 1; at >= 0; at -= 1) if (parsed[at]!.plan) return at;
  return -1;
}
