// The catalogue as the brain sees it while planning: searches that list models with prices and
// main inputs, one model's full inputs, and the turn's shelf of seen cards that later plan steps
// and runs may name.
import { capabilityById } from '../catalogue/capabilities';
import type { InputField, ModelCard } from '../core/modelCards';
import { TurnError, within } from './calls';
import { sameModelId } from './planState';
import { truncate } from './records';
import { fieldLines, fieldSummary, priceLine, wantsCheap } from './texts';
import type { AgentTurn } from './turn';
import type { ActionTool, ToolOutcome } from './turnTools';

export const SEARCH_GUARD_MS = 25_000;
export const FIELDS_WAIT_MS = 8000;
const LISTED = 6;
const WITH_INPUTS = 4;
const NOT_ENDED: ToolOutcome = { end: false };

export const NO_MODELS_TEXT = 'No models found. Try another capability or add a query.';
export const UNKNOWN_MODEL_TEXT = 'Unknown model id. Search first and use an id from the results.';

export type SearchMode = 'cheap' | '';

const isStop = (failure: unknown) => failure instanceof TurnError && failure.kind === 'stopped';

/** The person's message that started the turn; turns started otherwise have none. */
export function askedText(turn: AgentTurn): string {
  const start = turn.turn.start;
  return start.kind === 'user' || start.kind === 'answer' ? start.text : '';
}

export function remember(turn: AgentTurn, cards: readonly ModelCard[]): void {
  for (const card of cards) {
    if (!turn.seen.some((seen) => seen.provider === card.provider && seen.model_id === card.model_id)) turn.seen.push({ ...card });
  }
}

/** A copy of the first card with this id on the shelf, else among the current plan's candidates. */
export function findCard(turn: AgentTurn, modelId: string): ModelCard | null {
  const id = modelId.trim();
  const steps = turn.plan()?.plan.steps ?? [];
  const found = [...turn.seen, ...steps.flatMap((step) => step.candidates)].find((card) => sameModelId(card.model_id, id));
  return found ? { ...found } : null;
}

export async function searchShelf(turn: AgentTurn, capability: string, query: string, mode: SearchMode): Promise<ModelCard[]> {
  try {
    return (await turn.env.search(capability, query, mode)).map((card) => ({ ...card }));
  } catch {
    return [];
  }
}

export function preferFor(turn: AgentTurn, source: unknown): SearchMode {
  const prefer = source && typeof source === 'object' ? (source as { prefer?: unknown }).prefer : undefined;
  return prefer === 'cheap' || wantsCheap(askedText(turn)) ? 'cheap' : '';
}

export function providerNames(turn: AgentTurn): string {
  return turn.turn.providers.length > 0 ? turn.turn.providers.join(' · ') : 'the catalogues';
}

/** Reads the fields of each card at once, each within its own limit; a card that fails gets none. */
async function readFields(turn: AgentTurn, cards: readonly ModelCard[]): Promise<Array<InputField[] | null>> {
  try {
    return await turn.guard(SEARCH_GUARD_MS, Promise.all(cards.map((card) => within(FIELDS_WAIT_MS, () => turn.env.inspect(card)))));
  } catch {
    return cards.map(() => null);
  }
}

export async function searchModels(turn: AgentTurn, say: string, capabilityId: string, query: string, prefer: string): Promise<void> {
  const id = capabilityId.trim();
  const what = query ? `searched ${id} "${query}"` : `searched ${id}`;
  const capability = capabilityById(id);
  if (!capability) {
    turn.note(say, what, `There is no capability "${id}". Use one of the listed ids.`);
    return;
  }
  const label = `Searching ${providerNames(turn)} · ${capability.label}`;
  turn.toolEvent('search_models', label);
  const mode: SearchMode = wantsCheap(query) ? 'cheap' : preferFor(turn, { prefer });
  let results: ModelCard[] = [];
  try {
    results = await turn.guard(SEARCH_GUARD_MS, searchShelf(turn, capability.id, query, mode));
  } catch (failure) {
    if (isStop(failure)) throw failure;
  }
  remember(turn, results);
  const listed = results.slice(0, LISTED);
  let text = NO_MODELS_TEXT;
  if (listed.length > 0) {
    const fields = await readFields(turn, listed.slice(0, WITH_INPUTS));
    const lines = [`${results.length} models for ${capability.id}:`];
    listed.forEach((card, index) => {
      const best = card.recommended ? ' · best pick' : '';
      lines.push(
        `${index + 1}. ${card.model_id} — ${card.display_name} · ${card.provider} · ${priceLine(card, turn.spending.onCredits)}${best} — ${truncate(card.description, 110)}`,
      );
      const inputs = fields[index];
      if (inputs && inputs.length > 0) lines.push(`   inputs: ${fieldSummary(inputs)}`);
    });
    text = lines.join('\n');
  }
  turn.toolDone({
    tool: 'search_models',
    label,
    summary: results.length > 0 ? `${results.length} models · best: ${results[0]!.display_name}` : 'no models found',
    ok: results.length > 0,
    providers: [...new Set(results.map((card) => card.provider))],
    models: results.map((card) => card.model_id),
  });
  turn.note(say, what, text);
}

export async function inspectModel(turn: AgentTurn, say: string, modelId: string): Promise<void> {
  const what = `inspected ${modelId}`;
  const card = findCard(turn, modelId);
  if (!card) {
    turn.note(say, what, UNKNOWN_MODEL_TEXT);
    return;
  }
  const label = `Reading ${card.display_name}'s inputs`;
  turn.toolEvent('inspect_model', label);
  let ok = true;
  let summary: string;
  let text: string;
  try {
    const fields = await turn.guard(SEARCH_GUARD_MS, turn.env.inspect(card));
    summary = fields.length > 0 ? `${fields.length} inputs` : 'no published schema';
    text = fields.length > 0 ? fieldLines(card, fields) : 'This model publishes no input schema; it takes a prompt and media by convention.';
  } catch (failure) {
    if (isStop(failure)) throw failure;
    ok = false;
    const timedOut = failure instanceof TurnError && failure.kind === 'timed_out';
    summary = timedOut ? 'timed out' : "couldn't read inputs";
    text = timedOut
      ? 'Reading the inputs timed out.'
      : `Could not read the inputs: ${truncate(failure instanceof Error ? failure.message : String(failure), 200)}`;
  }
  turn.toolDone({ tool: 'inspect_model', label, summary, ok, providers: [card.provider], models: [card.model_id] });
  turn.note(say, what, text);
}

export const searchTool: ActionTool<'search'> = async (turn, say, action) => {
  await searchModels(turn, say, action.capability, action.query, action.prefer);
  return NOT_ENDED;
};

export const inspectTool: ActionTool<'inspect'> = async (turn, say, action) => {
  await inspectModel(turn, say, action.modelId);
  return NOT_ENDED;
};
