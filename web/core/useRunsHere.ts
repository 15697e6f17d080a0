// The runs of this page for a view, apart from the registry: the agent's runs hold and release
// them without bringing React along.
import { useSyncExternalStore } from 'react';
import { hostLost, onHostLink } from '../bridge/hostLink';
import { onRunsHere, runsHere, turnKey, type RunsHere } from './runsHere';

// A run cut off with the program ends in the page and lets its node go, which would show it
// interrupted behind the "stopped" overlay. While the program is gone the views keep the runs
// they showed when it went; the page reads everything again once it is back.
let keptWhileGone: RunsHere | null = hostLost() ? runsHere() : null;
// Heard before any view's listener (this one is added first), so the views read what was kept.
onHostLink((lost) => {
  keptWhileGone = lost ? runsHere() : null;
});

function shownRuns(): RunsHere {
  return keptWhileGone ?? runsHere();
}

function onShownRuns(listener: () => void): () => void {
  const stopRuns = onRunsHere(listener);
  const stopLink = onHostLink(listener);
  return () => {
    stopRuns();
    stopLink();
  };
}

/** The runs of this page, redrawing the view as they start and end (held while the program is gone). */
export function useRunsHere(): RunsHere {
  return useSyncExternalStore(onShownRuns, shownRuns);
}

/** Whether another live page of the program runs an agent turn in the project now (held while the program is gone). */
export function useTurnElsewhere(projectId: string | null): boolean {
  return useSyncExternalStore(onShownRuns, () => projectId !== null && shownRuns().elsewhere.has(turnKey(projectId)));
}
