// What a turn spends: the dollars its runs cost and hold, the Talvo credits it may use, and money
// written in the currency the person pays with.
import type { CreditsView } from './env';
import { chosenCard, currentOutput, outdatedSteps, stepCost, toCredits, type PlanState } from './planState';
import type { PlanStep } from './records';
import { moneyText } from './texts';

/** Reads the balance (fresh: brought up to date first); null when there is none to read. */
export type CreditsReader = (fresh: boolean) => Promise<CreditsView | null>;

export class TurnSpending {
  /** Whether the turn pays with Talvo credits: a provider is reached only through them. */
  readonly onCredits: boolean;
  /** The balance last read; null off credits or until a read succeeds. */
  credits: CreditsView | null = null;
  /** Set once a run was refused or failed for want of credits, so the reply does not offer more runs. */
  short = false;
  /** Dollars the turn's runs cost so far. */
  spent = 0;
  /** Dollars held for runs still going. */
  reserved = 0;
  /** Whether the brain was told once that the plan costs more credits than are left. */
  costNoted = false;

  constructor(
    providers: readonly string[],
    private readonly reader: CreditsReader | null,
  ) {
    this.onCredits = providers.some((name) => name.startsWith('Talvo credits'));
  }

  /** Reads the balance; a failed read keeps the last one. */
  async read(fresh: boolean): Promise<void> {
    if (!this.reader || !this.onCredits) return;
    const value = await this.reader(fresh);
    if (value) this.credits = value;
  }

  /** The credits a run may use now: today's limit when it leaves less than the balance, else the balance. */
  spendable(): { credits: number; daily: boolean } | null {
    if (!this.credits) return null;
    const { balance, daily_left } = this.credits;
    const daily = daily_left !== null && daily_left !== undefined && daily_left < balance;
    return { credits: daily ? daily_left : balance, daily };
  }

  money(usd: number): string {
    return moneyText(usd, this.onCredits);
  }

  /** Credits the chosen steps cost on fal, and the number of the first step the spendable credits no longer cover (-1: none). */
  stepsCredits(steps: readonly PlanStep[], filter: (step: PlanStep) => boolean): { total: number; first: number } {
    const limit = this.spendable()?.credits ?? 0;
    let total = 0;
    let first = -1;
    steps.forEach((step, index) => {
      if (!filter(step)) return;
      const card = chosenCard(step);
      if (!card || card.provider !== 'fal') return;
      const cost = stepCost(card, step);
      if (cost === null) return;
      total += toCredits(cost);
      if (first === -1 && total > limit) first = index + 1;
    });
    return { total, first };
  }

  /** Credits of the plan's runs still to do: steps without a result or with an outdated one. */
  planCredits(state: PlanState): { total: number; first: number } {
    const outdated = outdatedSteps(state);
    return this.stepsCredits(state.plan.steps, (step) => !currentOutput(state, step.id) || outdated.has(step.id));
  }
}
