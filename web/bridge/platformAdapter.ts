// The page's one road to every native service: store, artifact files, provider keys and
// provider HTTP. Each operation is one named command (or shell operation). It also carries the
// clock the provider layer waits on, so a test's platform brings a clock of its own.
import { asBytes } from './bytes';
import { steadyClock, type PlatformClock } from './clock';
import { hostErrorCode } from './hostFailures';
import { bridgeFetch, type InvokeFn } from './httpBridge';
import { assetUrl as defaultAssetUrl, invoke as defaultInvoke, invokeRaw as defaultInvokeRaw } from './invoke';
import { cleanExtension, isRef, isVisibleAscii, mimeForPath, pathExtension } from './paths';
import { BRIDGE_BODY_LIMIT, providerUpload, requestBodySize, type InvokeRawFn } from './providerUpload';
import type { CacheAnswer, Message, Node, NodeInput, Project, ProjectOutline, StoredArtifact } from './records';
import { roundNodeDuration } from './shaping';
import { SHELL_OPERATIONS } from './shellOperations';

export const USER_AGENT = 'talvo/0.3';
const MAX_SAFE_TTL = Number.MAX_SAFE_INTEGER;

export interface StoreMethods {
  createProject(name: string): Promise<Project>;
  listProjects(): Promise<Project[]>;
  getProject(id: string): Promise<Project | null>;
  renameProject(id: string, name: string): Promise<null>;
  setHead(projectId: string, nodeId: string): Promise<null>;
  insertNode(node: NodeInput): Promise<null>;
  updateNode(node: NodeInput): Promise<null>;
  getNode(id: string): Promise<Node | null>;
  listNodes(projectId: string): Promise<Node[]>;
  /** Nodes of the project whose params name one of the step ids, in store order. */
  listStepNodes(projectId: string, stepIds: readonly string[]): Promise<Node[]>;
  /** Finished nodes with an output, newest first: `count` of them after the newest `skip`. */
  listOutputNodes(projectId: string, skip: number, count: number): Promise<Node[]>;
  /** Nodes still "running", of every project: the runs a reload or a restart may have cut off. */
  listRunningNodes(): Promise<Node[]>;
  /** Timeline entries newest first (a step's runs are one entry): all nodes of `count` entries after the newest `skip`, in store order. */
  listTimelinePage(projectId: string, skip: number, count: number): Promise<Node[]>;
  /** The project's nodes among the ids, in store order. */
  listNodesById(projectId: string, ids: readonly string[]): Promise<Node[]>;
  insertMessage(message: Message): Promise<null>;
  listMessages(projectId: string): Promise<Message[]>;
  /**
   * The `count` messages before `beforeId` (the newest when null), reaching further back to the newest
   * message whose meta holds each of the `reach` members; store order.
   */
  listMessagePage(projectId: string, beforeId: string | null, count: number, reach: readonly string[]): Promise<Message[]>;
  /** The `count` messages after `afterId` (from the first when null), store order. */
  listMessagesAfter(projectId: string, afterId: string | null, count: number): Promise<Message[]>;
  /** How many messages and timeline entries the project has, and every message's step choices merged. */
  projectOutline(projectId: string): Promise<ProjectOutline>;
  getMessage(id: string): Promise<Message | null>;
  updateMessage(message: Message): Promise<null>;
  updateMessageMeta(id: string, metaJson: string | null): Promise<null>;
  getSetting(key: string): Promise<string | null>;
  setSetting(key: string, value: string): Promise<null>;
  deleteSetting(key: string): Promise<null>;
  cacheGet(key: string, ttl: number): Promise<CacheAnswer>;
  cachePut(key: string, value: string): Promise<null>;
  /** Whole seconds since the row was written, or null when there is none. */
  cacheAge(key: string): Promise<number | null>;
  clearCache(): Promise<null>;
}

export interface FileMethods {
  isRef(text: string): boolean;
  put(blob: Blob, ext: string, contentType?: string | null, projectId?: string | null): Promise<StoredArtifact>;
  get(path: string): Promise<Blob>;
  url(path: string): string;
  addInput(projectId: string, path: string): Promise<Node>;
  /** `onSaved` hears where the file went. */
  saveAs(path: string, name: string, onSaved?: (dest: string) => void): Promise<boolean>;
}

export interface KeyMethods {
  get(provider: string): Promise<string | null>;
  set(provider: string, key: string): Promise<null>;
  delete(provider: string): Promise<null>;
  list(): Promise<string[]>;
  supports(provider: string): Promise<boolean>;
  readonly supported: Map<string, Promise<boolean>>;
}

export interface HttpMethods {
  fetch(url: string, init: RequestInit): Promise<Response>;
}

export interface PlatformAdapter {
  readonly name: string;
  readonly store: StoreMethods;
  readonly files: FileMethods;
  readonly keys: KeyMethods;
  readonly http: HttpMethods;
  /** What the provider layer's waits and elapsed times read. */
  readonly clock: PlatformClock;
}

export interface AdapterChannel {
  invoke: InvokeFn;
  invokeRaw: InvokeRawFn;
  /** The address under which the shell serves files of the app data folder. */
  assetUrl?: (path: string) => string;
}

/** ttlSecs must go out as a plain JSON integer: capped, floored, and null when not a number. */
export function ttlSecsFor(ttl: number): number | null {
  if (typeof ttl !== 'number' || Number.isNaN(ttl)) return null;
  return Math.floor(Math.min(ttl, MAX_SAFE_TTL));
}

