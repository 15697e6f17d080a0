// An agent environment held in memory, with a scripted brain, for tests of turns and the service.
import type { Message, Node } from '../bridge/records';
import type { InputField, ModelCard } from '../core/modelCards';
import type { AgentEvent } from '../core/records';
import type { BrainState, BrainTier, Thought } from './brain';
import type { AgentEnv } from './env';
import { nodeRecord } from '../bridge/testing/nodeRecord';

/** One scripted brain answer: a text, a failure, or a function of the call that gives either. */
export type ScriptedThought = string | Error | ((call: ThinkCall) => string | Error | Promise<string | Error>);

export interface ThinkCall {
  tier: BrainTier;
  system: string;
  prompt: string;
  images?: string[];
}

export const INCLUDED: BrainState = { tier: 'included', provider: null, label: 'Included agent', reason: null, remaining: null, resets_at: null };
export const NO_BRAIN_STATE: BrainState = { tier: 'none', provider: null, label: 'No brain', reason: null, remaining: null, resets_at: null };

export class MemoryEnv implements AgentEnv {
  messages: Message[] = [];
  nodes: Node[] = [];
  settings = new Map<string, string>();
  events: AgentEvent[] = [];
  calls: ThinkCall[] = [];
  script: ScriptedThought[] = [];
  brainState: BrainState = INCLUDED;
  providerNames: string[] = [];
  failSettingRead = false;
  settingWrites = 0;

  async brain(): Promise<BrainState> {
    return this.brainState;
  }

  async think(tier: BrainTier, system: string, prompt: string, images?: string[]): Promise<Thought> {
    const call: ThinkCall = { tier, system, prompt, ...(images ? { images } : {}) };
    this.calls.push(call);
    const next = this.script.shift();
    if (next === undefined) throw new Error('the script has no more answers');
    const value = typeof next === 'function' ? await next(call) : next;
    if (value instanceof Error) throw value;
    return {
      text: value,
      tag: tier === 'key' ? { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash' } : { tier: 'included', provider: null, label: 'Included agent' },
    };
  }

  async search(_capability: string, _query: string, _prefer: string): Promise<ModelCard[]> {
    return [];
  }
  async providerProblems(): Promise<string[]> {
    return [];
  }
  async inspect(_card: ModelCard): Promise<InputField[]> {
    return [];
  }
  async run(): Promise<Node[]> {
    return [];
  }
  async save(message: Message): Promise<void> {
    this.messages.push(message);
  }
  emit(event: AgentEvent): void {
    this.events.push(event);
  }
  async listMessages(projectId: string): Promise<Message[]> {
    return this.messages.filter((message) => message.project_id === projectId);
  }
  async getMessage(id: string): Promise<Message | null> {
    return this.messages.find((message) => message.id === id) ?? null;
  }
  async updateMessage(message: Message): Promise<void> {
    const at = this.messages.findIndex((item) => item.id === message.id);
    if (at < 0) throw new Error('There is no such message.');
    this.messages[at] = message;
  }
  async listStepNodes(projectId: string, stepIds: readonly string[]): Promise<Node[]> {
    return this.nodes.filter((node) => node.project_id === projectId && stepIds.includes(stepIdOf(node) as string));
  }
  async listOutputNodes(projectId: string, skip: number, count: number): Promise<Node[]> {
    const outputs = this.nodes.filter((node) => node.project_id === projectId && node.status === 'done' && node.output_path);
    return outputs.reverse().slice(skip, skip + count);
  }
  async getNode(id: string): Promise<Node | null> {
    return this.nodes.find((node) => node.id === id) ?? null;
  }
  async getSetting(key: string): Promise<string | null> {
    if (this.failSettingRead) throw new Error('The store could not be read.');
    return this.settings.get(key) ?? null;
  }
  async setSetting(key: string, value: string): Promise<void> {
    this.settingWrites++;
    this.settings.set(key, value);
  }
  async providers(): Promise<string[]> {
    return this.providerNames;
  }

  /** The events of one turn, by kind. */
  kinds(turnId: string): string[] {
    return this.events.filter((event) => event.turn_id === turnId).map((event) => event.kind);
  }
}

/** The step a node's params name, as the store reads it: a text under step_id, else null. */
export function stepIdOf(node: Node): string | null {
  try {
    const params: unknown = JSON.parse(node.params_json);
    const stepId = params !== null && typeof params === 'object' && !Array.isArray(params) ? (params as Record<string, unknown>).step_id : null;
    return typeof stepId === 'string' ? stepId : null;
  } catch {
    return null;
  }
}

export function answer(say: string, action: Record<string, unknown>): string {
  return JSON.stringify({ say, action });
}

let counter = 0;
export function node(over: Partial<Node> = {}): Node {
  counter++;
  return nodeRecord({
    id: `n${counter}`,
    project_id: 'p1',
    kind: 'input',
    title: `File ${counter}`,
    output_path: `/data/${counter}.png`,
    output_kind: 'image',
    created_at: `2025-01-01T00:00:${String(counter).padStart(2, '0')}.000000+00:00`,
    ...over,
  });
}
