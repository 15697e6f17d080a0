// Starts `build/talvo --serve` (or $TALVO_BIN) with its own data folder and drives Debian's
// Chromium at it.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import dns, { type LookupAddress, type LookupOptions } from 'node:dns';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { Agent, request as httpRequest } from 'node:http';
import type { Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { ffmpegFileNames } from '../tools/ffmpegFiles';

export const ROOT = resolve(import.meta.dirname, '..');
export const ARTIFACTS = join(ROOT, 'test-artifacts');
/** The native program under test: $TALVO_BIN, else the default build. */
export const TALVO_BIN = process.env.TALVO_BIN || join(ROOT, 'build', 'talvo');
/** A build with TALVO_TEST_SEAMS, which tests may point at local fakes of outside hosts; unset when there is none. */
export const TALVO_SEAMS_BIN = process.env.TALVO_SEAMS_BIN || '';

/**
 * Each run of the program lives at a name of its own under `.localhost`, which browsers send to
 * the machine itself without asking anyone (RFC 6761). Node asks the system, which knows none of
 * those names: the tests' own requests go where a browser's would, to 127.0.0.1.
 */
function answerLocalhostNames(): void {
  const systemLookup = dns.lookup;
  const lookup = (hostname: string, options: unknown, callback?: unknown) => {
    const done = (typeof options === 'function' ? options : callback) as (error: null, address: string | LookupAddress[], family?: number) => void;
    const wanted = (typeof options === 'object' && options !== null ? options : {}) as LookupOptions;
    if (!/\.localhost\.?$/i.test(hostname)) return (systemLookup as (...args: unknown[]) => void).call(dns, hostname, options, callback);
    process.nextTick(() => (wanted.all ? done(null, [{ address: '127.0.0.1', family: 4 }]) : done(null, '127.0.0.1', 4)));
  };
  dns.lookup = lookup as typeof dns.lookup;
}
answerLocalhostNames();

export interface TalvoServer {
  /** The address the program printed: http://<its name>.localhost:<port>/?token=… */
  url: string;
  origin: string;
  token: string;
  home: string;
  dataDir: string;
  /** The environment in which a tool (secret-tool) reaches this app's own keyring. */
  vaultEnv: NodeJS.ProcessEnv;
  /** Calls a command over the browser transport from the test itself; rejects with the rejection text. */
  call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Settles with the program's exit code once it has ended (by itself or by stop). */
  exited: Promise<number | null>;
  /**
   * Ends the program; its home is removed unless kept for a restart on the same data folder.
   * `kill`: the program dies at once (SIGKILL), as in a crash or power loss, with no chance to tidy up.
   */
  stop(options?: { keepHome?: boolean; kill?: boolean }): Promise<void>;
}

export interface StartOptions {
  /** Extra environment for the program (for example addresses of fakes). */
  env?: Record<string, string>;
  /** Another build of the program than TALVO_BIN. */
  bin?: string;
  /** The home of an earlier run to start on again (its data folder and all); a fresh one when absent. */
  home?: string;
  /** The port to serve on (`--port`); a fresh one of the program's choosing when absent. */
  port?: number;
  /**
   * A call cut off where the program closed an idle kept-alive connection is not sent again but
   * fails: for the transport's own tests, where no call may be lost or sent twice.
   */
  failOnRetry?: boolean;
}

export interface CallerTimes {
  /** How long the program keeps a kept-alive connection that waits for its next request. */
  programIdleMs: number;
  /** How long a connection of the caller waits for its next call: well within the program's. */
  callerIdleMs: number;
}

/** The program's idle time (its HTTP server's), and the caller's. */
const CALLER_TIMES: CallerTimes = { programIdleMs: 5_000, callerIdleMs: 2_000 };

/**
 * Calls commands over the browser transport from the test itself, on kept-alive connections; a
 * call rejects with the rejection text. Only where the program closed an idle kept-alive
 * connection just as a call went out on it (reused, idle for the program's idle time since the
 * call before it, and no byte of an answer) can the call not have reached the program: it goes
 * again, once, on a new connection, as a browser sends it, and the harness says so (with
 * `failOnRetry`, for the transport's own tests, it fails instead). A connection the program
 * dropped any other way is its fault, and the call fails.
 */
export function commandCaller(origin: string, token: string, options: { failOnRetry?: boolean } = {}, times = CALLER_TIMES) {
  const agent = new Agent({ keepAlive: true, timeout: times.callerIdleMs });
  // When each connection last carried a call.
  const lastCall = new WeakMap<Socket, number>();
  const send = (command: string, body: string, freshConnection = false) =>
    new Promise<{ status: number; text: string }>((resolveAnswer, reject) => {
      let before: number | undefined;
      let answered = false;
      const request = httpRequest(`${origin}/ipc/${command}`, {
        method: 'POST',
        agent: freshConnection ? false : agent,
        headers: { 'x-talvo-token': token, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
      });
      request.once('socket', (socket: Socket) => {
        before = lastCall.get(socket);
        lastCall.set(socket, performance.now());
      });
      request.once('response', (response) => {
        answered = true;
        const chunks: Buffer[] = [];
        response.on('data', (chunk: Buffer) => chunks.push(chunk));
        response.once('end', () => resolveAnswer({ status: response.statusCode ?? 0, text: Buffer.concat(chunks).toString('utf8') }));
        response.once('error', reject);
      });
      request.once('error', (failure) => {
        const idleFor = before === undefined ? 0 : performance.now() - before;
        const closedIdle = !answered && request.reusedSocket && idleFor >= times.programIdleMs;
        reject(Object.assign(failure, { closedIdle, idleFor }));
      });
      request.end(body);
    });
  return {
    async call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const body = JSON.stringify(args);
      let answer: { status: number; text: string };
      try {
        answer = await send(command, body);
      } catch (failure) {
        const { closedIdle, idleFor } = failure as { closedIdle?: boolean; idleFor?: number };
        if (!closedIdle) throw failure;
        const why = `the program closed its kept-alive connection, idle for ${Math.round(idleFor ?? 0)} ms, as the call ${command} went out on it`;
        if (options.failOnRetry) throw new Error(`${why}; the call is not sent again here`, { cause: failure });
        console.warn(`harness: ${why}: sent again on a new connection`);
        answer = await send(command, body, true);
      }
      if (answer.status < 200 || answer.status > 299) throw answer.text;
      return JSON.parse(answer.text) as T;
    },
    /** Closes the connections kept alive. */
    close() {
      agent.destroy();
    },
  };
}

/** Runs one statement on the server's store file with the sqlite3 shell; its output, trimmed. */
/** Signs the app in by e-mail code through its commands; the fake service takes any code. */
export async function signInByCode(server: TalvoServer, email = 'ada@example.com'): Promise<void> {
  await server.call('auth_send_code', { email });
  await server.call('auth_verify_code', { email, code: '123456' });
}

export function storeQuery(server: TalvoServer, sql: string): string {
  return execFileSync('sqlite3', [join(server.dataDir, 'talvo.sqlite'), sql], { encoding: 'utf8' }).trim();
}

/** Starts the app with a fresh home; files are written into the app data folder first. */
export async function startTalvo(dataFiles: Record<string, string> = {}, options: StartOptions = {}): Promise<TalvoServer> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'talvo-e2e-'));
  const dataDir = join(home, 'data', 'app.talvo.desktop');
  mkdirSync(dataDir, { recursive: true });
  for (const [name, content] of Object.entries(dataFiles)) writeFileSync(join(dataDir, name), content);
  const folders = {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  // Each app gets a session bus and keyring of its own, as each native test does: what one
  // test leaves in the credential vault never meets another test.
  const busFile = join(home, 'session-bus');
  const bin = options.bin || TALVO_BIN;
  const child: ChildProcess = spawn(
    join(ROOT, 'scripts', 'test-keyring-session'),
    ['env', ...Object.entries(folders).map(([name, value]) => `${name}=${value}`), bin, '--serve', ...(options.port ? ['--port', String(options.port)] : [])],
    {
      env: { ...process.env, ...options.env, TALVO_TEST_BUS_FILE: busFile },
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true,
    },
  );
  const exited = new Promise<number | null>((resolveExit) => child.once('exit', (code) => resolveExit(code)));
  const url = await new Promise<string>((resolveUrl, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolveUrl);
    child.once('exit', (code) => reject(new Error(`talvo --serve exited with ${code}`)));
  });
  const parsed = new URL(url);
  const vaultEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: readFileSync(busFile, 'utf8') };
  const token = parsed.searchParams.get('token') ?? '';
  const commands = commandCaller(parsed.origin, token, { failOnRetry: options.failOnRetry });
  return {
    url,
    origin: parsed.origin,
    token,
    home,
    dataDir,
    vaultEnv,
    call: commands.call,
    exited,
    async stop({ keepHome = false, kill = false } = {}) {
      const program = kill && child.exitCode === null ? programPid(child.pid!, bin) : null;
      if (kill && child.exitCode === null && program === null) throw new Error('the program to kill was not found');
      if (program !== null) {
        // Only the program: its session bus and keyring wrapper then end as after a crash.
        process.kill(program, 'SIGKILL');
        await exited;
        signalGroup(child.pid!, 'SIGTERM');
      } else if (child.exitCode === null && child.signalCode === null) {
        // The whole group: the app, its session bus and its keyring.
        signalGroup(child.pid!, 'SIGTERM');
        await exited;
      } else {
        // The app ended by itself: what may be left of its group goes too.
        signalGroup(child.pid!, 'SIGTERM');
      }
      // The wrapper started for the program can end before the program has closed its ports and
      // files; a test that takes the port or the data folder next needs them let go.
      await groupEnded(child.pid!);
      commands.close();
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** A process's or thread's stat fields after the command's closing bracket: state, parent, process group, … */
function statFields(path: string): string[] {
  const stat = readFileSync(path, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

function signalGroup(group: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-group, signal);
  } catch {
    // nothing left
  }
}

/**
 * The processes of a group that still run. A process lets go of its ports and files when its last
 * thread ends: its main thread can be a zombie while others still close down.
 */
function liveMembers(group: number): number[] {
  const running = (path: string) => !['Z', 'X'].includes(statFields(path)[0]!);
  const members: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(`/proc/${entry}/stat`)[2]) !== group) continue;
      if (readdirSync(`/proc/${entry}/task`).some((task) => running(`/proc/${entry}/task/${task}/stat`))) members.push(Number(entry));
    } catch {
      // the process ended while being looked at
    }
  }
  return members;
}

