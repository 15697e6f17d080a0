// The members every keyed adapter builds the same way from its tool list.
import { readReference } from '../bridge/artifactRefs';
import { emptyModelCard, type ModelCard } from '../catalogue/types';
import type { ProviderTool } from './types';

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
