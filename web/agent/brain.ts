// Which brain the agent thinks with, and one round of thinking: the included agent through the
// native commands, or the fall-back model on the user's own fal or Replicate key.
import { commandClient } from '../bridge/commandClient';
import type { IncludedBrain } from '../bridge/accountRecords';
import { isCreditsKey } from '../providers/creditsKey';
import { getProviderKey } from '../providers/directory';
import { falAnyLlmText, falOpenRouterText } from '../providers/fal';
import { replicateText } from '../providers/replicate';
import { failureText } from '../bridge/failureText';
import { BrainError } from './calls';
import type { BrainTag } from './records';

export type BrainTier = 'included' | 'key' | 'none';
export type KeyProvider = 'fal' | 'replicate';

export interface BrainState {
  tier: BrainTier;
  /** The provider of the user's own key, set even with the included agent so a turn can fall back. */
  provider: KeyProvider | null;
  label: string;
  reason: string | null;
  remaining: number | null;
  resets_at: string | null;
}

export const FALLBACK_MODEL = 'google/gemini-2.5-flash';
export const FALLBACK_LABEL = 'Gemini 2.5 Flash';
export const NO_KEY_TO_THINK = 'Connect fal or Replicate so the agent can think.';
export const NO_BRAIN = 'No brain is available.';

/**
 * How the agent can think now, from the included agent's status and whether the user stored a
 * fal or Replicate key (never the credits stand-in).
 */
export function brainState(status: IncludedBrain, hasFalKey: boolean, hasReplicateKey: boolean): BrainState {
  const provider: KeyProvider | null = hasFalKey ? 'fal' : hasReplicateKey ? 'replicate' : null;
  const shared = { remaining: status.remaining, resets_at: status.resets_at };
  if (status.available) return { tier: 'included', provider, label: status.label, reason: null, ...shared };
  const reason = status.reason ?? 'unavailable';
  if (provider) return { tier: 'key', provider, label: FALLBACK_LABEL, reason, ...shared };
  return { tier: 'none', provider: null, label: 'No brain', reason, ...shared };
}

export interface FallbackAnswer {
  text: string;
  provider: KeyProvider;
  label: string;
}

/**
 * The fall-back model on the user's keys: fal's router, then fal's second text endpoint, then
 * Replicate; the first answer wins. A stop ends the sequence at once.
 */
export async function fallbackComplete(
  falKey: string | null,
  replicateKey: string | null,
  system: string,
  prompt: string,
  signal?: AbortSignal,
): Promise<FallbackAnswer> {
  const tries: Array<[KeyProvider, () => Promise<string>]> = [];
  // Runs on Talvo credits are paid runs, never a way to think.
  if (falKey && !isCreditsKey(falKey)) {
    tries.push(['fal', () => falOpenRouterText(falKey, FALLBACK_MODEL, system, prompt, signal)]);
    tries.push(['fal', () => falAnyLlmText(falKey, FALLBACK_MODEL, system, prompt, signal)]);
  }
  if (replicateKey) tries.push(['replicate', () => replicateText(replicateKey, FALLBACK_MODEL, system, prompt, signal)]);
  if (tries.length === 0) throw new Error(NO_KEY_TO_THINK);
  const failures: string[] = [];
  for (const [provider, complete] of tries) {
    try {
      return { text: await complete(), provider, label: FALLBACK_LABEL };
    } catch (failure) {
      if (signal?.aborted) throw failure;
      failures.push(failureText(failure));
    }
  }
  throw new Error(failures.join(' · '));
}

/** The fall-back brain on the keys the user stored. */
export async function fallbackBrain(system: string, prompt: string, signal?: AbortSignal): Promise<FallbackAnswer> {
  const [falKey, replicateKey] = await Promise.all([getProviderKey('fal'), getProviderKey('replicate')]);
  return fallbackComplete(falKey, replicateKey, system, prompt, signal);
}

export interface Thought {
  text: string;
  tag: BrainTag;
}

/** One round of thinking on the given tier; images go only to the included agent. */
export async function think(tier: BrainTier, system: string, prompt: string, images?: string[] | null, signal?: AbortSignal): Promise<Thought> {
  if (tier === 'included') {
    const reply = await commandClient.brainComplete(system, prompt, images);
    if (!reply.ok) {
      throw new BrainError(reply.code ?? 'other', reply.error ?? '', reply.resetsAt ?? null, reply.retryAfter ?? null);
    }
    const label = typeof reply.label === 'string' ? reply.label : '';
    return { text: typeof reply.text === 'string' ? reply.text : '', tag: { tier: 'included', provider: null, label } };
  }
  if (tier === 'key') {
    const answer = await fallbackBrain(system, prompt, signal);
    return { text: answer.text, tag: { tier: 'key', provider: answer.provider, label: answer.label } };
  }
  throw new Error(NO_BRAIN);
}
