// The projects, the one open, and its nodes and messages. The open project is read once when
// it opens (as a window of its newest part when the facade offers window reads, else whole);
// after that the page applies what it learns (agent events, its own inserts and updates)
// instead of reading it again, and reads older parts of a window as they are scrolled to.
import { useCallback, useRef, useState } from 'react';
import { hostLost } from '../bridge/hostLink';
import type { Message, Node, Project } from '../core/records';
import { NO_LISTS, ProjectLoads, upsertById, type ListsChange, type ProjectLists } from './projectLoads';
import {
  ENTRY_PAGE,
  HEAD_READ,
  joinNodes,
  MESSAGE_PAGE,
  openWindow,
  readNamed,
  timelineWith,
  withHeadMessages,
  withOlderMessages,
  type WindowState,
} from './projectWindow';
import { groupTimeline } from './timeline/groupTimeline';
import type { WorkspaceApi } from './workspaceApi';

export type RecordsApi = Pick<WorkspaceApi, 'listProjects' | 'listNodes' | 'listMessages' | 'window'>;

/** Told what the open project's messages are as the records learn them; one object for the hook's life. */
export interface MessageWatch {
  /** The history a project opened with, before it is shown. */
  loaded?: (projectId: string, history: readonly Message[]) => void;
  /** A page of older messages read as the chat scrolls up, before it is shown. */
  older?: (messages: readonly Message[]) => void;
  /** The messages shown from now on. */
  shown?: (messages: readonly Message[]) => void;
}

const UNWATCHED: MessageWatch = {};

export interface ProjectRecords {
  projects: Project[];
  currentId: string | null;
  nodes: Node[];
  messages: Message[];
  /** What lies outside the lists when the project was read as a window; null when read whole. */
  window: WindowState | null;
  /** Reads the `count` messages (a page unless told) before the first one held, once at a time. */
  loadOlderMessages: (count?: number) => void;
  /**
   * Reads the project's first messages when they are not held (see `WindowState.head`), else the
   * `count` messages after them (a page unless told); once at a time.
   */
  loadHead: (count?: number) => void;
  /** Reads the next page of older timeline entries, once at a time. */
  loadOlderEntries: () => void;
  /** The open project as of now, also between a change and the render that shows it. */
  openNow: () => string | null;
  messagesNow: () => Message[];
  open: (projectId: string) => void;
  reloadProjects: () => Promise<Project[]>;
  /** Reads the project whole; only the newest read of the project open now is shown. */
  loadProject: (projectId: string) => Promise<void>;
  /** loadProject of the open project, with its failure dropped; settles once it has read it. */
  reloadOpen: () => Promise<void>;
  /** Changes the lists of the project if it is the one open. */
  change: (projectId: string, change: ListsChange) => void;
  upsertMessage: (message: Message) => void;
  upsertNodes: (projectId: string, nodes: readonly Node[]) => void;
}

