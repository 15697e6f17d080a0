// Shared set-up for the web unit tests. Waits are for conditions, never for time; their limits
// are generous so a slow or busy machine (two cores in CI) slows the tests without failing them.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 30_000 });
