// Handlers that stay the same object for the life of a component yet read what it holds now:
// lists and cards drawn with them are not drawn again when only those values change.
import { useCallback, useState } from 'react';
import { useLatest } from '../core/latest';

/** One object for the component's life whose members are those of the newest deps given. */
export function useLatestDeps<T extends object>(deps: T): T {
  const latest = useLatest(deps);
  const [stable] = useState(() => new Proxy({} as T, { get: (_target, key) => latest.current[key as keyof T] }));
  return stable;
}

/** A function that stays the same across renders and calls the newest handler given. */
export function useStableHandler<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  const latest = useLatest(handler);
  return useCallback((...args: A) => latest.current(...args), [latest]);
}

/** The value given, or the one given before while the two are equal, so a memoised child sees no change. */
export function useKeptWhileEqual<T>(value: T, equal: (before: T, after: T) => boolean): T {
  const [kept, setKept] = useState(value);
  if (kept === value || equal(kept, value)) return kept;
  // A new value is kept for the renders after this one; this one draws with it already.
  setKept(value);
  return value;
}

/** Same keys with the same values. */
export function sameRecord(before: Readonly<Record<string, unknown>>, after: Readonly<Record<string, unknown>>): boolean {
  const keys = Object.keys(before);
  return keys.length === Object.keys(after).length && keys.every((key) => Object.hasOwn(after, key) && Object.is(before[key], after[key]));
}
