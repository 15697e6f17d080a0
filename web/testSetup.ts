// Shared set-up for the web unit tests. Waits are for conditions, never for time; their limits
// are generous so a slow or busy machine (two cores in CI) slows the tests without failing them.
import { configure } from '@testing-library/react';
import { beforeEach } from 'vitest';
import { reachHost } from './bridge/hostLink';

configure({ asyncUtilTimeout: 30_000 });

// Each test starts with its program reachable (a command that found no program in an earlier
// test, as there is none under jsdom, must not leave the page thinking it is gone) and with
// nothing kept for the tab.
beforeEach(async () => {
  await reachHost(() => Promise.resolve(new Response(null)));
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
