// Which load of a project's nodes and messages may be shown, and what the page changed before
// it landed. Only the newest load of the project open now applies: a slow answer for a project
// the user has left would otherwise paint its messages into the one open now. Changes made from
// the project's opening until its newest load lands (events, the page's own inserts) are replayed
// on top of that load's answer, since the store may have read before they happened.
import type { Message, Node } from '../core/records';
import type { WindowState } from './projectWindow';

export interface ProjectLists {
  /** The project these lists belong to; null before the first load lands. */
  projectId: string | null;
  nodes: Node[];
  messages: Message[];
  /** For a project read as a window: its timeline and what lies outside; null when read whole. */
  window: WindowState | null;
}

export type ListsChange = (lists: ProjectLists) => ProjectLists;

export const NO_LISTS: ProjectLists = { projectId: null, nodes: [], messages: [], window: null };

export class ProjectLoads {
  private count = 0;
  private readonly latest = new Map<string, number>();
  private readonly since = new Map<string, ListsChange[]>();

  /** The project opens: what changes in it from now on waits for its load. */
  open(projectId: string): void {
    if (!this.since.has(projectId)) this.since.set(projectId, []);
  }

  /** A load of the project starts; the ticket it answers with. */
  start(projectId: string): number {
    const ticket = ++this.count;
    this.latest.set(projectId, ticket);
    this.open(projectId);
    return ticket;
  }

  /** A change of the project's lists, kept for its load while one is to land. */
  record(projectId: string, change: ListsChange): void {
    this.since.get(projectId)?.push(change);
  }

  /** The lists to show for a load's answer, or null when it is not the newest load of the project open now. */
  finish(
    projectId: string,
    ticket: number,
    loaded: Omit<ProjectLists, 'projectId' | 'window'> & { window?: WindowState | null },
    openNow: string | null,
  ): ProjectLists | null {
    if (this.latest.get(projectId) !== ticket) return null;
    const changes = this.since.get(projectId) ?? [];
    this.since.delete(projectId);
    if (openNow !== projectId) return null;
    const start: ProjectLists = { projectId, nodes: loaded.nodes, messages: loaded.messages, window: loaded.window ?? null };
    return changes.reduce((lists, change) => change(lists), start);
  }

  /** A load that failed: nothing waits for it any more. */
  fail(projectId: string, ticket: number): void {
    if (this.latest.get(projectId) === ticket) this.since.delete(projectId);
  }
}

export const upsertById = <T extends { id: string }>(list: readonly T[], record: T): T[] =>
  list.some((entry) => entry.id === record.id) ? list.map((entry) => (entry.id === record.id ? record : entry)) : [...list, record];
