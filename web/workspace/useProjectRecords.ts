// The projects, the one open, and its nodes and messages. The open project is read whole once
// when it opens; after that the page applies what it learns (agent events, its own inserts and
// updates) instead of reading it again.
import { useCallback, useRef, useState } from 'react';
import type { Message, Node, Project } from '../core/records';
import { NO_LISTS, ProjectLoads, upsertById, type ListsChange, type ProjectLists } from './projectLoads';
import type { WorkspaceApi } from './workspaceApi';

export type RecordsApi = Pick<WorkspaceApi, 'listProjects' | 'listNodes' | 'listMessages'>;

export interface ProjectRecords {
  projects: Project[];
  currentId: string | null;
  nodes: Node[];
  messages: Message[];
  /** The open project as of now, also between a change and the render that shows it. */
  openNow: () => string | null;
  messagesNow: () => Message[];
  open: (projectId: string) => void;
  reloadProjects: () => Promise<Project[]>;
  /** Reads the project whole; only the newest read of the project open now is shown. */
  loadProject: (projectId: string) => Promise<void>;
  /** loadProject of the open project, with its failure dropped. */
  reloadOpen: () => void;
  /** Changes the lists of the project if it is the one open. */
  change: (projectId: string, change: ListsChange) => void;
  upsertMessage: (message: Message) => void;
  upsertNodes: (projectId: string, nodes: readonly Node[]) => void;
}

export function useProjectRecords(api: RecordsApi, onLoaded: (projectId: string, messages: readonly Message[]) => void): ProjectRecords {
  const [projects, setProjects] = useState<Project[]>([]);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [lists, setLists] = useState<ProjectLists>(NO_LISTS);
  const [loads] = useState(() => new ProjectLoads());
  const currentRef = useRef<string | null>(currentId);
  const listsRef = useRef(lists);
  const onLoadedRef = useRef(onLoaded);
  onLoadedRef.current = onLoaded;

  const show = useCallback((next: ProjectLists) => {
    listsRef.current = next;
    setLists(next);
  }, []);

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
    setProjects(list);
    return list;
  }, [api]);

  const loadProject = useCallback(
    async (projectId: string) => {
      const ticket = loads.start(projectId);
      let loaded: { nodes: Node[]; messages: Message[] };
      try {
        const [nodes, messages] = await Promise.all([api.listNodes(projectId), api.listMessages(projectId)]);
        loaded = { nodes, messages };
      } catch (failure) {
        loads.fail(projectId, ticket);
        throw failure;
      }
      const next = loads.finish(projectId, ticket, loaded, currentRef.current);
      if (!next) return;
      onLoadedRef.current(projectId, loaded.messages);
      show(next);
    },
    [api, loads, show],
  );

  const reloadOpen = useCallback(() => {
    const id = currentRef.current;
    if (id) loadProject(id).catch(() => undefined);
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

  const upsertMessage = useCallback(
    (message: Message) => change(message.project_id, (now) => ({ ...now, messages: upsertById(now.messages, message) })),
    [change],
  );

  const upsertNodes = useCallback(
    (projectId: string, nodes: readonly Node[]) =>
      change(projectId, (now) => ({ ...now, nodes: nodes.reduce((list, node) => upsertById(list, node), now.nodes) })),
    [change],
  );

  const openNow = useCallback(() => currentRef.current, []);
  const messagesNow = useCallback(() => listsRef.current.messages, []);

  return {
    projects,
    currentId,
    nodes: lists.nodes,
    messages: lists.messages,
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
