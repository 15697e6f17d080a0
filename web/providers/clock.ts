// The provider layer's one clock, the platform's: a test's platform brings its own.
import type { PlatformClock } from '../bridge/clock';
import { getPlatformAdapter } from '../bridge/platformAdapter';

export type ProviderClock = PlatformClock;

export function clock(): ProviderClock {
  return getPlatformAdapter().clock;
}
