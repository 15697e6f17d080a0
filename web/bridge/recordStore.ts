// What the page's modules call for projects, nodes, messages, settings and cache entries.
// Nodes and messages are shaped here so the native readers always get every member.
import { getPlatformAdapter, type StoreMethods } from './platformAdapter';
import type { MessageInput } from './records';
import { newRecordId, newRecordTime, normalizeMessage, normalizeNode } from './shaping';

export { newRecordId, newRecordTime, normalizeMessage, normalizeNode, roundNodeDuration } from './shaping';

/** The store methods the page's modules use; nodes and messages may come with members missing. */
export type RecordStore = Omit<StoreMethods, 'getProject' | 'getMessage' | 'updateMessageMeta' | 'clearCache' | 'insertMessage' | 'updateMessage'> & {
  insertMessage(message: MessageInput): Promise<null>;
  updateMessage(message: MessageInput): Promise<null>;
  newRecordId(): string;
  newRecordTime(): string;
};

export function createRecordStore(store: () => StoreMethods): RecordStore {
  return {
    createProject: (name) => store().createProject(name),
    listProjects: () => store().listProjects(),
    renameProject: (id, name) => store().renameProject(id, name),
    setHead: (projectId, nodeId) => store().setHead(projectId, nodeId),
    insertNode: (node) => store().insertNode(normalizeNode(node)),
    updateNode: (node) => store().updateNode(normalizeNode(node)),
    getNode: (id) => store().getNode(id),
    listNodes: (projectId) => store().listNodes(projectId),
    listStepNodes: (projectId, stepIds) => store().listStepNodes(projectId, stepIds),
    listOutputNodes: (projectId, skip, count) => store().listOutputNodes(projectId, skip, count),
    listRunningNodes: () => store().listRunningNodes(),
    listTimelinePage: (projectId, skip, count) => store().listTimelinePage(projectId, skip, count),
    listNodesById: (projectId, ids) => store().listNodesById(projectId, ids),
    insertMessage: (message) => store().insertMessage(normalizeMessage(message)),
    listMessages: (projectId) => store().listMessages(projectId),
    listMessagePage: (projectId, beforeId, count, reach) => store().listMessagePage(projectId, beforeId, count, reach),
    listMessagesAfter: (projectId, afterId, count) => store().listMessagesAfter(projectId, afterId, count),
    projectOutline: (projectId) => store().projectOutline(projectId),
    updateMessage: (message) => store().updateMessage(normalizeMessage(message)),
    getSetting: (key) => store().getSetting(key),
    setSetting: (key, value) => store().setSetting(key, value),
    deleteSetting: (key) => store().deleteSetting(key),
    cacheGet: (key, ttl) => store().cacheGet(key, ttl),
    cachePut: (key, value) => store().cachePut(key, value),
    cacheAge: (key) => store().cacheAge(key),
    newRecordId,
    newRecordTime,
  };
}

export const recordStore: RecordStore = createRecordStore(() => getPlatformAdapter().store);
