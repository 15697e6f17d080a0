// The runs of this page for a view, apart from the registry: the agent's runs hold and release
// them without bringing React along.
import { useSyncExternalStore } from 'react';
import { onRunsHere, runsHere, type RunsHere } from './runsHere';

/** The runs of this page, redrawing the view as they start and end. */
export function useRunsHere(): RunsHere {
  return useSyncExternalStore(onRunsHere, runsHere);
}
