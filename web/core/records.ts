// Readers for the JSON texts that the store's records carry.

import type { Message, Node } from '../bridge/records';

export type { Message, Node, Project } from '../bridge/records';

/** The tools a turn's trace and tool events name; redone steps are traced as `run_step`. */
export type TraceTool = 'search_models' | 'inspect_model' | 'inspect_file' | 'propose_plan' | 'revise_plan' | 'run_step' | 'select_output';

/** How a turn ended, as its final "done" event says. */
export type TurnEndStatus = 'done' | 'awaiting_approval' | 'awaiting_input' | 'stopped' | 'failed' | 'capped' | 'no_brain';

/** The detail of "agent://event": what the agent is doing for one project's turn. */
export type AgentEvent = { project_id: string; turn_id: string } & (
  | { kind: 'thinking'; label: string }
  | { kind: 'tool'; tool: TraceTool; label: string; step_id?: string }
  | { kind: 'tool_result'; tool: TraceTool; label: string; summary: string; ok: boolean; step_id?: string }
  | { kind: 'message' | 'plan' | 'approval' | 'ask' | 'job' | 'error'; message: Message }
  | { kind: 'done'; status: TurnEndStatus }
);

function parseObject(text: string | null | undefined): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function readParams(node: Pick<Node, 'params_json'>): Record<string, unknown> {
  return parseObject(node.params_json) ?? {};
}
