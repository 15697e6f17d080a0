// Reads of a window of a project, for a page that shows its newest part first and the rest as
// the user scrolls to it: never every node and message of a large project at once. Beside the
// facade's operations, read straight from the store.
import { recordStore } from '../bridge/recordStore';
import type { Message, Node, ProjectOutline } from '../bridge/records';

export type { ProjectOutline } from '../bridge/records';

export interface ProjectWindowReads {
  /** The `count` messages before `beforeId` (the newest when null), reaching back to the newest message whose meta holds each `reach` member. */
  messagePage: (projectId: string, beforeId: string | null, count: number, reach: readonly string[]) => Promise<Message[]>;
  /** The `count` messages after `afterId` (the project's first when null): its chat read from the top. */
  messagesAfter: (projectId: string, afterId: string | null, count: number) => Promise<Message[]>;
  /** All nodes of `count` timeline entries after the newest `skip`, in store order. */
  timelinePage: (projectId: string, skip: number, count: number) => Promise<Node[]>;
  stepNodes: (projectId: string, stepIds: readonly string[]) => Promise<Node[]>;
  nodesById: (projectId: string, ids: readonly string[]) => Promise<Node[]>;
  /** Finished nodes with an output, newest first: `count` of them after the newest `skip`. */
  outputNodes: (projectId: string, skip: number, count: number) => Promise<Node[]>;
  outline: (projectId: string) => Promise<ProjectOutline>;
}

export const projectWindowReads: ProjectWindowReads = {
  messagePage: (projectId, beforeId, count, reach) => recordStore.listMessagePage(projectId, beforeId, count, reach),
  messagesAfter: (projectId, afterId, count) => recordStore.listMessagesAfter(projectId, afterId, count),
  timelinePage: (projectId, skip, count) => recordStore.listTimelinePage(projectId, skip, count),
  stepNodes: (projectId, stepIds) => recordStore.listStepNodes(projectId, stepIds),
  nodesById: (projectId, ids) => recordStore.listNodesById(projectId, ids),
  outputNodes: (projectId, skip, count) => recordStore.listOutputNodes(projectId, skip, count),
  outline: (projectId) => recordStore.projectOutline(projectId),
};
