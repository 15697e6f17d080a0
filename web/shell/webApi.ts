// The API object behind the facade. Loaded on the facade's first use, in its own chunk.
import { createAccountApi } from '../account/accountApi';
import { commandClient } from '../account/commandClient';
import { claimInvite, inviteInfo } from '../account/invites';
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { connectProviderCatalogue, providerStatusesWithAccounts } from '../catalogue/providerSources';
import { removeProviderKey } from '../providers/directory';
import { setCreditsSender } from '../providers/credits';
import { storeProviderKey } from '../providers/keyStatus';
import type { WebApi } from './appApi';

/** The maker's web application, where the agent's model is chosen. */
export const WEB_APP_URL = 'https://app.talvo.ai';

const LOCAL_TOOLS_KEY = 'local_tools';

const store = () => getPlatformAdapter().store;

// fal runs without a fal key go to the maker's service through the account client.
setCreditsSender(commandClient.credits);
// Model search and model fields ask the providers through the provider layer.
connectProviderCatalogue();

export const webApi: Partial<WebApi> = {
  ...createAccountApi(),
  inviteInfo,
  claimInvite,

  listProviderStatus: () => providerStatusesWithAccounts(),
  setProviderKey: async (provider: string, key: string) => {
    const trimmed = key.trim();
    if (trimmed === '') throw new Error('The key is empty.');
    await storeProviderKey(provider, trimmed);
  },
  deleteProviderKey: (provider: string) => removeProviderKey(provider),

  createProject: (name: string) => store().createProject(name),
  listProjects: () => store().listProjects(),
  renameProject: async (id: string, name: string) => {
    await store().renameProject(id, name);
  },
  listNodes: (projectId: string) => store().listNodes(projectId),
  listMessages: (projectId: string) => store().listMessages(projectId),
  setHead: async (projectId: string, nodeId: string) => {
    await store().setHead(projectId, nodeId);
  },
  addInputNode: (projectId: string, path: string) => getPlatformAdapter().files.addInput(projectId, path),

  localToolsAllowed: async () => (await store().getSetting(LOCAL_TOOLS_KEY)) === 'allowed',
  setLocalToolsAllowed: async (allowed: boolean) => {
    if (allowed) await store().setSetting(LOCAL_TOOLS_KEY, 'allowed');
    else await store().deleteSetting(LOCAL_TOOLS_KEY);
  },

  agentChooseModel: async () => {
    throw new Error(`Choose the agent model in the web app at ${WEB_APP_URL}; this app uses your choice from there.`);
  },
};
