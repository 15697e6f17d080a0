// The facade as the workspace calls it: the agent's operations with their records.
import type { AppApi } from '../api/appApi';
import { appApi } from '../api/appApi';
import type { ModelCard, PreparedInputs } from '../core/modelCards';
import type { StepRunRequest } from '../agent/records';
import type { Message, Node } from '../core/records';
import type { AgentSettings, BrainStatus } from './agentRecords';

/** What an operation that starts a turn answers. */
export interface TurnStart {
  turn_id: string;
  user_message: Message | null;
}

export interface InviteClaim {
  ok: boolean;
  message: string;
}

export interface AgentOperations {
  agentSend: (projectId: string, text: string, nodeIds: string[]) => Promise<TurnStart>;
  agentStop: (turnId: string) => Promise<void>;
  agentApprove: (projectId: string, messageId: string, approved: boolean) => Promise<TurnStart | null>;
  agentRunPlan: (projectId: string, messageId: string) => Promise<TurnStart>;
  agentAnswer: (projectId: string, messageId: string, text: string, nodeIds: string[]) => Promise<TurnStart>;
  agentSettings: (projectId: string) => Promise<AgentSettings>;
  setAgentSettings: (projectId: string, settings: AgentSettings) => Promise<AgentSettings>;
  agentBrainStatus: () => Promise<BrainStatus>;
  agentSaveTemplate: (projectId: string, messageId: string, name: string) => Promise<unknown>;
  claimInvite: (code: string) => Promise<InviteClaim>;
  prepareRun: (request: { card: ModelCard; prompt: string; capability: string; input_node_ids: string[] }) => Promise<PreparedInputs>;
  runStep: (request: StepRunRequest) => Promise<Node[]>;
}

export type WorkspaceApi = Omit<AppApi, keyof AgentOperations> & AgentOperations;

export const workspaceApi = appApi as unknown as WorkspaceApi;
