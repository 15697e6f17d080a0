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

export const OPERATIONS = [
  'listProviderStatus',
  'setProviderKey',
  'deleteProviderKey',
  'createProject',
  'listProjects',
  'renameProject',
  'listNodes',
  'listMessages',
  'setHead',
  'addInputNode',
  'readText',
  'agentSend',
  'agentStop',
  'agentApprove',
  'agentSettings',
  'setAgentSettings',
  'agentBrainStatus',
  'agentChooseModel',
  'agentTemplates',
  'agentUseTemplate',
  'agentSaveTemplate',
  'agentDeleteTemplate',
  'agentRunPlan',
  'agentAnswer',
  'agentSelectOutput',
  'agentSetStepModel',
  'prepareRun',
  'runStep',
  'saveArtifact',
  'transcribe',
  'localToolsAllowed',
  'setLocalToolsAllowed',
  'accountState',
  'sendCode',
  'verifyCode',
  'reviewSignIn',
  'oauth',
  'signOut',
  'completeOnboarding',
  'inviteInfo',
  'claimInvite',
  'refreshCredits',
  'pickFiles',
] as const satisfies readonly (keyof WebApi)[];

type Loader = () => Promise<Partial<WebApi>>;

/** The open dialog over the media extensions; cancelling answers no paths. */
export async function pickFiles(): Promise<string[]> {
  const { open } = await import('../core/services/dialog');
  const picked = await open({ multiple: true, filters: [{ name: 'Media and 3D', extensions: [...MEDIA_EXTENSIONS] }] });
  if (picked === null || picked === undefined) return [];
  return Array.isArray(picked) ? picked : [picked];
}

export function createAppApi(load: Loader, pick: () => Promise<string[]> = pickFiles): AppApi {
  let loading: Promise<Partial<WebApi>> | null = null;
  const loadWebApi = () => {
    // A failed load is forgotten so that a later call tries again.
    loading ??= load().catch((failure: unknown) => {
      loading = null;
      throw failure;
    });
    return loading;
  };

  const api: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const name of OPERATIONS) {
    api[name] = async (...args: unknown[]) => {
      const target = await loadWebApi();
      const method = target[name] as ((...a: unknown[]) => Promise<unknown>) | undefined;
      if (!method) throw new Error(`${name} is not available in this version of Talvo yet.`);
      return method(...args);
    };
  }
  api.pickFiles = pick;
  return Object.freeze(api) as unknown as AppApi;
}

let loadWebApi: Loader | null = null;

/** The app's entry hands in how to load the API object, once, before the first view renders. */
export function connectWebApi(load: Loader): void {
  loadWebApi = load;
}

export const appApi: AppApi = createAppApi(() => (loadWebApi ? loadWebApi() : Promise.reject(new Error('The app has not connected its API yet.'))));
