// Handlers that stay the same object for the life of a component yet read what it holds now:
// lists and cards drawn with them are not drawn again when only those values change.
import { useCallback, useRef, useState } from 'react';

/** One object for the component's life whose members are those of the newest deps given. */
export function useLatestDeps<T extends object>(deps: T): T {
  const ref = useRef(deps);
  ref.current = deps;
  const [latest] = useState(() => new Proxy({} as T, { get: (_target, key) => ref.current[key as keyof T] }));
  return latest;
}

/** A function that stays the same across renders and calls the newest handler given. */
export function useStableHandler<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  const ref = useRef(handler);
  ref.current = handler;
  return useCallback((...args: A) => ref.current(...args), []);
}

/** The value given, or the one given before while the two are equal, so a memoised child sees no change. */
export function useKeptWhileEqual<T>(value: T, equal: (before: T, after: T) => boolean): T {
  const kept = useRef(value);
  if (kept.current !== value && !equal(kept.current, value)) kept.current = value;
  return kept.current;
}

/** Same keys with the same values. */
export function sameRecord(before: Readonly<Record<string, unknown>>, after: Readonly<Record<string, unknown>>): boolean {
  const keys = Object.keys(before);
  return keys.length === Object.keys(after).length && keys.every((key) => Object.hasOwn(after, key) && Object.is(before[key], after[key]));
}
