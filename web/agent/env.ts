// What a turn and the agent service reach outside themselves. Built once per page by the web API
// object; tests build one in memory.
import type { Message, Node } from '../bridge/records';
import type { InputField, ModelCard } from '../core/modelCards';
import type { AgentEvent } from '../core/records';
import type { BrainState, BrainTier, Thought } from './brain';
import type { PlanStep } from './records';

/** The Talvo credits a turn may spend: the balance, the most one run may use, what today's limit leaves. */
export interface CreditsView {
  balance: number;
  run_max: number;
  daily_left: number | null;
}

export interface RunRequest {
  projectId: string;
  step: PlanStep;
  card: ModelCard;
  inputNodeIds: string[];
  /** A stop of the turn: ends the provider request itself, not only the wait for it. */
  signal?: AbortSignal;
}

export interface PreviewOptions {
  max?: number;
}

export interface AgentEnv {
  brain(): Promise<BrainState>;
  think(tier: BrainTier, system: string, prompt: string, images?: string[]): Promise<Thought>;
  search(capability: string, query: string, prefer: string): Promise<ModelCard[]>;
  providerProblems(): Promise<string[]>;
  inspect(card: ModelCard): Promise<InputField[]>;
  run(request: RunRequest): Promise<Node[]>;
  save(message: Message): Promise<void>;
  emit(event: AgentEvent): void;
  listMessages(projectId: string): Promise<Message[]>;
  getMessage(id: string): Promise<Message | null>;
  updateMessage(message: Message): Promise<void>;
  /** Nodes of the project whose params name one of the step ids, in store order. */
  listStepNodes(projectId: string, stepIds: readonly string[]): Promise<Node[]>;
  /** Finished nodes with an output, newest first: `count` of them after the newest `skip`. */
  listOutputNodes(projectId: string, skip: number, count: number): Promise<Node[]>;
  getNode(id: string): Promise<Node | null>;
  getSetting(key: string): Promise<string | null>;
  setSetting(key: string, value: string): Promise<void>;
  providers(): Promise<string[]>;
  // Measurements the tools treat as nothing measured while absent.
  hear?(node: Node): Promise<string | null>;
  seconds?(nodeId: string): Promise<number | null>;
  examine?(node: Node, looks: string[]): Promise<string[]>;
  previews?(nodes: Node[], options: PreviewOptions): Promise<string[]>;
  describe?(node: Node): Promise<string>;
  credits?(fresh: boolean): Promise<CreditsView | null>;
}
