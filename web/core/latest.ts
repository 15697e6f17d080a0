// The newest value a component rendered with, for the handlers and subscriptions that outlive
// its render (a listener added once, a handler handed out once). It is set as the render commits,
// before any layout effect runs, so a render React throws away leaves it as it was.
import { useInsertionEffect, useRef, type RefObject } from 'react';

export function useLatest<T>(value: T): Readonly<RefObject<T>> {
  const latest = useRef(value);
  useInsertionEffect(() => {
    latest.current = value;
  });
  return latest;
}