export function createPlatformAdapter(channel: AdapterChannel, clock: PlatformClock = steadyClock): PlatformAdapter {
  const { invoke, invokeRaw } = channel;
  const assetUrl = channel.assetUrl ?? defaultAssetUrl;

  const store: StoreMethods = {
    createProject: (name) => invoke('create_project', { name }),
    listProjects: () => invoke('list_projects'),
    getProject: (id) => invoke('get_project', { id }),
    renameProject: (id, name) => invoke('rename_project', { id, name }),
    setHead: (projectId, nodeId) => invoke('set_head', { projectId, nodeId }),
    insertNode: (node) => invoke('insert_node', { node: roundNodeDuration(node) }),
    updateNode: (node) => invoke('update_node', { node: roundNodeDuration(node) }),
    getNode: (id) => invoke('get_node', { id }),
    listNodes: (projectId) => invoke('list_nodes', { projectId }),
    listStepNodes: (projectId, stepIds) => invoke('list_step_nodes', { projectId, stepIds: [...stepIds] }),
    listOutputNodes: (projectId, skip, count) => invoke('list_output_nodes', { projectId, skip, count }),
    listRunningNodes: () => invoke('list_running_nodes'),
    listTimelinePage: (projectId, skip, count) => invoke('list_timeline_page', { projectId, skip, count }),
    listNodesById: (projectId, ids) => invoke('list_nodes_by_id', { projectId, ids: [...ids] }),
    insertMessage: (message) => invoke('insert_message', { message }),
    listMessages: (projectId) => invoke('list_messages', { projectId }),
    listMessagePage: (projectId, beforeId, count, reach) => invoke('list_messages', { projectId, beforeId, count, reach: [...reach] }),
    listMessagesAfter: (projectId, afterId, count) => invoke('list_messages', { projectId, afterId, count, oldest: true }),
    projectOutline: (projectId) => invoke('project_outline', { projectId }),
    getMessage: (id) => invoke('get_message', { id }),
    updateMessage: (message) => invoke('update_message', { message }),
    updateMessageMeta: (id, metaJson) => invoke('update_message_meta', { id, metaJson }),
    getSetting: (key) => invoke('get_setting', { key }),
    setSetting: (key, value) => invoke('set_setting', { key, value }),
    deleteSetting: (key) => invoke('delete_setting', { key }),
    cacheGet: (key, ttl) => invoke('cache_get', { key, ttlSecs: ttlSecsFor(ttl) }),
    cachePut: (key, value) => invoke('cache_put', { key, value }),
    cacheAge: (key) => invoke('cache_age', { key }),
    clearCache: () => invoke('cache_clear'),
  };

  const files: FileMethods = {
    isRef,
    async put(blob, ext, contentType, projectId) {
      const headers: Record<string, string> = { 'x-talvo-ext': cleanExtension(ext) };
      if (contentType && isVisibleAscii(contentType)) headers['x-talvo-content-type'] = contentType;
      if (projectId && isVisibleAscii(projectId)) headers['x-talvo-project'] = projectId;
      // Bytes, never the Blob itself: the desktop host cannot read a Blob body.
      return invokeRaw<StoredArtifact>('store_artifact', await blob.arrayBuffer(), headers);
    },
    async get(path) {
      const bytes = asBytes(await invoke('read_artifact', { path }));
      return new Blob([bytes], { type: mimeForPath(path) ?? '' });
    },
    url: (path) => assetUrl(path),
    addInput: (projectId, path) => invoke('add_input_node', { projectId, path }),
    async saveAs(path, name, onSaved) {
      const ext = pathExtension(name) ?? pathExtension(path);
      const filters = ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : undefined;
      const dest = await invoke<string | null>(SHELL_OPERATIONS.dialogSave, {
        defaultPath: name,
        ...(filters ? { filters } : {}),
      });
      if (dest == null) return false;
      await invoke('export_artifact', { path, dest });
      onSaved?.(dest);
      return true;
    },
  };

  const supported = new Map<string, Promise<boolean>>();
  const keys: KeyMethods = {
    get: (provider) => invoke('get_provider_key', { provider }),
    set: (provider, key) => invoke('set_provider_key', { provider, key }),
    delete: (provider) => invoke('delete_provider_key', { provider }),
    list: () => invoke('list_provider_keys'),
    supported,
    supports(provider) {
      let answer = supported.get(provider);
      if (!answer) {
        answer = invoke('get_provider_key', { provider }).then(
          () => true,
          (failure: unknown) => hostErrorCode(failure) !== 'unknown_provider',
        );
        supported.set(provider, answer);
      }
      return answer;
    },
  };

  const http: HttpMethods = {
    async fetch(url, init) {
      const headers = new Headers(init.headers);
      if (!headers.has('user-agent')) headers.set('user-agent', USER_AGENT);
      if (requestBodySize(init.body) > BRIDGE_BODY_LIMIT) return providerUpload(invokeRaw, url, init, headers);
      // An empty Origin makes the bridge send none: providers reject the page's own origin.
      headers.set('origin', '');
      const response = await bridgeFetch(invoke, url, { ...init, headers });
      return new Response(response.body, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      });
    },
  };

  return Object.freeze({ name: 'desktop', store, files, keys, http, clock });
}

// Built once as the page's scripts load; its transport is chosen on the first call.
const pageAdapter = createPlatformAdapter({ invoke: defaultInvoke, invokeRaw: defaultInvokeRaw });

/** The page's one adapter over the page's command channel. */
export function getPlatformAdapter(): PlatformAdapter {
  return pageAdapter;
}
