// Updates end to end in Chromium against talvo --serve: signed live updates of the web bundle
// across restarts on one data folder (apply, confirm, roll back), the update pill, and the
// installer update started from the page. The bundle is the real build with a marked page.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which trusts the test key and the fake's certificate.
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import type { ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { settle } from './axe';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, PAGE_WAIT_MS, ROOT, screenshot, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { makeMinisignSigner } from './minisign';
import { INSTALLER_ENDPOINT, startTlsFake, type TlsFake } from './tlsFake';

const FILES_BASE = 'https://updates.talvo.test/files/';
const INSTALLER_PATH = '/downloads/talvo-0.8.0';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

/** Every file of the built web bundle by its asset path. */
function builtBundle(): Map<string, Buffer> {
  const dist = join(ROOT, 'web', 'dist');
  const files = new Map<string, Buffer>();
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(dist, path)}`, readFileSync(path));
    }
  };
  walk(dist);
  return files;
}

const BUILT = builtBundle();
const MARKED_INDEX = Buffer.from(
  BUILT.get('/index.html')!.toString().replace('<meta charset="UTF-8" />', '<meta charset="UTF-8" />\n    <meta name="talvo-bundle" content="marked" />'),
);
// A page that never starts the application, so it never confirms its bundle.
const BROKEN_INDEX = Buffer.from('<!doctype html><title>Talvo</title><p id="broken">This page never starts.</p>');

function bundleWith(index: Buffer): Map<string, Buffer> {
  return new Map([...BUILT, ['/index.html', index]]);
}

describe.skipIf(!TALVO_SEAMS_BIN)('updates in Chromium (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  const signer = makeMinisignSigner();
  let service: FakeService;
  let tls: TlsFake;
  let browser: Browser;
  let temp: string;
  const servers: TalvoServer[] = [];

  beforeAll(async () => {
    service = await startFakeService();
    tls = await startTlsFake(['updates.talvo.test', 'api.talvo.app']);
    browser = await launchBrowser();
    temp = mkdtempSync(join(tmpdir(), 'talvo-e2e-updates-'));
  });

  afterEach(async () => {
    for (const server of servers.splice(0)) await server.stop();
    await service.reset();
    tls.routes.clear();
    tls.requests.splice(0);
  });

  afterAll(async () => {
    await browser?.close();
    await tls?.close();
    await service?.stop();
    rmSync(temp, { recursive: true, force: true });
  });

  /** Serves the bundle's files by hash and answers the feed with its signed manifest. */
  function feedBundle(build: number, files: Map<string, Buffer>, gate?: string) {
    const listed: Record<string, { sha256: string; size: number }> = {};
    for (const [path, bytes] of files) {
      listed[path] = { sha256: sha256(bytes), size: bytes.length };
      tls.routes.set(`/files/${sha256(bytes)}`, (_request, res) => res.writeHead(200).end(bytes));
    }
    const manifest = JSON.stringify({ build, abi: 1, version: `1.${build}`, notes: 'Marked.', base: FILES_BASE, files: listed });
    const feed = { manifest, signature: Buffer.from(signer.sign(manifest)).toString('base64') };
    return gate ? service.queue({ route: 'ota', body: feed, gate }) : service.setDefault({ route: 'ota', body: feed });
  }

  function stateText(state: { active: number | null; trial: boolean; rejected: number }, files: Map<string, Buffer>): string {
    const bundle = (build: number) => {
      const hashes = Object.fromEntries([...files].sort(([a], [b]) => (a < b ? -1 : 1)).map(([p, bytes]) => [p, sha256(bytes)]));
      return { build, abi: 1, embedded_build: 1, version: `1.${build}`, notes: 'Marked.', files: hashes };
    };
    return JSON.stringify({
      active: state.active === null ? null : bundle(state.active),
      previous: null,
      staged: null,
      trial: state.trial,
      tried: state.trial,
      rejected: state.rejected,
    });
  }

  const readState = (server: TalvoServer) => readFileSync(join(server.dataDir, 'ota', 'state.json'), 'utf8');

  async function waitForState(server: TalvoServer, expected: string) {
    await expect.poll(() => readState(server), { timeout: 20_000, interval: 50 }).toBe(expected);
  }

  async function start(options: { home?: string; files?: Record<string, string> } = {}): Promise<TalvoServer> {
    const server = await startTalvo(options.files ?? { 'config.json': service.configJson }, {
      bin: TALVO_SEAMS_BIN,
      home: options.home,
      env: { ...tls.env(), TALVO_TEST_UPDATE_PUBLIC_KEY: signer.publicKeyBase64, TMPDIR: temp },
    });
    servers.push(server);
    return server;
  }

  async function restart(server: TalvoServer): Promise<TalvoServer> {
    await server.stop({ keepHome: true });
    servers.splice(servers.indexOf(server), 1);
    return start({ home: server.home, files: {} });
  }

  async function open(server: TalvoServer, viewport = { width: 1280, height: 800 }): Promise<Page> {
    const page = await browser.newPage({ viewport });
    await page.goto(server.url);
    return page;
  }

  const marked = (page: Page) => page.locator('meta[name="talvo-bundle"]').waitFor({ state: 'attached', timeout: 20_000 });
  const fetchedFiles = () => tls.requests.filter((r) => r.path.startsWith('/files/')).map((r) => r.path.slice('/files/'.length));
  const floors = async () => (await service.requestsTo('ota')).map((r) => new URL(r.path, 'http://x').searchParams.get('build'));

  test('a signed bundle is staged a second after load, applied, confirmed by its page, and stays after a restart', async () => {
    await feedBundle(5, bundleWith(MARKED_INDEX));
    // The page resumes interrupted runs a few seconds after it starts and counts as busy until that
    // is done; a check answered meanwhile rightly offers the update instead of applying it. So the
    // first check's answer waits for that resume to be over.
    await feedBundle(5, bundleWith(MARKED_INDEX), 'after-resume');
    const first = await start();
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const resumed = page.waitForResponse((response) => response.url().endsWith('/list_running_nodes'), { timeout: PAGE_WAIT_MS });
    await page.goto(first.url);
    await expect.poll(async () => (await service.requestsTo('ota')).length, { timeout: 20_000 }).toBe(1);
    await resumed;
    await service.release('after-resume');
    await marked(page);
    await waitForState(first, stateText({ active: 5, trial: false, rejected: 0 }, bundleWith(MARKED_INDEX)));
    // Asked above the embedded build; only the changed page was not servable already.
    expect((await floors())[0]).toBe('1');
    expect(fetchedFiles()).toEqual([sha256(MARKED_INDEX)]);
    await page.close();

    const again = await restart(first);
    const after = await open(again);
    await marked(after);
    await expect.poll(floors, { timeout: 20_000 }).toContain('5');
    expect(readState(again)).toBe(stateText({ active: 5, trial: false, rejected: 0 }, bundleWith(MARKED_INDEX)));
    await after.close();
  });

  test('a bundle whose page never confirms rolls back at the next start and is never offered again', async () => {
    await feedBundle(6, bundleWith(BROKEN_INDEX));
    const first = await start();
    const page = await open(first);
    await page.locator('#broken').waitFor({ timeout: 20_000 });
    await waitForState(first, stateText({ active: 6, trial: true, rejected: 0 }, bundleWith(BROKEN_INDEX)));
    await page.close();

    const again = await restart(first);
    expect(readState(again)).toBe(stateText({ active: null, trial: false, rejected: 6 }, new Map()));
    const embedded = await open(again);
    await embedded.locator('.splash, [data-screen]').first().waitFor();
    expect(await embedded.locator('#broken').count()).toBe(0);
    await service.clearRequests();
    expect(await again.call('ota_check')).toBeNull();
    // This call or the page's own check meanwhile: either asks above the rejected build.
    await expect.poll(floors, { timeout: 20_000 }).toContain('6');
    expect(await floors()).not.toContain('1');
    expect(readState(again)).toBe(stateText({ active: null, trial: false, rejected: 6 }, new Map()));
    await embedded.close();
  });

  test('a click before the check shows the pill; Reload applies the update', async () => {
    await feedBundle(7, bundleWith(MARKED_INDEX), 'after-click');
    const server = await start();
    const page = await open(server);
    await page.locator('.splash, [data-screen]').first().waitFor();
    await page.mouse.click(10, 10);
    await expect.poll(async () => (await service.requestsTo('ota')).length, { timeout: 20_000 }).toBe(1);
    await service.release('after-click');
    const pill = page.locator('.update-pill');
    await pill.getByText('An update to Talvo is ready').waitFor({ timeout: 20_000 });
    await expect.poll(() => pill.locator('.muted.small').textContent()).toBe('Reload to switch. It also applies next time you open Talvo.');
    await screenshot(page, 'update-pill');
    expect(await page.locator('meta[name="talvo-bundle"]').count()).toBe(0);
    await pill.getByRole('button', { name: 'Reload' }).click();
    await marked(page);
    await waitForState(server, stateText({ active: 7, trial: false, rejected: 0 }, bundleWith(MARKED_INDEX)));
    await page.close();
  });

  /** After the start-up task found nothing, the endpoint offers 0.8.0; the installer's second half waits for `release`. */
  async function offerInstaller(server: TalvoServer, installer: Buffer, signed: Buffer) {
    // The check goes to the service config.json names, like every other service call.
    const checked = async () => (await service.requests()).some((r) => r.path === INSTALLER_ENDPOINT);
    await expect
      .poll(async () => (await checked()) && (await server.call<{ phase: string }>('startup_update_state')).phase, {
        timeout: 20_000,
      })
      .toBe('idle');
    const offer = {
      version: '0.8.0',
      notes: 'A new installer.',
      url: `https://updates.talvo.test${INSTALLER_PATH}`,
      signature: Buffer.from(signer.sign(signed, false, 'timestamp:1700000000\tversion:0.8.0\ttarget:linux\tarch:x86_64')).toString('base64'),
    };
    await service.setDefault({ route: INSTALLER_ENDPOINT, status: 200, body: offer });
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    tls.routes.set(INSTALLER_PATH, (_r, res: ServerResponse) => {
      const half = Math.floor(installer.length / 2);
      res.writeHead(200, { 'content-length': String(installer.length), 'content-type': 'application/octet-stream' });
      res.write(installer.subarray(0, half));
      void released.then(() => res.end(installer.subarray(half)));
    });
    return release;
  }

  function recordingInstaller(marker: string): Buffer {
    return Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${marker}.tmp' && mv '${marker}.tmp' '${marker}'\n# ${'x'.repeat(100_000)}\n`);
  }

  test('a signed installer shows its progress, starts with its argument vector, and the program exits 0', async () => {
    const marker = join(temp, 'installer-ran');
    const installer = recordingInstaller(marker);
    const server = await start();
    const release = await offerInstaller(server, installer, installer);
    const page = await open(server);
    const pill = page.locator('.update-pill.quiet');
    await pill.getByText(/^Updating to 0\.8\.0 · \d+%$/).waitFor({ timeout: 20_000 });
    await screenshot(page, 'update-installer-progress');
    release();
    expect(await server.exited).toBe(0);
    await expect.poll(() => existsSync(marker), { timeout: 20_000 }).toBe(true);
    const [program, ...args] = readFileSync(marker, 'utf8').trimEnd().split('\n');
    expect(program).toMatch(new RegExp(`^${temp}/talvo-installer-[^/]+/talvo-installer$`));
    expect(args).toEqual(['--passive']);
    await page.close();
  });

  test('a tampered installer never starts: the pill disappears and the console says why', async () => {
    const marker = join(temp, 'tampered-ran');
    const installer = recordingInstaller(marker);
    const folders = () => readdirSync(temp).filter((name) => name.startsWith('talvo-installer-'));
    const before = folders();
    const server = await start();
    const release = await offerInstaller(server, Buffer.concat([installer, Buffer.from('echo tampered\n')]), installer);
    const page = await open(server);
    const warnings: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'warning') warnings.push(message.text());
    });
    await page.locator('.update-pill.quiet').waitFor({ timeout: 20_000 });
    release();
    await expect.poll(() => warnings.some((w) => w.startsWith('update check failed')), { timeout: 20_000 }).toBe(true);
    await page.locator('.update-pill').waitFor({ state: 'detached' });
    expect(await server.call('ota_info')).toEqual({ abi: 1, embedded_build: 1, build: 1 });
    expect(existsSync(marker)).toBe(false);
    expect(folders()).toEqual(before);
    await page.close();
  });

  test("in the workspace the pill leaves the composer's Send in reach, and lies above an open drawer and an open dialog", async () => {
    await feedBundle(8, bundleWith(MARKED_INDEX), 'workspace');
    const server = await start();
    await signInByCode(server);
    await server.call('onboarding_complete', { interests: [] });
    const page = await open(server, { width: 860, height: 800 });
    await page.locator('[data-screen="workspace"]').waitFor({ timeout: 20_000 });
    await page.keyboard.press('Shift');
    await expect.poll(async () => (await service.requestsTo('ota')).length, { timeout: 20_000 }).toBe(1);
    await service.release('workspace');
    const pill = page.locator('.update-pill');
    await pill.getByText('An update to Talvo is ready').waitFor({ timeout: 20_000 });
    expect(await pill.evaluate((element) => getComputedStyle(element).zIndex)).toBe('60');

    // The composer stands clear of the pill, and a press on Send reaches Send.
    const composerInReach = () =>
      page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const [pill, composer, send] = [box('.update-pill'), box('.composer-box'), box('.composer-box button[aria-label="Send"]')];
        const apart = pill.left >= composer.right || pill.right <= composer.left || pill.top >= composer.bottom || pill.bottom <= composer.top;
        const pressed = document.elementFromPoint(send.x + send.width / 2, send.y + send.height / 2);
        return { apart, send: pressed?.closest('button')?.getAttribute('aria-label') ?? null };
      });
    await settle(page);
    await expect.poll(composerInReach).toEqual({ apart: true, send: 'Send' });

    // What a press at the pill's middle would hit.
    const onTop = () =>
      page.evaluate(() => {
        const box = document.querySelector('.update-pill')!.getBoundingClientRect();
        return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest('.update-pill') !== null;
      });
    await page.getByRole('button', { name: 'Timeline' }).click();
    await page.locator('.app[data-drawer="timeline"] .drawer-scrim').waitFor();
    await settle(page);
    await expect.poll(onTop).toBe(true);
    await screenshot(page, 'update-pill-over-drawer');
    await page.locator('.drawer-scrim').click({ position: { x: 10, y: 10 } });
    await page.locator('.app[data-drawer]').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Watch tutorial' }).click();
    await page.locator('.modal-backdrop').waitFor();
    await settle(page);
    await expect.poll(onTop).toBe(true);
    await screenshot(page, 'update-pill-over-dialog');

    // On a wide window the pill lies in the timeline's corner and reaches into the middle column.
    await page.keyboard.press('Escape');
    await page.locator('.modal-backdrop').waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await expect.poll(composerInReach).toEqual({ apart: true, send: 'Send' });
    await screenshot(page, 'update-pill-wide');
    await page.close();
  });
});
