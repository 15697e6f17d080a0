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

/** A price as the catalogue keeps it: the unit price and its unit. */
export type UnitPrice = [number, string];

/**
 * One provider as the rest of the page sees it. Providers whose models come from a live catalogue
 * (fal, Replicate) have no tools of their own and answer `search`; the optional members are what
 * only some providers offer.
 */
export interface ProviderAdapter {
  TOOLS: readonly Pick<ProviderTool, 'id' | 'name' | 'capability' | 'output' | 'description' | 'price' | 'page'>[];
  tool(id: string): Pick<ProviderTool, 'id' | 'capability' | 'output'> | undefined;
  cardsFor(capability: string): ModelCard[];
  checkKey(key: string): Promise<void>;
  fields(toolId: string, extra?: unknown): InputField[];
  /** A refused reply as one sentence; MiniMax words its failures from the reply body instead. */
  friendlyError?(status: number, body: unknown, what: string): string;
  /** `onStart` hears the run's id once the provider has it (fal on Talvo credits). */
  run(
    key: string,
    toolId: string,
    input: RunInput,
    onStatus: StatusCallback,
    signal?: AbortSignal,
    onStart?: (runId: string) => void | Promise<void>,
  ): Promise<RunResult>;
  /** An input file for a run: a reference the run can send. Providers that take the file itself only check it. */
  upload(path: string, key?: string, signal?: AbortSignal): Promise<string>;
  /** The key a run uses when it is not simply the stored key (fal: Talvo credits stand in). */
  runKey?(): Promise<string | null>;
  /** Catalogue search: fal by category and text, Replicate by text (the category unused). */
  search?(key: string | null, query: string, category: string, limit: number): Promise<ModelCard[]>;
  /** The models of one curated collection (Replicate). */
  collection?(key: string, slug: string): Promise<ModelCard[]>;
  /** Unit prices of catalogue models, by id (fal). */
  prices?(key: string | null, ids: readonly string[]): Promise<Map<string, UnitPrice>>;
  /** The key's voice library (ElevenLabs). */
  voices?(key: string): Promise<unknown[]>;
  /** The key's account summary, shown beside the provider; the signal ends a request given up on (ElevenLabs). */
  account?(key: string, signal?: AbortSignal): Promise<unknown>;
  /** Whether the provider turned this key down since the page loaded (fal). */
  keyRefused?(key: string): boolean;
}

/** A registry row: the adapter's members, its async field reader and its speech ranking. */
export interface RegistryEntry extends Omit<ProviderAdapter, 'fields'> {
  fields(toolId: string, key: string | null): Promise<InputField[]>;
  voiceRank: number;
  /** The adapter module itself, for members of its own. */
  module: ProviderAdapter;
}
