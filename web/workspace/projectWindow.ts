// A large project is opened as a window: its newest messages, its newest timeline entries, the
// nodes those name, and an outline of the whole (counts, every plan's chosen versions). Older
// messages and entries are read as the user scrolls to them. Every timeline entry the window
// holds is whole (all runs of its step), so version numbers and the entry's lead stay right.
import type { ProjectOutline, ProjectWindowReads } from '../api/projectWindow';
import type { Message, Node } from '../core/records';
import { askOptions, readMeta, readPlan } from './agentRecords';
import { groupTimeline, stepIdOf } from './timeline/groupTimeline';

/** Messages read per page; the first page also reaches back to the newest question and job. */
export const MESSAGE_PAGE = 60;
/**
 * Messages read at once when the chat stands at its very top: the user asked for the start, so it
 * comes in a few large reads rather than many pages; not all at once, as one read's change is one task.
 */
export const TOP_READ = 300;
/**
 * The project's first messages, read once the opened window is idle and held apart until the
 * pages read from the end reach them: the top of the chat (Home) is then drawn from rows held.
 */
export const HEAD_READ = MESSAGE_PAGE;
/** Meta members whose newest message the first page always holds: the pending question and the open job are read from the newest ones. */
export const FIRST_PAGE_REACH: readonly string[] = ['ask', 'job'];
/** Timeline entries read per page. */
export const ENTRY_PAGE = 40;

export interface WindowState {
  /** The timeline's nodes: whole entries, a prefix of the project's entries newest first, in store order. */
  timeline: Node[];
  /** Messages of the project before the first one of the newest part held. */
  messagesBefore: number;
  /** The project's first messages while the newest part held has not reached them; else empty. */
  head: Message[];
  /** Entries of the project, held or not. */
  entries: number;
  /** Nodes of the project and what they cost together, held or not. */
  nodeCount: number;
  costUsd: number;
  olderMessages: boolean;
  olderEntries: boolean;
  /** Every message's chosen versions as read with the outline. */
  versions: Readonly<Record<string, string>>;
}

/** The plan steps and nodes the messages name: what their cards show. */
export function namedBy(messages: readonly Message[], extraIds: readonly (string | null)[] = []): { stepIds: string[]; nodeIds: string[] } {
  const stepIds = new Set<string>();
  const nodeIds = new Set<string>();
  const add = (id: unknown) => {
    if (typeof id === 'string' && id !== '') nodeIds.add(id);
  };
  extraIds.forEach(add);
  for (const message of messages) {
    if (message.role !== 'assistant') continue;
    const plan = readPlan(message);
    if (plan) {
      for (const step of plan.steps) stepIds.add(step.id);
      for (const input of plan.inputs ?? []) add(input?.node_id);
    }
    const meta = readMeta(message);
    add(meta.final_node_id);
    for (const id of Object.values(meta.current ?? {})) add(id);
    if (meta.ask) for (const option of askOptions(meta.ask)) add(option?.node_id);
    for (const id of meta.approval?.input_node_ids ?? []) add(id);
  }
  return { stepIds: [...stepIds], nodeIds: [...nodeIds] };
}

/** `list` with the records of `more` it lacks; `before` puts them in front. */
export function joinNodes(list: readonly Node[], more: readonly Node[], before = false): Node[] {
  if (more.length === 0) return list as Node[];
  const have = new Set(list.map((node) => node.id));
  const fresh = more.filter((node) => !have.has(node.id) && (have.add(node.id), true));
  if (fresh.length === 0) return list as Node[];
  return before ? [...fresh, ...list] : [...list, ...fresh];
}

/** The nodes the messages name that the page does not hold yet: whole steps, and single nodes. */
export async function readNamed(
  reads: ProjectWindowReads,
  projectId: string,
  messages: readonly Message[],
  held: readonly Node[],
  extraIds: readonly (string | null)[] = [],
): Promise<Node[]> {
  const { stepIds, nodeIds } = namedBy(messages, extraIds);
  // A step the timeline holds is held whole.
  const heldSteps = new Set<string>();
  const heldIds = new Set<string>();
  for (const node of held) {
    heldIds.add(node.id);
    const step = stepIdOf(node);
    if (step !== null) heldSteps.add(step);
  }
  const steps = stepIds.filter((id) => !heldSteps.has(id));
  const ids = nodeIds.filter((id) => !heldIds.has(id));
  const [stepNodes, idNodes] = await Promise.all([
    steps.length > 0 ? reads.stepNodes(projectId, steps) : Promise.resolve([]),
    ids.length > 0 ? reads.nodesById(projectId, ids) : Promise.resolve([]),
  ]);
  return joinNodes(stepNodes, idNodes);
}

