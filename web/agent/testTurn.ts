// A turn built straight on an environment, for tests of the tools a turn dispatches to.
import { CancelToken } from './calls';
import type { TurnContext } from './liveTurns';
import { INCLUDED, MemoryEnv } from './memoryEnv';
import type { PlanState } from './planState';
import { turnTools } from './tools';
import { AgentTurn } from './turn';
import type { TurnTools } from './turnTools';

export function turnOn(
  env: MemoryEnv = new MemoryEnv(),
  over: Partial<TurnContext> = {},
  plan: PlanState | null = null,
  tools: TurnTools = turnTools,
): AgentTurn {
  const context: TurnContext = {
    projectId: 'p1',
    turnId: 't1',
    start: { kind: 'user', text: 'go' },
    refs: [],
    attached: 0,
    history: [],
    plan,
    settings: { auto_run: false, budget_usd: 0.5 },
    providers: [],
    inbox: { take: () => [] },
    localTools: false,
    ...over,
  };
  return new AgentTurn(env, context, new CancelToken(), INCLUDED, tools);
}
