// The product-analytics client in the served workspace (a seams build given a made-up project key),
// with the vendor's ingestion host mapped to a capture endpoint on this machine: the endpoint gets
// the events under that key, never a provider key typed into a key card, and the page reaches no
// other outside host.
import { randomBytes } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { startFakeService, type FakeService } from './fake-service';
import { launchBrowser, signInByCode, startTalvo, TALVO_SEAMS_BIN, type TalvoServer } from './harness';
import { startTlsFake, type TlsFake } from './tlsFake';

const ALPHANUMERIC = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const madeUp = (length: number) => Array.from(randomBytes(length), (byte) => ALPHANUMERIC[byte % ALPHANUMERIC.length]).join('');
// A vendor prefix and 44 letters and digits, as the vendor's project keys are.
const PROJECT_KEY = `phc_${madeUp(44)}`;
const TYPED_KEY = `sk-typed-${madeUp(24)}`;
const PROMPT = `make a poster of ${madeUp(12)}`;

interface Capture {
  method: string;
  path: string;
  headers: string;
  /** The body as the client meant it: gzip and base64 undone. */
  text: string;
}

/** What the client sends: gzip bytes, a base64 form field or plain JSON, told apart as the client marks them. */
function decodeBody(path: string, bytes: Buffer): string {
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) return gunzipSync(bytes).toString('utf8');
  const text = bytes.toString('utf8');
  if (new URL(path, 'https://x').searchParams.get('compression') !== 'base64') return text;
  const field = text.startsWith('data=') ? decodeURIComponent(text.slice(5)) : text;
  return Buffer.from(field, 'base64').toString('utf8');
}

/** Every text in a body, with the recorder's gzip-packed strings (one byte a character) unpacked. */
function searchableText(text: string): string {
  const found: string[] = [text];
  const visit = (value: unknown): void => {
    if (typeof value === 'string') {
      if (value.startsWith('\u001f\u008b')) visit(gunzipSync(Buffer.from(value, 'latin1')).toString('utf8'));
      else found.push(value);
      if (value.startsWith('{') || value.startsWith('[')) {
        try {
          visit(JSON.parse(value));
        } catch {
          // Plain text after all.
        }
      }
    } else if (Array.isArray(value)) value.forEach(visit);
    else if (value && typeof value === 'object') Object.values(value).forEach(visit);
  };
  try {
    visit(JSON.parse(text));
  } catch {
    // Not JSON: searched as it is.
  }
  return found.join('\n');
}

interface CapturedEvent {
  event: string;
  properties: Record<string, unknown>;
}

function eventsOf(capture: Capture): CapturedEvent[] {
  if (capture.method !== 'POST' || capture.text === '') return [];
  try {
    const parsed = JSON.parse(capture.text) as unknown;
    const list = Array.isArray(parsed) ? parsed : ((parsed as { batch?: unknown[] }).batch ?? [parsed]);
    return (list as CapturedEvent[]).filter((entry) => typeof entry?.event === 'string');
  } catch {
    return [];
  }
}

/** The vendor's hosts as a local HTTPS endpoint that answers the page's origin; remote settings turn
 * session recording on, so what the recorder saw reaches the endpoint too. */
async function startCaptureEndpoint(hosts: string[]): Promise<TlsFake> {
  const endpoint = await startTlsFake(hosts);
  const answers: [string, unknown][] = [
    [`/array/${PROJECT_KEY}/config`, { sessionRecording: { endpoint: '/s/' }, supportedCompression: ['gzip', 'gzip-js'] }],
    ['/flags/', { flags: {}, featureFlags: {}, errorsWhileComputingFlags: false }],
    ['/e/', { status: 1 }],
    ['/s/', { status: 1 }],
  ];
  for (const [path, body] of answers) {
    endpoint.routes.set(path, (request, res) => {
      res.writeHead(request.method === 'OPTIONS' ? 204 : 200, {
        'access-control-allow-origin': String(request.headers.origin ?? '*'),
        'access-control-allow-credentials': 'true',
        'access-control-allow-headers': String(request.headers['access-control-request-headers'] ?? '*'),
        'content-type': 'application/json',
      });
      res.end(request.method === 'OPTIONS' ? undefined : JSON.stringify(body));
    });
  }
  return endpoint;
}

