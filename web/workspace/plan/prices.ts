// Prices of candidates and steps, and their texts.
import { estimateCost, isTimedPrice, requestedCount } from '../../catalogue/prices';
import type { ModelCard } from '../../core/modelCards';
import { formatUsd } from '../../core/format';
import type { PlanStep } from '../agentRecords';
import { durationText } from './scenes';

export function isLocalCard(card: ModelCard | null | undefined): boolean {
  return card?.provider === 'local';
}

export function selectedCard(step: PlanStep): ModelCard | null {
  const candidates = step.candidates ?? [];
  return candidates.find((card) => card.model_id === step.selected) ?? candidates[0] ?? null;
}

export function cardPrice(card: ModelCard | null | undefined, count = 1): number | null {
  if (!card) return null;
  if (isLocalCard(card)) return 0;
  return estimateCost(card, count);
}

export function stepPrice(step: PlanStep, card: ModelCard | null = selectedCard(step)): number | null {
  return cardPrice(card, requestedCount(step.prompt ?? ''));
}

export function moneyText(dollars: number): string {
  return dollars === 0 ? '$0.00' : formatUsd(dollars);
}

/** Talvo credits for a dollar amount: whole credits, never fewer than one. */
export function creditsFor(total: number): number {
  return Math.max(1, Math.ceil(total * 100 - 1e-9));
}

export function creditsLabel(dollars: number, balance: number | null): string {
  if (balance === null) return `~${moneyText(dollars)}`;
  return `${creditsFor(dollars)} credits`;
}

export function priceText(card: ModelCard, count = 1): string | null {
  const price = cardPrice(card, count);
  if (price === null) return card.price_label?.startsWith('$') ? card.price_label : null;
  if (typeof card.est_seconds === 'number' && isTimedPrice(card)) {
    return `~${moneyText(price)} for ${durationText(card.est_seconds)}`;
  }
  return `~${moneyText(price)}`;
}