/** Resolves once every process of the group has ended. */
async function groupEnded(group: number): Promise<void> {
  while (liveMembers(group).length > 0) await new Promise((next) => setTimeout(next, 20));
}

/** The program's own process among the group started for it (keyring session, bus and program). */
function programPid(group: number, bin: string): number | null {
  const exe = realpathSync(bin);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [, , processGroup] = statFields(`/proc/${entry}/stat`);
      // A build relinked while the program runs leaves its old file marked deleted.
      if (Number(processGroup) === group && readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '') === exe) return Number(entry);
    } catch {
      // the process ended while being looked at
    }
  }
  return null;
}

/**
 * How long a page's waits (locators, navigation, waitForFunction) may take before they fail.
 * Playwright's own 30 s is short for a busy machine starting a page; a wait for something that
 * never comes still fails, here or at the test's time-out.
 */
export const PAGE_WAIT_MS = 90_000;

/** Gives every page of the context the generous wait. */
export function withGenerousWaits<T extends BrowserContext>(context: T): T {
  context.setDefaultTimeout(PAGE_WAIT_MS);
  return context;
}

/** Headless Chromium with no background traffic; `extraArgs` are more switches. */
export function chromiumOptions(extraArgs: string[] = []) {
  return {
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
      // A page a test builds itself (fulfilled by a route, so it has no network address) counts
      // as public, and the browser would refuse it the program's loopback socket; the app's own
      // pages come from the loopback address and are not affected. Each test's page has a context
      // of its own, so a renderer started ahead for the next page is never used: only work.
      '--disable-features=LocalNetworkAccessChecks,SpareRendererForSitePerProcess',
      ...extraArgs,
    ],
  };
}