/** Every request the endpoint got, bodies decoded. */
const capturesOf = (endpoint: TlsFake): Capture[] =>
  endpoint.requests.map((request) => ({
    method: request.method,
    path: request.path,
    headers: JSON.stringify(request.headers),
    text: decodeBody(request.path, request.body),
  }));

describe.skipIf(!TALVO_SEAMS_BIN)('product analytics with a made-up key (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  let server: TalvoServer;
  let vendor: TlsFake;
  let browser: Browser;
  // The ingestion host the build names, and the vendor's domain it sits in: the client also asks a
  // sibling host there for its remote settings (JSON, never code).
  let ingestionHost: string;
  let vendorDomain: string;
  const fromVendor = (host: string) => host === ingestionHost || host.endsWith(`.${vendorDomain}`);

  beforeAll(async () => {
    [fakes, service] = await Promise.all([startProviderFakes(), startFakeService()]);
    await service.setState({ credits: { enabled: false } });
    server = await startTalvo({ 'config.json': service.configJson }, { bin: TALVO_SEAMS_BIN, env: { ...fakes.env(), TALVO_TEST_POSTHOG_KEY: PROJECT_KEY } });
    const settings = await server.call<{ key: string; api_host: string }>('product_analytics');
    expect(settings.key).toBe(PROJECT_KEY);
    ingestionHost = new URL(settings.api_host).hostname;
    vendorDomain = ingestionHost.split('.').slice(1).join('.');
    vendor = await startCaptureEndpoint([ingestionHost, `*.${vendorDomain}`]);
    browser = await launchBrowser([
      `--host-resolver-rules=MAP ${ingestionHost} 127.0.0.1:${vendor.port}, MAP *.${vendorDomain} 127.0.0.1:${vendor.port}`,
      `--ignore-certificate-errors-spki-list=${vendor.spki}`,
      // The vendor's client drops what a driven or headless browser does, as it does for robots.
      '--disable-blink-features=AutomationControlled',
    ]);
    await signInByCode(server);
    await server.call('onboarding_complete', { interests: [] });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    await Promise.all([fakes?.stop(), service?.stop(), vendor?.close()]);
  });

  test('the capture endpoint gets the events under the key, never a typed provider key, and nothing else leaves the machine', async () => {
    const probe = await browser.newPage();
    const userAgent = (await probe.evaluate(() => navigator.userAgent)).replace('HeadlessChrome', 'Chrome');
    await probe.close();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, userAgent });
    const origins = new Set<string>();
    context.on('request', (request) => origins.add(new URL(request.url()).origin));
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(server.url);
    await page.locator('[data-screen="workspace"]').waitFor();

    await page.locator('.providers-btn').click();
    const dialog = page.getByRole('dialog', { name: 'Providers' });
    await dialog.getByRole('button', { name: 'OpenAI, connect', exact: true }).click();
    await dialog.locator('.pcard').getByRole('button', { name: 'Connect', exact: true }).click();
    const input = dialog.getByLabel('OpenAI API key');
    await input.pressSequentially(TYPED_KEY);
    await dialog.locator('.pcard').getByRole('button', { name: 'Connect', exact: true }).click();
    await dialog.getByRole('button', { name: 'OpenAI, connected' }).waitFor();
    await page.keyboard.press('Escape');

    // An unusable answer of the agent, twice, ends the turn.
    await service.queue({ route: 'brain', method: 'POST', body: { text: 'no json', label: 'Fake agent', remaining: 50 } });
    await service.queue({ route: 'brain', method: 'POST', body: { text: 'still none', label: 'Fake agent', remaining: 50 } });
    await page.locator('.composer textarea').fill(PROMPT);
    // Enter sends only once the workspace has its project: the Send button says when.
    await page.locator('.composer button[aria-label="Send"]:not([disabled])').waitFor();
    await page.locator('.composer textarea').press('Enter');
    await page.locator('.msg.assistant').last().waitFor({ timeout: 0 });

    const captured = () => capturesOf(vendor).flatMap(eventsOf);
    const named = (name: string) => captured().filter((entry) => entry.event === name);
    await expect.poll(() => named('turn_finished').length, { timeout: 120_000 }).toBe(1);
    for (const name of ['app_opened', 'prompt_sent', 'turn_finished']) {
      expect(named(name), name).toHaveLength(1);
      expect(named(name)[0]?.properties, name).toMatchObject({ product: 'talvo', app_version: '0.7.9' });
    }
    expect(named('prompt_sent')[0]?.properties).toMatchObject({ attachments: 0 });
    for (const entry of captured()) expect(entry.properties.token, entry.event).toBe(PROJECT_KEY);

    // The recorder saw the key being typed, and kept only a mask of it.
    const typedInputs = () =>
      named('$snapshot')
        .flatMap((entry) => (entry.properties.$snapshot_data ?? []) as { type?: number; data?: { source?: number; text?: unknown } }[])
        .filter((recorded) => recorded.type === 3 && recorded.data?.source === 5)
        .map((recorded) => recorded.data?.text);
    await expect.poll(typedInputs, { timeout: 120_000 }).toContain('*'.repeat(TYPED_KEY.length));

    // The tab is closed as a user closes it, on whatever machine this runs, just after a second
    // turn ends: whatever the client still holds goes with its page-leave event, and the page's own
    // batch with the end of that turn, which would otherwise have waited two seconds for more
    // events. Then every request is searched.
    const counted = async (name: string) =>
      (await service.requestsTo('events'))
        .flatMap((request) => (request.json as { events?: { name: string }[] }).events ?? [])
        .filter((event) => event.name === name).length;
    const answers = await page.locator('.msg.assistant').count();
    await service.queue({ route: 'brain', method: 'POST', body: { text: 'no json', label: 'Fake agent', remaining: 50 } });
    await service.queue({ route: 'brain', method: 'POST', body: { text: 'still none', label: 'Fake agent', remaining: 50 } });
    await page.locator('.composer textarea').fill(PROMPT);
    await page.locator('.composer button[aria-label="Send"]:not([disabled])').waitFor();
    await page.locator('.composer textarea').press('Enter');
    await expect.poll(() => page.locator('.msg.assistant').count(), { timeout: 120_000 }).toBe(answers + 1);
    await page.waitForFunction(() => !document.querySelector('.live') && !document.querySelector('.stop-btn'), undefined, { timeout: 120_000 });
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => named('$pageleave').length, { timeout: 120_000 }).toBe(1);
    await expect.poll(() => counted('turn_finished'), { timeout: 120_000 }).toBe(2);
    expect(await counted('prompt_sent')).toBe(2);
    expect(named('turn_finished')).toHaveLength(2);
    await context.close();
    const carrying = (secret: string) =>
      capturesOf(vendor)
        .filter((capture) => `${capture.path} ${capture.headers} ${searchableText(capture.text)}`.includes(secret))
        .map((capture) => `${capture.method} ${capture.path}`);
    expect(carrying(TYPED_KEY)).toEqual([]);
    expect(carrying(PROMPT)).toEqual([]);
    // No request carries the run's token: events and recordings are scrubbed, and no flags are asked.
    expect(carrying(new URL(server.url).searchParams.get('token')!)).toEqual([]);
    // The page's own origin (the run's name under .localhost) and the fakes on 127.0.0.1 are this machine.
    const own = new URL(server.origin).hostname;
    const outside = [...origins].filter((origin) => {
      const host = new URL(origin).hostname;
      return host !== own && host !== '127.0.0.1' && host !== 'localhost' && !fromVendor(host);
    });
    expect(outside).toEqual([]);
    expect(origins).toContain(`https://${ingestionHost}`);
  });

  test('recordings carry no attribute that holds user data: titles, labels, links, values, data and unlisted attributes', async () => {
    const probe = await browser.newPage();
    const userAgent = (await probe.evaluate(() => navigator.userAgent)).replace('HeadlessChrome', 'Chrome');
    await probe.close();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, userAgent });
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(server.url);
    await page.locator('[data-screen="workspace"]').waitFor();

    // What the app puts in attributes (a file's name, a step title, a question, a link with an id),
    // once in the page as it is recorded and once changed later, which the recorder sends as a mutation.
    const markers = Object.fromEntries(
      ['title', 'aria-label', 'aria-description', 'alt', 'href', 'value', 'placeholder', 'data-project', 'unlisted', 'changed'].map((name) => [
        name,
        `${name}-${madeUp(16)}`,
      ]),
    );
    const probeClass = `analytics-probe-${madeUp(8)}`;
    await page.evaluate(
      ({ markers, probeClass }) => {
        const box = document.createElement('div');
        box.className = probeClass;
        box.title = markers['title']!;
        box.setAttribute('aria-label', `Remove ${markers['aria-label']}`);
        box.setAttribute('aria-description', markers['aria-description']!);
        box.dataset.project = markers['data-project'];
        // An attribute no list names: only what is known to hold no user data is recorded.
        box.setAttribute('summary', markers['unlisted']!);
        const link = document.createElement('a');
        link.href = `https://talvo.app/r/${markers['href']}`;
        link.textContent = 'link';
        const input = document.createElement('input');
        input.setAttribute('value', markers['value']!);
        input.placeholder = markers['placeholder']!;
        const picture = document.createElement('span');
        picture.setAttribute('alt', markers['alt']!);
        box.append(link, input, picture);
        document.body.append(box);
      },
      { markers, probeClass },
    );

    const captured = () => capturesOf(vendor).flatMap(eventsOf);
    const recordedText = () =>
      captured()
        .filter((entry) => entry.event === '$snapshot')
        .map((entry) => searchableText(JSON.stringify(entry.properties.$snapshot_data ?? [])))
        .join('\n');
    // The recording reached the endpoint with the probe element in it; then the element changes,
    // and that change (its class kept, its title not) reaches the endpoint too.
    // The recorder sends only once someone is at the page: the pointer moves.
    // The recorder may start after a first move on a busy machine, so the user stays at the page
    // (the pointer keeps moving) until what it records has arrived.
    const moveThePointer = async () => {
      await page.mouse.move(10, 10);
      await page.mouse.move(300, 200, { steps: 5 });
    };
    const arrivedWhileMoving = (text: string) => async () => {
      if (recordedText().includes(text)) return true;
      await moveThePointer();
      return recordedText().includes(text);
    };
    await expect.poll(arrivedWhileMoving(probeClass), { timeout: 120_000, interval: 500 }).toBe(true);
    await page.evaluate(
      ({ changed, probeClass }) => {
        const box = document.querySelector(`.${probeClass}`)!;
        box.setAttribute('title', changed);
        box.className = `${probeClass}-changed`;
      },
      { changed: markers['changed']!, probeClass },
    );
    await expect.poll(arrivedWhileMoving(`${probeClass}-changed`), { timeout: 120_000, interval: 500 }).toBe(true);
    await page.close({ runBeforeUnload: true });
    await context.close();
    const text = recordedText();
    expect(text).toContain(probeClass);
    for (const [name, marker] of Object.entries(markers)) expect(text.includes(marker), name).toBe(false);
    // Nor anywhere else the client sent.
    const carrying = capturesOf(vendor).filter((capture) =>
      Object.values(markers).some((marker) => `${capture.path} ${capture.headers} ${searchableText(capture.text)}`.includes(marker)),
    );
    expect(carrying.map((capture) => `${capture.method} ${capture.path}`)).toEqual([]);
  });
});
