// The foot line of an assistant message: who answered and what the agent did in the turn.
import { PROVIDER_NAMES } from '../../core/marks/brands';
import type { BrainTag, TraceEntry } from '../agentRecords';

export function providerLabel(id: string): string {
  return PROVIDER_NAMES[id] ?? id;
}

/** Lucide icon names by agent tool; any other tool shows sparkles. */
export const TRACE_ICONS: Readonly<Record<string, string>> = Object.freeze({
  search_models: 'search',
  inspect_model: 'scan-search',
  propose_plan: 'list-checks',
  revise_plan: 'list-checks',
  run_step: 'play',
  select_output: 'check',
  ask_user: 'message-circle-question-mark',
});

export function traceIcon(tool: string): string {
  return TRACE_ICONS[tool] ?? 'sparkles';
}

export function answeredByText(brain: BrainTag): string {
  if (brain.tier === 'included') return `Answered by ${brain.label}, included with Talvo`;
  const account = brain.provider ? ` on your ${providerLabel(brain.provider)} account` : '';
  return `Answered by ${brain.label}${account}`;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

export function traceSummary(trace: readonly TraceEntry[]): string {
  const providers = new Set<string>();
  const models = new Set<string>();
  let steps = 0;
  for (const entry of trace) {
    if (entry.tool === 'search_models') for (const id of entry.providers ?? []) providers.add(id);
    if (entry.tool === 'search_models' || entry.tool === 'inspect_model') for (const id of entry.models ?? []) models.add(id);
    if (entry.tool === 'run_step') steps += 1;
  }
  const parts: string[] = [];
  if (providers.size > 0) parts.push(`Searched ${[...providers].map(providerLabel).join(' · ')}`);
  if (models.size > 0) parts.push(`looked at ${plural(models.size, 'model')}`);
  if (steps > 0) parts.push(`ran ${plural(steps, 'step')}`);
  if (parts.length === 0 && trace.some((entry) => entry.tool === 'propose_plan')) parts.push('Planned');
  const text = parts.join(' · ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The budget field's text read on leaving it: the new budget, or null to put the current one back. */
export function readBudgetField(text: string): number | null {
  const rest = text.replace(/[^0-9.]/g, '');
  const value = rest === '' ? 0 : Number(rest);
  if (!Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, value));
}
