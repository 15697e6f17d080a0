// The members every keyed adapter builds the same way from its tool list.
import { readReference, referenceName } from '../bridge/artifactRefs';
import { emptyModelCard, type ModelCard } from '../core/modelCards';
import { clock } from './clock';
import type { ProviderAdapter, ProviderTool, RunOutput, RunResult, StatusCallback } from './types';

export function findTool(tools: readonly ProviderTool[], id: string): ProviderTool | undefined {
  return tools.find((tool) => tool.id === id);
}

export function toolCards(provider: string, tools: readonly ProviderTool[], capability: string): ModelCard[] {
  return tools
    .filter((tool) => tool.capability === capability)
    .map((tool) => ({
      ...emptyModelCard(),
      provider,
      model_id: tool.id,
      display_name: tool.name,
      category: tool.capability,
      description: tool.description,
      tags: [tool.output],
      page_url: tool.page,
      price_label: tool.price,
      unit_price: tool.unit_price,
      unit: tool.unit,
    }));
}

export function unknownToolError(providerName: string, id: string): Error {
  return new Error(`unknown ${providerName} tool ${id}`);
}

/** An adapter's upload: the file must be readable; the adapter sends it itself during the run. */
export async function checkReadable(path: string): Promise<string> {
  try {
    await readReference(path);
  } catch {
    throw new Error(`${path} is missing`);
  }
  return path;
}

/**
 * The members of an adapter whose models come from a live catalogue (fal, Replicate): no tools of
 * its own, fields read from each model's schema, and a key tried when it is first used.
 */
export const CATALOGUE_ONLY = Object.freeze({
  TOOLS: [] as const,
  tool: () => undefined,
  cardsFor: () => [] as ModelCard[],
  checkKey: async () => undefined,
  fields: () => [],
});

export type FileUploader = (key: string, bytes: Blob, name: string, signal?: AbortSignal) => Promise<string>;

/** Reads an input file and hands its bytes, named by the path, to a provider's uploader. */
export function uploadingWith(upload: FileUploader) {
  return async (key: string, path: string, signal?: AbortSignal) => upload(key, await readReference(path, signal), referenceName(path), signal);
}

type ToolArguments = [
  id: string,
  name: string,
  capability: string,
  output: ProviderTool['output'],
  description: string,
  price: string,
  unit_price: number,
  unit: string,
  page?: string,
];

/** A maker of tool entries whose pages lie below docs (page is the path after it; none names docs itself). */
export function toolMaker(docs: string): (...entry: ToolArguments) => ProviderTool {
  return (id, name, capability, output, description, price, unit_price, unit, page = '') => ({
    id,
    name,
    capability,
    output,
    description,
    price,
    unit_price,
    unit,
    page: `${docs}${page}`,
  });
}

/** A keyed adapter from its tool list and the members that differ; uploads only check the file. */
export function keyedAdapter(provider: string, tools: readonly ProviderTool[], members: Pick<ProviderAdapter, 'checkKey' | 'fields' | 'run'>): ProviderAdapter {
  return {
    TOOLS: tools,
    tool: (id) => findTool(tools, id),
    cardsFor: (capability) => toolCards(provider, tools, capability),
    ...members,
    upload: checkReadable,
  };
}

/** A run's frame: an unknown tool fails before anything is sent, "running" is reported, and the run is timed. */
export async function timedRun(
  providerName: string,
  tools: readonly ProviderTool[],
  toolId: string,
  onStatus: StatusCallback,
  make: () => Promise<{ outputs: RunOutput[]; text?: string | null; raw: unknown }>,
): Promise<RunResult> {
  const startedAt = clock().now();
  if (!findTool(tools, toolId)) throw unknownToolError(providerName, toolId);
  onStatus('running');
  const { outputs, text = null, raw } = await make();
  return { outputs, text, raw, duration_ms: clock().now() - startedAt, model_version: null };
}
