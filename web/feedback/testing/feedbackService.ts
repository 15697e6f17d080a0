// The fake service for one test file of the feedback senders, reset before each test, with the
// program answering the service's address and the build as it would on Linux.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { setTransport } from '../../bridge/invoke';
import { startFakeService, type FakeService } from '../../../e2e/fake-service';
import { forgetServiceBase } from '../serviceBase';

export interface FeedbackService {
  service: FakeService;
  /** What the program answers, by command; a test may change it before the first send. */
  host: Record<string, unknown>;
}

export function feedbackService(): FeedbackService {
  const bed = { host: {} } as FeedbackService;
  beforeAll(async () => {
    bed.service = await startFakeService();
  });
  afterAll(async () => {
    await bed.service?.stop();
  });
  beforeEach(async () => {
    await bed.service.reset();
    forgetServiceBase();
    bed.host = { service_base: bed.service.url, platform: 'linux', distribution: 'direct' };
    setTransport(async ({ command }) => {
      if (!(command in bed.host)) throw `command ${command} not found`;
      return bed.host[command];
    });
  });
  afterEach(() => setTransport(null));
  return bed;
}
