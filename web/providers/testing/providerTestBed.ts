// The provider fakes for one test file: started once, reset before each test, with a fresh test
// platform over them (keys in memory) put where the file's platform mock reads it. The mock
// itself stays in each file, since vitest hoists it only there.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import type { PlatformAdapter } from '../../bridge/platformAdapter';
import { startFakeService, type FakeService } from '../../../e2e/fake-service';
import { startProviderFakes, type ProviderFakes } from '../../../fakes/providerFake';
import { setCreditsSender } from '../credits';
import { serviceCreditsSender } from './creditsSender';
import { giveTestClock } from './testClock';
import { createTestPlatform } from './testPlatform';

export interface ProviderTestBed {
  fakes: ProviderFakes;
  /** This test's platform: its keys and the key commands it was sent. */
  test: ReturnType<typeof createTestPlatform>;
  /** This test's stored keys by provider id (the same map as test.keys.stored). */
  keys: Map<string, string>;
  /** The fake service, when the bed was asked for one: credits runs go to it. */
  service: FakeService;
  /** A test clock that this test's platform reads from now on. */
  testClock(options?: { hold?: boolean }): ReturnType<typeof giveTestClock>;
}

export function providerTestBed(platform: { current: PlatformAdapter | null }, options: { service?: boolean } = {}): ProviderTestBed {
  const bed = {} as ProviderTestBed;
  bed.testClock = (clockOptions) => giveTestClock(bed.test, clockOptions);
  beforeAll(async () => {
    const [fakes, service] = await Promise.all([startProviderFakes(), options.service ? startFakeService() : null]);
    bed.fakes = fakes;
    if (service) bed.service = service;
  });
  afterAll(async () => {
    await Promise.all([bed.fakes?.stop(), bed.service?.stop()]);
  });
  beforeEach(async () => {
    await Promise.all([bed.fakes.reset(), bed.service?.reset()]);
    bed.test = createTestPlatform(bed.fakes.http);
    bed.keys = bed.test.keys.stored;
    platform.current = bed.test.adapter;
    if (bed.service) setCreditsSender(serviceCreditsSender(bed.service.url));
  });
  afterEach(() => {
    setCreditsSender(null);
  });
  return bed;
}
