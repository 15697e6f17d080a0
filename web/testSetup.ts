// Shared set-up for the web unit tests. Waits are for conditions, never for time; their limits
// are generous so a slow or busy machine (two cores in CI) slows the tests without failing them.
import { configure } from '@testing-library/react';
import { beforeEach } from 'vitest';
import { reachHost } from './bridge/hostLink';
import { setTransport } from './bridge/invoke';

configure({ asyncUtilTimeout: 30_000 });

// Each test starts with its program reachable (a command that found no program in an earlier
// test, as there is none under jsdom, must not leave the page thinking it is gone) and with
// nothing kept for the tab.
// Under jsdom no program answers at all: a command that a test does not answer itself (a view's
// notification or build read in the background) is refused as a program refuses one, so it can
// never make the page think its program has gone halfway through a test.
beforeEach(async () => {
  setTransport(async (request) => {
    throw new Error(`No program answers ${request.command} in a unit test.`);
  });
  await reachHost(() => Promise.resolve(new Response(null)));
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
