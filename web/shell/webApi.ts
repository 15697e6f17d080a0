// The API object behind the facade. Loaded on the facade's first use, in its own chunk.
import { createAccountApi } from '../account/accountApi';
import { invoke } from '../bridge/invoke';
import type { Message, Node, Project } from './records';
import type { WebApi } from './appApi';

/** The maker's web application, where the agent's model is chosen. */
export const WEB_APP_URL = 'https://app.talvo.ai';

const LOCAL_TOOLS_KEY = 'local_tools';

export const webApi: Partial<WebApi> = {
  ...createAccountApi(),

  createProject: (name: string) => invoke<Project>('create_project', { name }),
  listProjects: () => invoke<Project[]>('list_projects', {}),
  renameProject: async (id: string, name: string) => {
    await invoke('rename_project', { id, name });
  },
  listNodes: (projectId: string) => invoke<Node[]>('list_nodes', { projectId }),
  listMessages: (projectId: string) => invoke<Message[]>('list_messages', { projectId }),
  setHead: async (projectId: string, nodeId: string | null) => {
    await invoke('set_head', { projectId, nodeId });
  },
  addInputNode: (projectId: string, path: string) => invoke<Node>('add_input_node', { projectId, path }),

  localToolsAllowed: async () => (await invoke<string | null>('get_setting', { key: LOCAL_TOOLS_KEY })) === 'allowed',
  setLocalToolsAllowed: async (allowed: boolean) => {
    if (allowed) await invoke('set_setting', { key: LOCAL_TOOLS_KEY, value: 'allowed' });
    else await invoke('delete_setting', { key: LOCAL_TOOLS_KEY });
  },

  agentChooseModel: async () => {
    throw new Error(`Choose the agent model in the web app at ${WEB_APP_URL}; this app uses your choice from there.`);
  },
};
