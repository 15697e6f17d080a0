// Every tool of a turn in one table: the tool of each action a brain answer can name, and the
// work a turn's opening hands on. The page's agent service is made with this table; tests make
// theirs from it.
import { lookTool } from './fileInspection';
import { inspectTool, searchTool } from './modelTools';
import { misfit, planTool, proposeTemplate, reviseTool } from './proposals';
import { applyPick, askTool, replyTool, selectTool } from './replies';
import { advance, executeApproved, redoTool, runJobStep, runTool } from './stepTurns';
import type { ActionTool, ActionType, TurnTools } from './turnTools';

/** Each action type's tool; the type check keeps the table complete. */
const actions: { [T in ActionType]: ActionTool<T> } = {
  reply: replyTool,
  ask: askTool,
  select: selectTool,
  search: searchTool,
  inspect: inspectTool,
  look: lookTool,
  plan: planTool,
  revise: reviseTool,
  run: runTool,
  redo: redoTool,
};

export const turnTools: TurnTools = {
  actions,
  opening: { execute: executeApproved, advance, applyPick, propose: proposeTemplate, misfit, runJobStep },
};
