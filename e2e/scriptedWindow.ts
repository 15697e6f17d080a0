// The desktop window of a test-seams build under the test display, running a test script in its
// page: the script leaves what it found as a stored file, which the test reads back.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Readable } from 'node:stream';
import { ARTIFACTS, ROOT, TALVO_SEAMS_BIN, pageBridge } from './harness';

/** True when this run cannot open the window: it needs the test-seams build and a display. */
/**
 * Helpers of a page script run in the window: \`cmd(name, args)\` calls a command, \`finish(report)\`
 * stores the run's report as its text file, \`until(what, find, seconds)\` waits for the page to
 * reach a state (the deadline only ends a run that would hang), \`click(selector)\` clicks a
 * button once it is there and enabled.
 */
export const PAGE_HELPERS = `  const cmd = async (name, args = {}) => {
    const answer = await fetch(location.origin + '/__talvo_ipc__/' + name, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) });
    if (!answer.ok) throw new Error(name + ': ' + await answer.text());
    return answer.json();
  };
  const finish = (report) => fetch(location.origin + '/__talvo_ipc__/store_artifact', {
    method: 'POST',
    headers: { 'content-type': 'application/octet-stream', 'x-talvo-ext': 'txt', 'x-talvo-content-type': 'text/plain' },
    body: new TextEncoder().encode(JSON.stringify(report)),
  });
  // Waits for the page to reach a state; the deadline only ends a run that would hang.
  const until = (what, find, seconds = 360) => new Promise((settle, fail) => {
    const deadline = Date.now() + seconds * 1000;
    const look = () => {
      let found = null;
      try { found = find(); } catch (e) { return fail(e); }
      if (found) return settle(found);
      if (Date.now() > deadline) return fail(new Error('waited in vain for ' + (typeof what === 'function' ? what() : what)));
      setTimeout(look, 100);
    };
    look();
  });
  // What a media element is doing, for a wait on it that failed: whether it is still the page's,
  // how far it got, and what it holds.
  const mediaState = (element) => {
    const ranges = [];
    for (let k = 0; k < element.buffered.length; k++) ranges.push(element.buffered.start(k).toFixed(1) + '-' + element.buffered.end(k).toFixed(1));
    return 'on the page ' + element.isConnected + ', paused ' + element.paused + ', ready ' + element.readyState +
      ', network ' + element.networkState + ', at ' + element.currentTime.toFixed(2) + ' of ' + element.duration +
      ', buffered [' + ranges.join(' ') + '], error ' + (element.error ? element.error.code + ' ' + element.error.message : 'none') +
      ', source ' + (element.getAttribute('src') || 'none').slice(0, 40);
  };
  // A promise the page waits on (a player's play(), say), ended by a deadline so a run that would
  // hang reports where it stopped.
  // \`what\` may be a function, read when the deadline passes.
  const within = (promise, seconds, what) => Promise.race([
    promise,
    new Promise((_, fail) => setTimeout(() => fail(new Error('no ' + (typeof what === 'function' ? what() : what) + ' in ' + seconds + ' s')), seconds * 1000)),
  ]);
  // Starts a player as its play button does. A player that got stuck is loaded again by the page,
  // which ends a play() still waiting with an AbortError: it plays on all the same. A play that
  // never ends says where the player stood. A player seen moving has started too: the window's
  // player can play on while it still reports no data ahead, and then its play() never settles
  // (seen on a sound played again after its end).
  const startPlaying = (element, seconds, what) => {
    let from = null;
    const moving = until(what, () => {
      if (element.paused || element.seeking) return (from = null);
      if (from === null) from = element.currentTime;
      return element.currentTime > from;
    }, seconds + 5);
    const played = element.play().catch((e) => { if (!e || e.name !== 'AbortError') throw e; });
    return within(Promise.race([played, moving]), seconds, () => what + ' (' + mediaState(element) + ')');
  };
  // Signs the window in on its first load, with the given settings; false when the page is about
  // to load again (the test's script runs anew then).
  const signedIn = async (settings = {}) => {
    if ((await cmd('account_state')).user) return true;
    await cmd('auth_send_code', { email: 'ada@example.com' });
    await cmd('auth_verify_code', { email: 'ada@example.com', code: '123456' });
    await cmd('onboarding_complete', { interests: [] });
    for (const [key, value] of Object.entries(settings)) await cmd('set_setting', { key, value });
    location.reload();
    return false;
  };
  // A result's player once started as a person starts it: the play button that stands in for its
  // controls gives it its source; null until it has one.
  const started = (player) => {
    if (!player || player.getAttribute('src')) return player;
    player.parentElement?.querySelector('.play-start')?.click();
    return null;
  };
  const click = async (selector) => (await until(selector, () => { const b = document.querySelector(selector); return b && !b.disabled ? b : null; })).click();
`;

export const windowUnavailable = !TALVO_SEAMS_BIN || !process.env.DISPLAY;