export interface OpenedWindow {
  nodes: Node[];
  messages: Message[];
  window: WindowState;
}

/** The first window of a project. */
export async function openWindow(reads: ProjectWindowReads, projectId: string, headId: string | null): Promise<OpenedWindow> {
  const [messages, timeline, outline] = await Promise.all([
    reads.messagePage(projectId, null, MESSAGE_PAGE, FIRST_PAGE_REACH),
    reads.timelinePage(projectId, 0, ENTRY_PAGE),
    reads.outline(projectId),
  ]);
  const named = await readNamed(reads, projectId, messages, timeline, [headId]);
  return {
    nodes: joinNodes(timeline, named),
    messages,
    window: windowFrom(outline, messages.length, timeline),
  };
}

export function windowFrom(outline: ProjectOutline, held: number, timeline: Node[]): WindowState {
  const entries = Math.max(outline.timelineEntries, groupTimeline(timeline).length);
  return {
    timeline,
    messagesBefore: Math.max(0, outline.messages - held),
    head: [],
    entries,
    nodeCount: outline.nodes,
    costUsd: outline.costUsd,
    olderMessages: outline.messages > held,
    olderEntries: groupTimeline(timeline).length < entries,
    versions: outline.versions,
  };
}

/** The chat whole again once the head reaches the newest part: nothing is left between them. */
function joinedHead(messages: readonly Message[], window: WindowState, head: readonly Message[], before: number): { messages: Message[]; window: WindowState } {
  if (head.length > 0 && before <= head.length) {
    const held = new Set(messages.map((entry) => entry.id));
    return {
      messages: [...head.filter((entry) => !held.has(entry.id)), ...messages],
      window: { ...window, messagesBefore: 0, head: [], olderMessages: false },
    };
  }
  return { messages: messages as Message[], window: { ...window, messagesBefore: before, head: head as Message[], olderMessages: before > 0 } };
}

/** The lists after a page of older messages was read before the first one held. */
export function withOlderMessages(messages: readonly Message[], window: WindowState, page: readonly Message[]): { messages: Message[]; window: WindowState } {
  const have = new Set(messages.map((entry) => entry.id));
  const older = page.filter((entry) => !have.has(entry.id));
  const joined = joinedHead([...older, ...messages], window, window.head, Math.max(0, window.messagesBefore - older.length));
  // An empty page: the store has nothing more before them.
  return page.length > 0 ? joined : { ...joined, window: { ...joined.window, olderMessages: false } };
}

/** The lists after the head was read, or a page of the messages after it. */
export function withHeadMessages(messages: readonly Message[], window: WindowState, page: readonly Message[]): { messages: Message[]; window: WindowState } {
  const have = new Set([...messages, ...window.head].map((entry) => entry.id));
  const reached = page.some((entry) => messages.some((held) => held.id === entry.id));
  const head = [...window.head, ...page.filter((entry) => !have.has(entry.id))];
  // A page that meets the newest part reached it; so does a head as long as all messages before it.
  return joinedHead(messages, window, head, reached ? 0 : window.messagesBefore);
}

/**
 * The window after a node was made or changed (`was` is the page's copy before, if it had one):
 * in place, joining its entry, or a new newest entry with the runs of its step the page holds.
 */
export function timelineWith(state: WindowState, held: readonly Node[], node: Node, was: Node | undefined): WindowState {
  const window = { ...state, nodeCount: state.nodeCount + (was ? 0 : 1), costUsd: state.costUsd + (node.cost_usd ?? 0) - (was?.cost_usd ?? 0) };
  const { timeline } = window;
  const at = timeline.findIndex((entry) => entry.id === node.id);
  if (at >= 0) {
    const next = [...timeline];
    next[at] = node;
    return { ...window, timeline: next };
  }
  const step = stepIdOf(node);
  if (step === null) return { ...window, timeline: [...timeline, node], entries: window.entries + 1 };
  if (timeline.some((entry) => stepIdOf(entry) === step)) return { ...window, timeline: [...timeline, node] };
  // An older entry comes back to the top with its earlier runs.
  const earlier = held.filter((entry) => entry.id !== node.id && stepIdOf(entry) === step);
  return { ...window, timeline: [...timeline, ...earlier, node], entries: window.entries + (earlier.length === 0 ? 1 : 0) };
}
