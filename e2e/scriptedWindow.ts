// The desktop window of a test-seams build under the test display, running a test script in its
// page: the script leaves what it found as a stored file, which the test reads back.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ARTIFACTS, TALVO_SEAMS_BIN, pageBridge } from './harness';

/** True when this run cannot open the window: it needs the test-seams build and a display. */
export const windowUnavailable = !TALVO_SEAMS_BIN || !process.env.DISPLAY;

/** The page bridge as a plain script: the window's test hook drops module exports. */
export async function bridgeScript(): Promise<string> {
  return (await pageBridge()).replace(/^export\s*\{[^}]*\};?\s*$/gm, '');
}

function filesUnder(dir: string): string[] {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).map((e) => join(e.parentPath, e.name));
  } catch {
    return [];
  }
}

export interface WindowRun {
  /** Places files in the fresh data folder before the window starts. */
  prepare?: (dataDir: string) => void;
  /** The page script, given the data folder. */
  script: (dataDir: string) => string;
  /** Picks the stored file that ends the run, once there is one. */
  pick: (stored: string[]) => string | undefined;
  /** How long the window may take, in seconds. */
  seconds: number;
  /** Name of the screenshot kept under the test artifacts. */
  shot: string;
}

/** Runs the window on a fresh HOME and answers the name and bytes of the picked stored file
 * (undefined when none came in time). A screenshot is kept; the window and HOME are gone after. */
export async function runInWindow(run: WindowRun): Promise<{ name: string; bytes: Buffer } | undefined> {
  const home = mkdtempSync(join(tmpdir(), 'talvo-window-'));
  const dataDir = join(home, 'data', 'app.talvo.desktop');
  mkdirSync(dataDir, { recursive: true });
  run.prepare?.(dataDir);
  const script = join(home, 'window-test.js');
  writeFileSync(script, run.script(dataDir));
  const child = spawn(TALVO_SEAMS_BIN!, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'), TALVO_TEST_WINDOW_SCRIPT: script },
    stdio: 'inherit',
  });
  try {
    let stored: string | undefined;
    // The window reports through the file it stores; the folder is looked at until it appears.
    for (let i = 0; i < run.seconds * 5 && !stored; i++) {
      await new Promise((r) => setTimeout(r, 200));
      stored = run.pick(filesUnder(join(dataDir, 'artifacts')));
    }
    mkdirSync(ARTIFACTS, { recursive: true });
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, `${run.shot}.png`)]);
    return stored === undefined ? undefined : { name: stored, bytes: readFileSync(stored) };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }
}