/** The page bridge as a plain script: the window's test hook drops module exports. */
export async function bridgeScript(): Promise<string> {
  return (await pageBridge()).replace(/^export\s*\{[^}]*\};?\s*$/gm, '');
}

/** Every file under `dir`, at any depth; none when it is not there. */
export function filesUnder(dir: string): string[] {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => join(e.parentPath, e.name));
  } catch {
    return [];
  }
}

/** Lines a window's run printed that say nothing: the session bus's start-up notes, the sound device. */
const NOISE = /^(dbus-daemon|ALSA lib|AL lib|SpiRegistry|Terminated$)/;

/** Passes the program's output on and keeps its last lines that say something, for a failure's message. */
function keepLastLines(outputs: [Readable | null, NodeJS.WritableStream][], onLine?: (line: string) => void): () => string {
  const last: string[] = [];
  for (const [from, to] of outputs) {
    let partial = '';
    from?.on('data', (chunk: Buffer) => {
      to.write(chunk);
      const lines = (partial + chunk.toString('utf8')).split('\n');
      partial = lines.pop()!;
      for (const line of lines) {
        onLine?.(line);
        if (line.trim() !== '' && !NOISE.test(line.trim())) last.push(line.slice(0, 400));
      }
      last.splice(0, Math.max(0, last.length - 25));
    });
  }
  return () => last.join('\n') || '(nothing)';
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
  /** More environment for the program, such as scripted dialog answers. */
  env?: Record<string, string>;
  /** Runs the window in a session bus and keyring of its own, for a signed-in session. */
  ownKeyring?: boolean;
  /** Told each line the program prints, as it comes. */
  onLine?: (line: string) => void;
  /** Looks at the data folder (and the window) once the picked file came, before the folder is removed. */
  after?: (dataDir: string, stored: { name: string; bytes: Buffer }) => void | Promise<void>;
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
  const folders = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  const env = { ...process.env, ...run.env, TALVO_TEST_WINDOW_SCRIPT: script };
  // The keyring wrapper sets a home of its own; the folders are set again inside it.
  const stdio: ['ignore', 'pipe', 'pipe'] = ['ignore', 'pipe', 'pipe'];
  const child = run.ownKeyring
    ? spawn(join(ROOT, 'scripts', 'test-keyring-session'), ['env', ...Object.entries(folders).map(([name, value]) => `${name}=${value}`), TALVO_SEAMS_BIN!], {
        env,
        stdio,
        detached: true,
      })
    : spawn(TALVO_SEAMS_BIN!, [], { env: { ...env, ...folders }, stdio });
  const said = keepLastLines(
    [
      [child.stdout, process.stdout],
      [child.stderr, process.stderr],
    ],
    run.onLine,
  );
  const exited = new Promise((r) => child.once('exit', r));
  // Shots are taken from the picker too, while the window runs.
  mkdirSync(ARTIFACTS, { recursive: true });
  try {
    let stored: string | undefined;
    // The window reports through the file it stores; the folder is looked at until it appears.
    for (let i = 0; i < run.seconds * 5 && !stored; i++) {
      await new Promise((r) => setTimeout(r, 200));
      stored = run.pick(filesUnder(join(dataDir, 'artifacts')));
    }
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, `${run.shot}.png`)]);
    // A failure says what the program and the page said last: the run's full output is long.
    if (stored === undefined) throw new Error(`the window stored no report in ${run.seconds} s; the window said last:\n${said()}`);
    const found = { name: stored, bytes: readFileSync(stored) };
    try {
      await run.after?.(dataDir, found);
    } catch (e) {
      if (e instanceof Error) e.message += `\nthe window said last:\n${said()}`;
      throw e;
    }
    const failed = scriptError(found.bytes);
    if (failed !== undefined) throw new Error(`the page's script failed: ${failed}\nthe window said last:\n${said()}`);
    return found;
  } finally {
    // With its own keyring the window runs in a process group with its bus and keyring.
    if (child.exitCode === null && child.signalCode === null) {
      if (run.ownKeyring) process.kill(-child.pid!, 'SIGTERM');
      else child.kill('SIGTERM');
    }
    await exited;
    rmSync(home, { recursive: true, force: true });
  }
}

/** The error a page script put in its report, if the stored file is such a report. */
function scriptError(bytes: Buffer): string | undefined {
  try {
    const report: unknown = JSON.parse(bytes.toString('utf8'));
    const error = report !== null && typeof report === 'object' ? (report as { error?: unknown }).error : undefined;
    return typeof error === 'string' ? error : undefined;
  } catch {
    return undefined;
  }
}

/** Seconds of an MP4, from its movie header. */
export function mp4Seconds(bytes: Buffer): number {
  const at = bytes.indexOf('mvhd');
  const version = bytes[at + 4];
  return version === 1
    ? Number(bytes.readBigUInt64BE(at + 4 + 4 + 16 + 4)) / bytes.readUInt32BE(at + 4 + 4 + 16)
    : bytes.readUInt32BE(at + 4 + 4 + 8 + 4) / bytes.readUInt32BE(at + 4 + 4 + 8);
}
