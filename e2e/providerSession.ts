// A seams build whose provider requests reach the fake providers, for one test file or describe
// block; with `service`, the fake maker's service too, named in the app's configuration.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { startFakeService, type FakeService } from './fake-service';
import { TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession, type TalvoSession } from './session';

export interface FakeProvidersSession extends TalvoSession {
  readonly fakes: ProviderFakes;
  /** Only when the session was asked for the service. */
  readonly service: FakeService;
}

function started<T>(value: T | undefined, what: string): T {
  if (!value) throw new Error(`the ${what} is not started yet`);
  return value;
}

/** `resetEachTest` clears the fakes' queues, state and request log before every test. */
export function useFakeProvidersSession(options: { service?: boolean; resetEachTest?: boolean } = {}): FakeProvidersSession {
  let fakes: ProviderFakes | undefined;
  let service: FakeService | undefined;
  beforeAll(async () => {
    [fakes, service] = await Promise.all([startProviderFakes(), options.service ? startFakeService() : undefined]);
  });
  afterAll(async () => {
    await Promise.all([fakes?.stop(), service?.stop()]);
  });
  if (options.resetEachTest) beforeEach(() => started(fakes, 'fake providers').reset());
  const session = useTalvoSession(
    async () => ({ bin: TALVO_SEAMS_BIN, env: started(fakes, 'fake providers').env() }),
    (): Record<string, string> => (service ? { 'config.json': service.configJson } : {}),
  );
  return {
    get server() {
      return session.server;
    },
    get browser() {
      return session.browser;
    },
    get fakes() {
      return started(fakes, 'fake providers');
    },
    get service() {
      return started(service, 'fake service');
    },
  };
}
