// One app and one browser per test file, started before its tests and stopped after them.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, loadPageBridge, startTalvo, type StartOptions, type TalvoServer } from './harness';

export interface TalvoSession {
  readonly server: TalvoServer;
  readonly browser: Browser;
}

/** Options and data files may be worked out when the session starts (for example the port of a fake). */
export function useTalvoSession(
  options: StartOptions | (() => Promise<StartOptions>) = {},
  dataFiles: Record<string, string> | (() => Record<string, string>) = {},
  browserArgs: () => string[] = () => [],
): TalvoSession {
  let server: TalvoServer | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    server = await startTalvo(typeof dataFiles === 'function' ? dataFiles() : dataFiles, typeof options === 'function' ? await options() : options);
    browser = await launchBrowser(browserArgs());
  });
  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });
  return {
    get server() {
      if (!server) throw new Error('the app is not started yet');
      return server;
    },
    get browser() {
      if (!browser) throw new Error('the browser is not started yet');
      return browser;
    },
  };
}

export interface ServiceSession extends TalvoSession {
  readonly service: FakeService;
}

/** A session whose app talks to the fake maker's service, which holds `state` before the app starts. */
export function useServiceSession(state?: Record<string, unknown>): ServiceSession {
  let service: FakeService | undefined;
  beforeAll(async () => {
    service = await startFakeService();
    if (state) await service.setState(state);
  });
  afterAll(async () => {
    await service?.stop();
  });
  const started = () => {
    if (!service) throw new Error('the fake service is not started yet');
    return service;
  };
  const session = useTalvoSession({}, () => ({ 'config.json': started().configJson }));
  return {
    get server() {
      return session.server;
    },
    get browser() {
      return session.browser;
    },
    get service() {
      return started();
    },
  };
}

/** A new page on the served app with the test bridge loaded (reach it as `window.__talvoTestBridge`). */
export async function openBridgePage(session: TalvoSession): Promise<Page> {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await loadPageBridge(page);
  return page;
}

/**
 * A page on the served app once its workspace shows, with reduced motion, in `scheme` when one is
 * given; `requests` collects the address of every request the page makes.
 */
export async function openWorkspacePage(
  session: TalvoSession,
  options: { scheme?: 'light' | 'dark'; viewport?: { width: number; height: number }; requests?: string[] } = {},
): Promise<Page> {
  const page = await session.browser.newPage({ viewport: options.viewport ?? { width: 1280, height: 800 } });
  const requests = options.requests;
  if (requests) page.on('request', (request) => requests.push(request.url()));
  await page.emulateMedia(options.scheme ? { colorScheme: options.scheme, reducedMotion: 'reduce' } : { reducedMotion: 'reduce' });
  await page.goto(session.server.url);
  await page.locator('[data-screen="workspace"]').waitFor();
  return page;
}
