// The tool methods of a turn, registered by the modules that implement them. A turn dispatches
// each action to the method registered for its type; an unregistered type is treated like a tool
// name the system does not have.
import type { TurnEndStatus } from '../core/records';
import type { AgentAction, BrainAnswer } from './brainAnswer';
import type { AgentTurn } from './turn';

export type ToolOutcome = { end: false } | { end: true; status: TurnEndStatus };

export type ActionTool = (turn: AgentTurn, say: string, action: AgentAction) => Promise<ToolOutcome>;

/** The work a turn's opening hands to the tools: run an approved step, advance a job, take a pick, plan a template. */
export interface OpeningTools {
  execute?: (turn: AgentTurn) => Promise<ToolOutcome>;
  advance?: (turn: AgentTurn) => Promise<ToolOutcome>;
  applyPick?: (turn: AgentTurn) => Promise<void>;
  propose?: (turn: AgentTurn, summary: string, steps: unknown[]) => Promise<ToolOutcome & { shown?: boolean }>;
  /** Judges an answer that says the previews do not fit; true when it refused the action with a note. */
  misfit?: (turn: AgentTurn, answer: BrainAnswer, shown: Array<{ index: number; stepId: string }>) => Promise<boolean>;
  /** One step of a job run without a brain: whether a run failed, nothing ran, or the turn ends. */
  runJobStep?: (turn: AgentTurn, index: number) => Promise<ToolOutcome & { ran: boolean; failed: boolean }>;
}

export const actionTools = new Map<AgentAction['type'], ActionTool>();
export const openingTools: OpeningTools = {};

export function registerActionTool(type: AgentAction['type'], tool: ActionTool): void {
  actionTools.set(type, tool);
}
