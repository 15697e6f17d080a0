// The shape of the tools a turn is given when it is made: one tool per action a brain answer can
// name, and the work the turn's opening hands on. A turn dispatches each action to the tool its
// table holds for that type; a type the table lacks is treated like a tool name the system does not have.
import type { TurnEndStatus } from '../core/records';
import type { AgentAction, BrainAnswer } from './brainAnswer';
import type { AgentTurn } from './turn';

export type ToolOutcome = { end: false } | { end: true; status: TurnEndStatus };

/** Every action type a tool can serve; an unknown one never has a tool. */
export type ActionType = Exclude<AgentAction['type'], 'unknown'>;

export type ActionTool<T extends ActionType = ActionType> = (turn: AgentTurn, say: string, action: Extract<AgentAction, { type: T }>) => Promise<ToolOutcome>;

/** The tool of each action type; one left out is answered as a tool the system does not have. */
export type ActionTools = { [T in ActionType]?: ActionTool<T> };

/** The work a turn's opening hands to the tools: run an approved step, advance a job, take a pick, plan a template. */
export interface OpeningTools {
  execute: (turn: AgentTurn) => Promise<ToolOutcome>;
  advance: (turn: AgentTurn) => Promise<ToolOutcome>;
  applyPick: (turn: AgentTurn) => Promise<void>;
  propose: (turn: AgentTurn, summary: string, steps: unknown[]) => Promise<ToolOutcome & { shown?: boolean }>;
  /** Judges an answer that says the previews do not fit; true when it refused the action with a note. */
  misfit: (turn: AgentTurn, answer: BrainAnswer, shown: ReadonlyArray<{ index: number; stepId: string }>) => boolean;
  /** One step of a job run without a brain: whether a run failed, nothing ran, or the turn ends. */
  runJobStep: (turn: AgentTurn, index: number) => Promise<ToolOutcome & { ran: boolean; failed: boolean }>;
}

export interface TurnTools {
  actions: ActionTools;
  opening: OpeningTools;
}