/** Headless Chromium with a fresh profile and no background traffic. */
/** `extraArgs`: more Chromium switches, for example a host mapping to a local fake. */
export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  const browser = await chromium.launch(chromiumOptions(extraArgs));
  // browser.newPage makes its context through newContext too. Pages ask for reduced motion unless
  // a test asks otherwise: the first screen's animations, drawn without a GPU, kept a core busy
  // for their first twenty seconds in every page that opened there, and made each action wait.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => withGenerousWaits(await newContext({ reducedMotion: 'reduce', ...options }));
  return browser;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  // Still pictures: transitions shown at their end, endless animations at rest.
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: 'disabled' });
}

const pageModules = new Map<string, Promise<string>>();

/** One entry of e2e/ and what it imports, built as one ES module text to run in a page. */
async function buildPageModule(entry: string): Promise<string> {
  const { build } = await import('vite');
  const output = await build({
    configFile: false,
    root: ROOT,
    logLevel: 'silent',
    // The editor names the served FFmpeg files by their hashed names.
    plugins: [ffmpegFileNames()],
    // A library build leaves this to its user. React reads it to pick its build, which must be
    // the development one: under the test runner components are compiled for it.
    define: { 'process.env.NODE_ENV': JSON.stringify('development') },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(ROOT, 'e2e', entry), formats: ['es'], fileName: 'page-module' },
      // One file: the tools' lazily loaded chunks are folded into the entry.
      rollupOptions: { output: { codeSplitting: false } },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  for (const result of results) {
    if (!('output' in result)) continue;
    const chunk = result.output.find((item) => item.type === 'chunk' && item.isEntry);
    if (chunk && chunk.type === 'chunk') return chunk.code;
  }
  throw new Error(`building ${entry} gave no entry chunk`);
}

/** The module of an entry of e2e/ (built once per test run). */
export function pageModule(entry: string): Promise<string> {
  let code = pageModules.get(entry);
  if (!code) pageModules.set(entry, (code = buildPageModule(entry)));
  return code;
}

/** The bridge modules as one ES module text (built once per test run). */
export function pageBridge(): Promise<string> {
  return pageModule('pageBridge.ts');
}

/**
 * A page of the served origin that holds only the bridge modules, not the app: one copy of the
 * page's modules, so runs started through the bridge and the start-up resume share their
 * in-flight records as they do in the app (with the app loaded too, each copy resumes on its own).
 */
export async function openBareBridgePage(browser: Browser, serverUrl: string, beforeLoad?: (page: Page) => void): Promise<Page> {
  const page = await browser.newPage();
  beforeLoad?.(page);
  const bare = new URL(serverUrl);
  bare.pathname = '/__talvo_bare.html';
  await page.route(`${bare.origin}${bare.pathname}*`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><html><head><title>Bridge</title></head><body></body></html>' }),
  );
  await page.goto(bare.toString());
  await loadPageBridge(page);
  return page;
}

/**
 * Runs the page's bridge modules inside the loaded page and waits until they are there;
 * a test then reaches them as `window.__talvoTestBridge` in page.evaluate.
 */
export async function loadPageBridge(page: Page): Promise<void> {
  // A second copy of the page's modules reads the tab's credentials afresh: the printed token,
  // while the address still holds it, else the ticket the app's copy traded it for and keeps in
  // the tab. Loaded after the app took the token out of the address and before its trade ended
  // (a busy machine makes that moment long), the copy would find neither and send its commands
  // without one, and the program refuses those. So it waits for one of them.
  await page.waitForFunction(() => new URLSearchParams(location.search).has('token') || sessionStorage.getItem('talvo:serve-ticket') !== null);
  const code = await pageBridge();
  // Served from the page's own origin: the page runs no inline script.
  await page.route('**/__talvo_test_bridge.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: code }));
  await page.addScriptTag({ type: 'module', url: '/__talvo_test_bridge.js' });
  await page.waitForFunction(() => '__talvoTestBridge' in window);
}
