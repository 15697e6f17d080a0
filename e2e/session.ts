// One app and one browser per test file, started before its tests and stopped after them.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, Page } from 'playwright-core';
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

/** A new page on the served app with the test bridge loaded (reach it as `window.__talvoTestBridge`). */
export async function openBridgePage(session: TalvoSession): Promise<Page> {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await loadPageBridge(page);
  return page;
}