export function useProjectRecords(api: RecordsApi, watch: MessageWatch = UNWATCHED): ProjectRecords {
  const [projects, setProjects] = useState<Project[]>([]);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [lists, setLists] = useState<ProjectLists>(NO_LISTS);
  const [loads] = useState(() => new ProjectLoads());
  const currentRef = useRef<string | null>(currentId);
  const listsRef = useRef(lists);
  const projectsRef = useRef(projects);

  const show = useCallback(
    (next: ProjectLists) => {
      // While the program is gone the lists keep what they showed; the page reads them again
      // once it is back (see heldWhileGone).
      if (hostLost()) return;
      listsRef.current = next;
      setLists(next);
      watch.shown?.(next.messages);
    },
    [watch],
  );

  const open = useCallback(
    (projectId: string) => {
      loads.open(projectId);
      currentRef.current = projectId;
      setCurrentId(projectId);
    },
    [loads],
  );

  const reloadProjects = useCallback(async () => {
    const list = await api.listProjects();
    projectsRef.current = list;
    setProjects(list);
    return list;
  }, [api]);

  const loadProject = useCallback(
    async (projectId: string) => {
      const ticket = loads.start(projectId);
      let loaded: { nodes: Node[]; messages: Message[]; window?: WindowState | null };
      try {
        if (api.window) {
          const head = projectsRef.current.find((project) => project.id === projectId)?.head_node_id ?? null;
          loaded = await openWindow(api.window, projectId, head);
        } else {
          const [nodes, messages] = await Promise.all([api.listNodes(projectId), api.listMessages(projectId)]);
          loaded = { nodes, messages };
        }
      } catch (failure) {
        loads.fail(projectId, ticket);
        throw failure;
      }
      const next = loads.finish(projectId, ticket, loaded, currentRef.current);
      if (!next) return;
      watch.loaded?.(projectId, loaded.messages);
      show(next);
    },
    [api, loads, show, watch],
  );

  const reloadOpen = useCallback(async () => {
    const id = currentRef.current;
    if (id) await loadProject(id).catch(() => undefined);
  }, [loadProject]);

  const change = useCallback(
    (projectId: string, apply: ListsChange) => {
      if (projectId !== currentRef.current) return;
      loads.record(projectId, apply);
      // Lists still showing the project left behind wait for the load, which replays this.
      if (listsRef.current.projectId === projectId) show(apply(listsRef.current));
    },
    [loads, show],
  );

  // The outline's versions are read again when a message outside the window changes.
  const refreshOutline = useCallback(
    (projectId: string) => {
      api.window?.outline(projectId).then(
        (outline) =>
          change(projectId, (now) =>
            now.window
              ? { ...now, window: { ...now.window, versions: outline.versions, entries: Math.max(now.window.entries, outline.timelineEntries) } }
              : now,
          ),
        () => undefined,
      );
    },
    [api, change],
  );

  const upsertMessage = useCallback(
    (message: Message) => {
      const projectId = message.project_id;
      const now = listsRef.current;
      const first = now.messages[0];
      const outside =
        now.projectId === projectId &&
        now.window?.olderMessages === true &&
        first !== undefined &&
        !now.messages.some((entry) => entry.id === message.id) &&
        message.created_at < first.created_at;
      if (outside) {
        // A message of the head held apart changes there.
        if (now.window?.head.some((entry) => entry.id === message.id)) {
          change(projectId, (lists) => (lists.window ? { ...lists, window: { ...lists.window, head: upsertById(lists.window.head, message) } } : lists));
        }
        refreshOutline(projectId);
        return;
      }
      change(projectId, (lists) => ({ ...lists, messages: upsertById(lists.messages, message) }));
    },
    [change, refreshOutline],
  );

  const upsertNodes = useCallback(
    (projectId: string, nodes: readonly Node[]) =>
      change(projectId, (now) => {
        if (!now.window) return { ...now, nodes: nodes.reduce((list, node) => upsertById(list, node), now.nodes) };
        let all = now.nodes;
        let window = now.window;
        for (const node of nodes) {
          const was = all.find((entry) => entry.id === node.id);
          all = upsertById(all, node);
          window = timelineWith(window, all, node, was);
        }
        return { ...now, nodes: all, window };
      }),
    [change],
  );

  const olderMessagesLoading = useRef(false);
  const loadOlderMessages = useCallback(
    (count: number = MESSAGE_PAGE) => {
      const now = listsRef.current;
      const reads = api.window;
      const projectId = now.projectId;
      const first = now.messages[0];
      if (!reads || !projectId || !now.window?.olderMessages || !first || olderMessagesLoading.current) return;
      // With the head held, no further back than where it ends.
      const gap = now.window.messagesBefore - now.window.head.length;
      olderMessagesLoading.current = true;
      (async () => {
        const page = await reads.messagePage(projectId, first.id, now.window!.head.length > 0 ? Math.min(count, gap) : count, []);
        const named = await readNamed(reads, projectId, page, now.nodes);
        watch.older?.(page);
        // Free before the change shows, so that what the new rows bring into view may read on.
        olderMessagesLoading.current = false;
        change(projectId, (lists) => {
          if (!lists.window) return lists;
          return { ...lists, ...withOlderMessages(lists.messages, lists.window, page), nodes: joinNodes(lists.nodes, named) };
        });
      })()
        .catch(() => undefined)
        .finally(() => {
          olderMessagesLoading.current = false;
        });
    },
    [api, change, watch],
  );

  const headLoading = useRef(false);
  const loadHead = useCallback(
    (count: number = MESSAGE_PAGE) => {
      const now = listsRef.current;
      const reads = api.window;
      const projectId = now.projectId;
      const window = now.window;
      if (!reads || !projectId || !window?.olderMessages || headLoading.current) return;
      const last = window.head.at(-1);
      // A short way to the start is read as older messages are: the chat is then whole.
      if (!last && window.messagesBefore <= HEAD_READ) {
        loadOlderMessages(window.messagesBefore);
        return;
      }
      const asked = last ? Math.min(count, window.messagesBefore - window.head.length) : HEAD_READ;
      headLoading.current = true;
      (async () => {
        const page = await reads.messagesAfter(projectId, last?.id ?? null, asked);
        const named = await readNamed(reads, projectId, page, now.nodes);
        watch.older?.(page);
        headLoading.current = false;
        change(projectId, (lists) => {
          // Only while the head is where it was read from: the newest part may have reached the start meanwhile.
          if (!lists.window?.olderMessages || lists.window.head.at(-1) !== last) return lists;
          return { ...lists, ...withHeadMessages(lists.messages, lists.window, page), nodes: joinNodes(lists.nodes, named) };
        });
      })()
        .catch(() => undefined)
        .finally(() => {
          headLoading.current = false;
        });
    },
    [api, change, loadOlderMessages, watch],
  );

  const olderEntriesLoading = useRef(false);
  const loadOlderEntries = useCallback(() => {
    const now = listsRef.current;
    const reads = api.window;
    const projectId = now.projectId;
    if (!reads || !projectId || !now.window?.olderEntries || olderEntriesLoading.current) return;
    olderEntriesLoading.current = true;
    const held = groupTimeline(now.window.timeline).length;
    (async () => {
      const page = await reads.timelinePage(projectId, held, ENTRY_PAGE);
      olderEntriesLoading.current = false;
      change(projectId, (lists) => {
        if (!lists.window) return lists;
        const timeline = joinNodes(lists.window.timeline, page, true);
        const count = groupTimeline(timeline).length;
        return {
          ...lists,
          nodes: joinNodes(lists.nodes, page),
          window: { ...lists.window, timeline, olderEntries: page.length > 0 && count < lists.window.entries },
        };
      });
    })()
      .catch(() => undefined)
      .finally(() => {
        olderEntriesLoading.current = false;
      });
  }, [api, change]);

  const openNow = useCallback(() => currentRef.current, []);
  const messagesNow = useCallback(() => listsRef.current.messages, []);

  return {
    projects,
    currentId,
    nodes: lists.nodes,
    messages: lists.messages,
    window: lists.window,
    loadOlderMessages,
    loadHead,
    loadOlderEntries,
    openNow,
    messagesNow,
    open,
    reloadProjects,
    loadProject,
    reloadOpen,
    change,
    upsertMessage,
    upsertNodes,
  };
}
