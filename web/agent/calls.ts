// What can go wrong around a brain call, and the small helpers that bound every wait of a turn.
import { failureText } from '../bridge/failureText';
import type { TurnEndStatus } from '../core/records';

export type BrainErrorCode = 'daily_limit' | 'unavailable' | 'busy' | 'too_long' | 'other';

/** The brain did not answer: why, and when to try again. */
export class BrainError extends Error {
  override readonly name = 'BrainError';

  constructor(
    readonly code: BrainErrorCode | string,
    message: string,
    readonly resetsAt: string | null = null,
    readonly retryAfter: number | null = null,
  ) {
    super(message);
  }
}

export type TurnErrorKind = 'stopped' | 'timed_out' | 'brain' | 'malformed';

/** Why a brain round gave no answer. */
export class TurnError extends Error {
  override readonly name = 'TurnError';

  constructor(
    readonly kind: TurnErrorKind,
    readonly detail = '',
  ) {
    super(detail || kind);
  }
}

/** No brain can answer, so the turn ends. */
export class NoBrainError extends Error {
  override readonly name = 'NoBrainError';

  constructor(
    readonly reason: string,
    readonly resetsAt: string | null = null,
  ) {
    super(reason);
  }
}

/** What one round of a turn leaves: go on, end the turn with a status, or a step preparation refused to run. */
export type RoundResult = { end: false } | { end: true; status: TurnEndStatus } | { kind: 'refused' };

export type Attempt<T> = { ok: true; value: T } | { ok: false; error: string; cause: unknown };

/** The call's value or its failure as a value; a call that throws at once is caught too. */
export async function attempt<T>(call: () => T | Promise<T>): Promise<Attempt<T>> {
  try {
    return { ok: true, value: await call() };
  } catch (cause) {
    return { ok: false, error: failureText(cause), cause };
  }
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The call's value, or null when it fails or has not settled within ms; the call runs on. */
export function within<T>(ms: number, call: () => T | Promise<T>): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    attempt(call).then((result) => {
      clearTimeout(timer);
      resolve(result.ok ? result.value : null);
    });
  });
}

/** The call's result; after ms the controller is aborted and the wait fails with "timed out". */
export function withTimeout<T>(call: () => T | Promise<T>, ms: number, controller: AbortController): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      controller.abort();
      reject(new Error('timed out'));
    }, ms);
    attempt(call).then((result) => {
      clearTimeout(timer);
      if (result.ok) resolve(result.value);
      else reject(result.cause);
    });
  });
}

/** A turn's one cancellation. */
export class CancelToken {
  private readonly controller = new AbortController();
  private readonly settled: Promise<void>;

  constructor() {
    this.settled = new Promise((resolve) => this.controller.signal.addEventListener('abort', () => resolve(), { once: true }));
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  cancel(): void {
    this.controller.abort();
  }

  isCancelled(): boolean {
    return this.controller.signal.aborted;
  }

  /** Settles once the token is cancelled (at once when it already is). */
  cancelled(): Promise<void> {
    return this.settled;
  }
}
