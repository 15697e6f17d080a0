// Starts `build/talvo --serve` with its own data folder and drives Debian's Chromium at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type Page } from 'playwright-core';

export const ROOT = resolve(import.meta.dirname, '..');
export const ARTIFACTS = join(ROOT, 'test-artifacts');

export interface TalvoServer {
  url: string;
  origin: string;
  token: string;
  home: string;
  dataDir: string;
  stop(): Promise<void>;
}

/** Starts the app with a fresh home; files are written into the app data folder first. */
export async function startTalvo(dataFiles: Record<string, string> = {}): Promise<TalvoServer> {
  const home = mkdtempSync(join(tmpdir(), 'talvo-e2e-'));
  const dataDir = join(home, 'data', 'app.talvo.desktop');
  mkdirSync(dataDir, { recursive: true });
  for (const [name, content] of Object.entries(dataFiles)) writeFileSync(join(dataDir, name), content);
  const child: ChildProcess = spawn(join(ROOT, 'build', 'talvo'), ['--serve'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolveUrl, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolveUrl);
    child.once('exit', (code) => reject(new Error(`talvo --serve exited with ${code}`)));
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token') ?? '',
    home,
    dataDir,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Headless Chromium with a fresh profile and no background traffic. */
export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}
