/** A finished tool call of the turn in progress. */
export interface TurnStep {
  tool: string;
  label: string;
  summary: string;
  ok: boolean;
}

/** The one turn in progress that the workspace follows, in any project. */
export interface RunningTurn {
  projectId: string;
  turnId: string | null;
  label: string;
  steps: TurnStep[];
  stopping: boolean;
  planId: string | null;
}
