// A step's ranked model candidates and its chosen model, what that model will cost for the step,
// whether a plan may start by itself, and the refusal of a revision that makes a step dearer when
// the person asked for something cheaper.
import { characterPrice, isTimedPrice, perCharacterPrice, pixelsFor, resolveDuration, timedPrice } from '../catalogue/prices';
import type { InputField, ModelCard } from '../core/modelCards';
import { TurnError, within } from './calls';
import { askedText, findCard, remember, SEARCH_GUARD_MS } from './modelTools';
import { parseReference } from './planBuild';
import { chosenCard, planEstimate, roundUsd, sameModelId, stepCost } from './planState';
import type { AgentPlan, FileRef, PlanStep } from './records';
import { INPUT_LENGTH_CAPABILITIES, wantsCheap } from './texts';
import type { AgentTurn } from './turn';

export const READING_WAIT_MS = 6000;
const BUDGET_MARGIN = 1e-9;

/** Puts the model first as the only recommended candidate, from the list or else from the shelf. */
export function prefer(turn: AgentTurn, step: PlanStep, modelId: string): void {
  const at = step.candidates.findIndex((card) => sameModelId(card.model_id, modelId));
  const found = at >= 0 ? step.candidates.splice(at, 1)[0]! : turn.seen.find((card) => sameModelId(card.model_id, modelId));
  if (!found) return;
  const card = at >= 0 ? found : { ...found };
  for (const candidate of step.candidates) candidate.recommended = false;
  card.recommended = true;
  step.candidates.unshift(card);
}

/**
 * Sets the step's candidates and chosen model. A card given on the step object is taken only when
 * `trustCard` says the step is a template's own: a card in a brain answer could carry its own price.
 */
export function shelve(turn: AgentTurn, step: PlanStep, cards: ModelCard[] | null, brainStep: unknown, trustCard = false): void {
  if (cards) step.candidates = cards;
  const item = brainStep && typeof brainStep === 'object' ? (brainStep as Record<string, unknown>) : {};
  const modelId = typeof item.model_id === 'string' ? item.model_id.trim() : '';
  const given = item.card;
  if (
    trustCard &&
    modelId &&
    given &&
    typeof given === 'object' &&
    !Array.isArray(given) &&
    typeof (given as ModelCard).model_id === 'string' &&
    sameModelId((given as ModelCard).model_id, modelId) &&
    !step.candidates.some((card) => sameModelId(card.model_id, modelId)) &&
    !findCard(turn, modelId)
  ) {
    step.candidates.push({ ...(given as ModelCard) });
  }
  if (modelId) prefer(turn, step, modelId);
  const selected = step.selected;
  if (modelId || selected === undefined || !step.candidates.some((card) => sameModelId(card.model_id, selected))) {
    const chosen = (modelId && step.candidates.find((card) => sameModelId(card.model_id, modelId))) || step.candidates[0];
    if (chosen) step.selected = chosen.model_id;
    else delete step.selected;
  }
  remember(turn, step.candidates);
}

function writeEstimate(card: ModelCard, usd: number | null, seconds: number | null): void {
  if (usd === null) {
    delete card.est_usd;
    delete card.est_seconds;
    return;
  }
  card.est_usd = roundUsd(usd);
  if (seconds === null) delete card.est_seconds;
  else card.est_seconds = seconds;
}

/** The longest positive length of the files, each read within its own limit; none when nothing reads. */
async function longestInput(turn: AgentTurn, nodeIds: readonly string[]): Promise<number | null> {
  const seconds = turn.env.seconds?.bind(turn.env);
  if (!seconds) return null;
  const lengths = await Promise.all(nodeIds.map((id) => within(READING_WAIT_MS, () => seconds(id))));
  const positive = lengths.filter((length): length is number => typeof length === 'number' && Number.isFinite(length) && length > 0);
  return positive.length > 0 ? Math.max(...positive) : null;
}

/** Writes what each card will cost for this step onto the card itself. */
export async function estimate(turn: AgentTurn, step: PlanStep, cards: readonly ModelCard[], inputNodeIds: readonly string[]): Promise<void> {
  for (const card of cards) {
    if (perCharacterPrice(card) !== null) writeEstimate(card, characterPrice(card, step.prompt), null);
  }
  const timed = cards.filter(isTimedPrice);
  if (timed.length === 0) return;
  const byInput = INPUT_LENGTH_CAPABILITIES.includes(step.capability);
  const inputLength = byInput ? longestInput(turn, inputNodeIds) : Promise.resolve(null);
  await Promise.all(
    timed.map(async (card) => {
      const [fields, length] = await Promise.all([within<InputField[]>(READING_WAIT_MS, () => turn.env.inspect(card)), inputLength]);
      const known = fields ?? [];
      const seconds = byInput ? length : resolveDuration(known, step.capability, step.prompt).seconds;
      const price = seconds === null ? null : timedPrice(card, seconds, pixelsFor(known));
      writeEstimate(card, price, price === null ? null : seconds);
    }),
  );
}

/** Estimates every step's chosen card at once under the turn's guard; what was done by a time-out stays. */
export async function estimateAll(turn: AgentTurn, steps: readonly PlanStep[], files: readonly FileRef[]): Promise<void> {
  const work = Promise.all(
    steps.map((step) => {
      const card = chosenCard(step);
      if (!card) return Promise.resolve();
      const nodeIds = step.inputs.flatMap((reference) => {
        const parsed = parseReference(reference);
        const file = parsed?.letter === 'A' && parsed.n >= 1 ? files[parsed.n - 1] : undefined;
        return file ? [file.node_id] : [];
      });
      return estimate(turn, step, [card], nodeIds);
    }),
  );
  try {
    await turn.guard(SEARCH_GUARD_MS, work);
  } catch (failure) {
    if (failure instanceof TurnError && failure.kind === 'stopped') throw failure;
  }
}

export function autoStartable(turn: AgentTurn, plan: Pick<AgentPlan, 'steps'>): boolean {
  if (plan.steps.length === 0) return false;
  const { estimate_usd, unpriced } = planEstimate(plan);
  if (unpriced > 0) return false;
  if ((estimate_usd ?? 0) > turn.turn.settings.budget_usd + BUDGET_MARGIN) return false;
  return turn.turn.localTools || !plan.steps.some((step) => chosenCard(step)?.provider === 'local');
}

/** The refusal of a revision that makes a step dearer when the person asked for something cheaper. */
export function dearer(turn: AgentTurn, before: readonly PlanStep[], after: readonly PlanStep[]): string | null {
  if (!wantsCheap(askedText(turn))) return null;
  for (const [index, step] of after.entries()) {
    const old = before.find((candidate) => candidate.id === step.id);
    const now = chosenCard(step);
    const was = old ? chosenCard(old) : null;
    if (!old || !now || !was || sameModelId(now.model_id, was.model_id)) continue;
    const newPrice = stepCost(now, step);
    const oldPrice = stepCost(was, old);
    if (newPrice === null || oldPrice === null || newPrice <= oldPrice) continue;
    return `Not changed: the user asked for a cheaper model, but ${now.display_name} costs about ${turn.spending.money(newPrice)} for step ${index + 1}, more than ${was.display_name} at ${turn.spending.money(oldPrice)}. Pick a model whose price is lower: search_models with "prefer": "cheap" lists the cheapest first, with their prices. Call a model cheaper only with both prices in front of you.`;
  }
  return null;
}
