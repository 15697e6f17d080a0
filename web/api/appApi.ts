// The one road from every view to the store, the account, the keys, the artifacts and the
// agent. Each operation loads the API object behind it (the app's webApi, in its own chunk) on
// first use and calls its method of the same name.
import type { AccountApi } from './accountApi';
import type { InviteClaimResult, InviteRecord } from './invites';
import type { BrainState } from '../agent/brain';
import type { AgentSettings, StepRunRequest } from '../agent/records';
import type { TurnAnswer } from '../agent/service';
import type { Template } from '../agent/templates';
import type { CreditsStatus } from '../providers/credits';
import type { ProviderStatus } from '../providers/keyStatus';
import { MEDIA_EXTENSIONS } from '../core/format';
import type { ModelCard, PreparedInputs } from '../core/modelCards';
import type { Message, Node, Project } from '../core/records';

/** What a model run is prepared from: the step's card, prompt and capability and the chosen inputs. */
export interface PrepareRunRequest {
  card: ModelCard;
  prompt: string;
  capability: string;
  input_node_ids: string[];
}

export interface WebApi extends AccountApi {
  listProviderStatus: () => Promise<ProviderStatus[]>;
  setProviderKey: (providerId: string, key: string) => Promise<void>;
  deleteProviderKey: (providerId: string) => Promise<void>;
  createProject: (name: string) => Promise<Project>;
  listProjects: () => Promise<Project[]>;
  renameProject: (id: string, name: string) => Promise<void>;
  listNodes: (projectId: string) => Promise<Node[]>;
  listMessages: (projectId: string) => Promise<Message[]>;
  setHead: (projectId: string, nodeId: string) => Promise<void>;
  addInputNode: (projectId: string, path: string) => Promise<Node>;
  readText: (path: string) => Promise<string>;
  agentSend: (projectId: string, text: string, nodeIds: string[]) => Promise<TurnAnswer>;
  agentStop: (turnId: string) => Promise<void>;
  agentApprove: (projectId: string, messageId: string, approved: boolean) => Promise<TurnAnswer | null>;
  agentSettings: (projectId: string) => Promise<AgentSettings>;
  setAgentSettings: (projectId: string, settings: { auto_run?: unknown; budget_usd?: unknown }) => Promise<AgentSettings>;
  agentBrainStatus: () => Promise<BrainState>;
  agentChooseModel: (modelId: string) => Promise<never>;
  agentTemplates: () => Promise<Template[]>;
  agentUseTemplate: (projectId: string, templateId: string, values: Record<string, unknown>, nodeIds: string[]) => Promise<TurnAnswer>;
  agentSaveTemplate: (projectId: string, messageId: string, name: string) => Promise<Template>;
  agentDeleteTemplate: (templateId: string) => Promise<void>;
  agentRunPlan: (projectId: string, messageId: string) => Promise<TurnAnswer>;
  agentAnswer: (projectId: string, messageId: string, text: string, nodeIds: string[]) => Promise<TurnAnswer>;
  agentSelectOutput: (projectId: string, messageId: string, stepId: string, nodeId: string | null) => Promise<void>;
  agentSetStepModel: (projectId: string, messageId: string, stepId: string, modelId: string) => Promise<void>;
  prepareRun: (request: PrepareRunRequest) => Promise<PreparedInputs>;
  runStep: (request: StepRunRequest) => Promise<Node[]>;
  saveArtifact: (nodeId: string, onSaved?: (dest: string) => void) => Promise<boolean>;
  transcribe: (audio: Blob, fileName?: string) => Promise<string>;
  localToolsAllowed: () => Promise<boolean>;
  setLocalToolsAllowed: (allowed: boolean) => Promise<void>;
  inviteInfo: () => Promise<InviteRecord | null>;
  claimInvite: (code: string) => Promise<InviteClaimResult>;
  refreshCredits: () => Promise<CreditsStatus | null>;
  pickFiles: () => Promise<string[]>;
}

export type AppApi = WebApi;

// Every operation of the facade, once; the compiler holds this table and the interface above to
// the same names, so an operation added to one and not the other does not build.
const OPERATION_TABLE = {
  listProviderStatus: true,
  setProviderKey: true,
  deleteProviderKey: true,
  createProject: true,
  listProjects: true,
  renameProject: true,
  listNodes: true,
  listMessages: true,
  setHead: true,
  addInputNode: true,
  readText: true,
  agentSend: true,
  agentStop: true,
  agentApprove: true,
  agentSettings: true,
  setAgentSettings: true,
  agentBrainStatus: true,
  agentChooseModel: true,
  agentTemplates: true,
  agentUseTemplate: true,
  agentSaveTemplate: true,
  agentDeleteTemplate: true,
  agentRunPlan: true,
  agentAnswer: true,
  agentSelectOutput: true,
  agentSetStepModel: true,
  prepareRun: true,
  runStep: true,
  saveArtifact: true,
  transcribe: true,
  localToolsAllowed: true,
  setLocalToolsAllowed: true,
  accountState: true,
  sendCode: true,
  verifyCode: true,
  reviewSignIn: true,
  oauth: true,
  signOut: true,
  completeOnboarding: true,
  inviteInfo: true,
  claimInvite: true,
  refreshCredits: true,
  pickFiles: true,
} as const satisfies Record<keyof WebApi, true>;

export const OPERATIONS = Object.keys(OPERATION_TABLE) as (keyof WebApi)[];

/** The open dialog over the media extensions; cancelling answers no paths. */
export async function pickFiles(): Promise<string[]> {
  const { open } = await import('../core/services/dialog');
  const picked = await open({ multiple: true, filters: [{ name: 'Media and 3D', extensions: [...MEDIA_EXTENSIONS] }] });
  if (picked === null || picked === undefined) return [];
  return Array.isArray(picked) ? picked : [picked];
}

type Operations<T> = { [K in keyof T]: T[K] extends (...args: infer A) => Promise<infer R> ? (...args: A) => Promise<R> : never };

/**
 * An object whose operations `names` load `load`'s object on the first call (once, however many
 * calls come before it arrives) and call its method of the same name. A failed load is
 * forgotten, so a later call tries again.
 */
export function forwardOnFirstUse<T extends object, K extends keyof T & string>(names: readonly K[], load: () => Promise<T>): Pick<Operations<T>, K> {
  let target: T | null = null;
  let loading: Promise<T> | null = null;
  const loaded = () =>
    (loading ??= load().then(
      (value) => (target = value),
      (failure: unknown) => {
        loading = null;
        throw failure;
      },
    ));
  const forwarded: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const name of names) {
    const call = async (on: T, args: unknown[]) => (on[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    // Once loaded, the method starts in the same task as the call, as a direct call would.
    forwarded[name] = (...args: unknown[]) => (target ? call(target, args) : loaded().then((on) => call(on, args)));
  }
  return Object.freeze(forwarded) as unknown as Pick<Operations<T>, K>;
}

export function createAppApi(load: () => Promise<WebApi>): AppApi {
  return forwardOnFirstUse(OPERATIONS, load) as AppApi;
}

let loadWebApi: (() => Promise<WebApi>) | null = null;

/** The app's entry hands in how to load the API object, once, before the first view renders. */
export function connectWebApi(load: () => Promise<WebApi>): void {
  loadWebApi = load;
}

export const appApi: AppApi = createAppApi(() => (loadWebApi ? loadWebApi() : Promise.reject(new Error('The app has not connected its API yet.'))));
