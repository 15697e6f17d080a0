// The API object behind the facade. The account's operations answer from here, so the sign-in
// screens load nothing more; every other operation loads the page's services (their own chunk)
// on its first call and is answered by them.
import { createAccountApi } from '../api/accountApi';
import { forwardOnFirstUse, OPERATIONS, pickFiles, type WebApi } from '../api/appApi';
import { shareRunsHere } from '../core/runsHere';
import type { PageServices } from './pageServices';

/** Loads the chunk of the page's services without building them, so they are at hand when first called. */
export const loadPageServices = () => import('./pageServices');

// Runs a reload or restart cut off are resumed this long after the API object is built, and
// again each time the page becomes visible.
const RESUME_DELAY_MS = 5000;

let started: WebApi | null = null;

function resumeOnStartAndReturn(): void {
  if (typeof document === 'undefined') return;
  const resume = () => void loadPageServices().then((module) => module.resumeInterruptedRuns());
  setTimeout(resume, RESUME_DELAY_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') resume();
  });
}

/** The page's one API object, built on the first call. */
export function startWebApi(): WebApi {
  if (started) return started;
  const own = { ...createAccountApi(), pickFiles };
  const services = OPERATIONS.filter((name): name is keyof PageServices => !(name in own));
  started = { ...own, ...forwardOnFirstUse(services, () => loadPageServices().then((module) => module.startPageServices())) };
  // Other tabs of the program learn what this one carries out, and this one what they do.
  shareRunsHere();
  resumeOnStartAndReturn();
  return started;
}
