// The shapes every provider module shares: its tools, what a run answers, and the keyed
// adapter's module shape.
import type { InputField, ModelCard, OutputKind } from '../core/modelCards';

export type { OutputKind };

export interface ProviderTool {
  id: string;
  name: string;
  capability: string;
  output: OutputKind;
  description: string;
  price: string;
  unit_price: number;
  unit: string;
  page: string;
}

export interface RunOutput {
  url: string;
  kind: OutputKind;
  content_type: string | null;
  field: string;
}

export interface RunResult {
  outputs: RunOutput[];
  text: string | null;
  raw: unknown;
  duration_ms: number;
  model_version: string | null;
}

export interface WordTiming {
  start: number;
  end: number;
  text: string;
}

export type StatusCallback = (text: string) => void;
export type RunInput = Record<string, unknown>;

export interface ProviderAdapter {
  TOOLS: readonly ProviderTool[];
  tool(id: string): ProviderTool | undefined;
  cardsFor(capability: string): ModelCard[];
  checkKey(key: string): Promise<void>;
  fields(toolId: string, extra?: unknown): InputField[];
  /** A refused reply as one sentence; MiniMax words its failures from the reply body instead. */
  friendlyError?(status: number, body: unknown, what: string): string;
  run(key: string, toolId: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult>;
  upload(path: string): Promise<string>;
}

/** A registry row: the adapter's members, its async field reader and its speech ranking. */
export interface RegistryEntry extends Omit<ProviderAdapter, 'fields'> {
  fields(toolId: string, key: string | null): Promise<InputField[]>;
  voiceRank: number;
  /** The adapter module itself, for members of its own. */
  module: ProviderAdapter;
}
