import { useCallback, useRef, useState } from 'react';
import { failureText } from '../bridge/failureText';

/**
 * Runs one action at a time as far as the view is concerned: every action takes a new run
 * token, and only the holder of the latest token may change busy and error. Older actions
 * still finish their own steps.
 */
export function useActionRunner() {
  const runToken = useRef(0);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const runAction = useCallback(async (key: string, work: () => Promise<void>) => {
    const token = ++runToken.current;
    setBusy(key);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (runToken.current === token) setError(failureText(failure));
    } finally {
      if (runToken.current === token) setBusy(null);
    }
  }, []);

  const abandonAction = useCallback((message: string | null) => {
    runToken.current += 1;
    setBusy(null);
    setError(message);
  }, []);

  return { busy, error, setError, runAction, abandonAction };
}
