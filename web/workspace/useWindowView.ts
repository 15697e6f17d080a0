// What the chat and the timeline show of a project held as a window: the timeline's own nodes,
// the whole project's counts and chosen versions, and the reads of older parts as they come
// into view. For a project read whole, the lists themselves.
import { useCallback, useEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import type { ProjectWindowReads } from '../api/projectWindow';
import type { Message, Node } from '../core/records';
import { joinNodes, TOP_READ } from './projectWindow';
import { FILES_PER_FIELD, MEDIA_KINDS } from './templates/templateForm';
import { sameRecord, useKeptWhileEqual } from './latestDeps';
import { currentVersions, type ParsedMessage } from './messageView';
import type { ProjectRecords } from './useProjectRecords';

/** Older messages are read once the chat is scrolled this many screens from its top. */
const NEAR_TOP_SCREENS = 2;

/** The side of the messages not read that a read fills from: after the head, or before the newest part. */
export type GapSide = 'head' | 'held';

export interface WindowView {
  timelineNodes: readonly Node[];
  /** For the timeline of a project held in part. */
  timelineWhole: { entries: number; nodes: number; costUsd: number; more: boolean; onNearEnd: () => void } | undefined;
  versions: Readonly<Record<string, string | null>>;
  /** Messages before the first one of the newest part held. */
  before: number;
  /** The project's first messages, held apart (see `WindowState.head`). */
  head: readonly Message[];
  /** For the chat: the messages between the head and the newest part came near the viewport, on one side. */
  onNearGap: (side: GapSide, count?: number) => void;
  /** For the chat's scroller, beside the stick's own handler. */
  onChatScroll: (event: UIEvent<HTMLElement>) => void;
}

export function useWindowView(
  records: Pick<ProjectRecords, 'nodes' | 'messages' | 'window' | 'loadOlderMessages' | 'loadHead' | 'loadOlderEntries'>,
  parsed: readonly ParsedMessage[],
): WindowView {
  const { nodes, messages, window, loadOlderMessages, loadHead, loadOlderEntries } = records;
  const held = useMemo(() => currentVersions(parsed), [parsed]);
  // Messages held are the newest ones, so their choices win over the outline's.
  const outlineVersions = window?.versions;
  const versions = useKeptWhileEqual(
    useMemo(() => (outlineVersions ? { ...outlineVersions, ...held } : held), [outlineVersions, held]),
    sameRecord,
  );
  const entries = window?.entries;
  const nodeCount = window?.nodeCount;
  const costUsd = window?.costUsd;
  const more = window?.olderEntries;
  const timelineWhole = useMemo(
    () =>
      entries === undefined || nodeCount === undefined || costUsd === undefined
        ? undefined
        : { entries, nodes: nodeCount, costUsd, more: more === true, onNearEnd: loadOlderEntries },
    [entries, nodeCount, costUsd, more, loadOlderEntries],
  );
  const olderMessages = window?.olderMessages === true;
  const head = window?.head ?? NO_MESSAGES;
  const headHeld = head.length > 0;
  // Once the opened window is idle, the chat's first messages are read, so that its top is drawn
  // at once from rows held; a project opened whole or with its start held has nothing to read.
  useEffect(() => {
    if (!olderMessages || headHeld) return;
    return whenIdle(() => loadHead());
  }, [olderMessages, headHeld, loadHead]);
  // Scrolled to the very top (not just near it), the chat goes on reading until its first message.
  const atTop = useRef(false);
  const onChatScroll = useCallback(
    (event: UIEvent<HTMLElement>) => {
      const element = event.currentTarget;
      atTop.current = element.scrollTop <= 1;
      // With the head held, the top is the start; the list reads the messages after it as they come near.
      if (headHeld) return;
      // In a task of its own: the read's request is not made in the scroll's task that draws rows.
      // At the very top (Home, or a scroll that outran the pages) the rest is read at once.
      const count = atTop.current ? TOP_READ : undefined;
      if (olderMessages && element.scrollTop < element.clientHeight * NEAR_TOP_SCREENS) setTimeout(() => loadOlderMessages(count), 0);
    },
    [olderMessages, headHeld, loadOlderMessages],
  );
  useEffect(() => {
    if (olderMessages && !headHeld && atTop.current) loadOlderMessages(TOP_READ);
  }, [messages, olderMessages, headHeld, loadOlderMessages]);
  const onNearGap = useCallback(
    (side: GapSide, count?: number) => (side === 'head' ? loadHead(count) : loadOlderMessages(count)),
    [loadHead, loadOlderMessages],
  );
  return {
    timelineNodes: window?.timeline ?? nodes,
    timelineWhole,
    versions,
    before: window?.messagesBefore ?? 0,
    head,
    onNearGap,
    onChatScroll,
  };
}

const NO_MESSAGES: readonly Message[] = [];

/** Runs `task` when the page is next idle (or soon, where idle callbacks are not offered); returns the cancel. */
function whenIdle(task: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(task);
    return () => cancelIdleCallback(handle);
  }
  const handle = setTimeout(task, 0);
  return () => clearTimeout(handle);
}

/** Finished outputs read per page for the templates dialog. */
const OUTPUT_PAGE = 48;

/**
 * The nodes the templates dialog offers files from. For a project held in part, its finished
 * outputs are read newest first until every media kind has a field's worth or none are left.
 */
export function useTemplateNodes(
  reads: ProjectWindowReads | undefined,
  projectId: string | null,
  open: boolean,
  held: readonly Node[],
  windowed: boolean,
): readonly Node[] {
  const [read, setRead] = useState<{ projectId: string; nodes: Node[] } | null>(null);
  useEffect(() => {
    if (!open || !windowed || !reads || projectId === null) return;
    let live = true;
    (async () => {
      const newestFirst: Node[] = [];
      for (let skip = 0; ; skip += OUTPUT_PAGE) {
        const page = await reads.outputNodes(projectId, skip, OUTPUT_PAGE);
        newestFirst.push(...page);
        const full = MEDIA_KINDS.every((kind) => newestFirst.filter((node) => node.output_kind === kind).length >= FILES_PER_FIELD);
        if (page.length < OUTPUT_PAGE || full) break;
      }
      if (live) setRead({ projectId, nodes: newestFirst.reverse() });
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [reads, projectId, open, windowed]);
  if (!windowed) return held;
  // Outputs made since the read come after it, as the newest.
  return read && read.projectId === projectId
    ? joinNodes(
        read.nodes,
        held.filter((node) => node.status === 'done' && node.output_path),
      )
    : [];
}
