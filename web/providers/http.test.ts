// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import {
  downloadMedia,
  providerFetch,
  readJsonOrNull,
  readJsonStrict,
  retryAfterSeconds,
  sendRequest,
  statusError,
  statusLine,
  STATUS_TEXTS,
  stoppedError,
  waitOrStop,
} from './http';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

const OPENAI = 'https://api.openai.com/v1/models';
const bearer = { authorization: 'Bearer sk-test' };

describe('the rate-limit retry', () => {
  it.each([
    ['2', 2000],
    ['120', 8000],
    [null, 3000],
    ['', 3000],
    ['Wed, 21 Oct 2026 07:28:00 GMT', 3000],
    ['1.5', 3000],
    ['0', 0],
  ])('Retry-After %j waits %i ms and sends once more', async (retryAfter, ms) => {
    const testClock = bed.testClock();
    await bed.fakes.queue({ path: '/v1/models', status: 429, headers: retryAfter === null ? {} : { 'retry-after': retryAfter }, raw: 'slow down' });
    await bed.fakes.queue({ path: '/v1/models', status: 200, body: { data: [] } });
    const reply = await providerFetch('openai', OPENAI, { headers: bearer });
    expect(reply.status).toBe(200);
    expect(testClock.waits).toEqual([ms]);
    expect(await bed.fakes.requests()).toHaveLength(2);
  });

  it('answers the second 429 as it is', async () => {
    bed.testClock();
    await bed.fakes.queue({ path: '/v1/models', status: 429, headers: { 'retry-after': '2' }, times: 2, raw: 'busy' });
    const reply = await providerFetch('openai', OPENAI, { headers: bearer });
    expect([reply.status, await reply.text()]).toEqual([429, 'busy']);
    expect(await bed.fakes.requests()).toHaveLength(2);
  });

  it('sends once with retry off', async () => {
    const testClock = bed.testClock();
    await bed.fakes.queue({ path: '/v1/models', status: 429, headers: { 'retry-after': '2' } });
    const reply = await providerFetch('openai', OPENAI, { headers: bearer }, { retry: false });
    expect(reply.status).toBe(429);
    expect(testClock.waits).toEqual([]);
    expect(await bed.fakes.requests()).toHaveLength(1);
  });

  it('a stop during the wait fails with the stopped error and sends nothing more', async () => {
    const testClock = bed.testClock({ hold: true });
    await bed.fakes.queue({ path: '/v1/models', status: 429, headers: { 'retry-after': '5' } });
    const stop = new AbortController();
    const running = providerFetch('openai', OPENAI, { headers: bearer, signal: stop.signal });
    expect((await testClock.nextWait()).ms).toBe(5000);
    stop.abort();
    await expect(running).rejects.toMatchObject({ name: 'AbortError', message: 'The run was stopped.' });
    expect(await bed.fakes.requests()).toHaveLength(1);
  });
});

describe('stops', () => {
  it.each([
    ['no reason', undefined, 'The run was stopped.', 'AbortError'],
    ['a TimeoutError', Object.assign(new Error('timed out'), { name: 'TimeoutError' }), 'The run was stopped.', 'AbortError'],
    ['an AbortError', new DOMException('aborted', 'AbortError'), 'The run was stopped.', 'AbortError'],
    ["the caller's Error", new Error('The budget is spent.'), 'The budget is spent.', 'Error'],
  ])('a signal stopped with %s gives %j', async (_, reason, message, name) => {
    const stop = new AbortController();
    stop.abort(reason);
    expect(stoppedError(stop.signal)).toMatchObject({ message, name });
    await expect(waitOrStop(10, stop.signal)).rejects.toMatchObject({ message, name });
  });

  it('a request stopped while it waits for its reply fails with the stopped error', async () => {
    // Held far longer than the test takes: only the stop can end the wait.
    await bed.fakes.queue({ path: '/v1/models', delayMs: 120_000, body: {} });
    const stop = new AbortController();
    const running = sendRequest(OPENAI, { headers: bearer, signal: stop.signal });
    while ((await bed.fakes.requests()).length === 0) await new Promise((r) => setTimeout(r, 5));
    stop.abort(new Error('Deadline reached.'));
    await expect(running).rejects.toThrow('Deadline reached.');
  });

  it('a wait without a signal resolves after its time on the clock', async () => {
    const testClock = bed.testClock();
    await waitOrStop(1500);
    expect(testClock.waits).toEqual([1500]);
  });
});

describe('error texts', () => {
  it('names each status by its reason phrase, or by its bare number', () => {
    expect(Object.keys(STATUS_TEXTS)).toHaveLength(25);
    expect([statusLine(404), statusLine(418), statusLine(503)]).toEqual(['404 Not Found', '418', '503 Service Unavailable']);
    expect(statusError(500, 'https://x/y?sig=1').message).toBe('http error: HTTP status server error (500 Internal Server Error) for url (https://x/y)');
  });

  it.each([
    [404, 'http error: HTTP status client error (404 Not Found) for url (https://v3.fal.media/files/a.png)'],
    [418, 'http error: HTTP status client error (418) for url (https://v3.fal.media/files/a.png)'],
    [503, 'http error: HTTP status server error (503 Service Unavailable) for url (https://v3.fal.media/files/a.png)'],
  ])('a download answered %i fails with the status error, query cut off', async (status, message) => {
    await bed.fakes.queue({ path: '/files/a.png', status, raw: 'no' });
    await expect(downloadMedia('https://v3.fal.media/files/a.png?token=secret')).rejects.toThrow(message);
  });

  it('a download answers the bytes typed by the reply', async () => {
    const blob = await downloadMedia('https://pbxt.replicate.delivery/abc/out.wav');
    expect(blob.type).toBe('audio/wav');
    expect(new TextDecoder().decode((await blob.arrayBuffer()).slice(0, 4))).toBe('RIFF');
  });

  it('a request that cannot be sent names the address without its query', async () => {
    await expect(providerFetch('openai', 'https://api.example.org/v1?key=secret')).rejects.toThrow(
      'http error: error sending request for url (https://api.example.org/v1)',
    );
    await bed.fakes.queue({ path: '/v1/models', drop: 'before-headers' });
    await expect(providerFetch('openai', `${OPENAI}?key=k`, { headers: bearer })).rejects.toThrow(`http error: error sending request for url (${OPENAI})`);
  });

  it.each([
    ['', null, 'http error: error decoding response body'],
    ['not json', null, 'http error: error decoding response body'],
    ['{"a":1}', { a: 1 }, { a: 1 }],
  ])('reads the body %j', async (raw, lenient, strict) => {
    expect(await readJsonOrNull(new Response(raw))).toEqual(lenient);
    if (typeof strict === 'string') await expect(readJsonStrict(new Response(raw))).rejects.toThrow(strict);
    else expect(await readJsonStrict(new Response(raw))).toEqual(strict);
  });

  it.each([
    ['missing', null, 3],
    ['blank', '   ', 3],
    ['digits with spaces', ' 7 ', 7],
    ['a negative number', '-1', 3],
  ])('Retry-After %s reads %i s', (_, value, seconds) => {
    const headers = value === null ? undefined : { 'retry-after': value };
    expect(retryAfterSeconds(new Response(null, { status: 429, headers }))).toBe(seconds);
  });
});

describe('provider keys stay with their provider', () => {
  const keyHeaders = { Authorization: 'Key fal-secret', 'xi-api-key': 'xi-secret', 'x-goog-api-key': 'goog-secret', 'X-Other': 'kept' };

  it.each([
    ['fal', 'https://queue.fal.run/fal-ai/flux', true],
    ['fal', 'https://api.replicate.com/v1/predictions', false],
    ['fal', 'https://v3.fal.media/files/a.png', false],
    ['replicate', 'https://api.replicate.com/v1/predictions', true],
    ['google', 'https://generativelanguage.googleapis.com/v1beta/models', true],
    ['google', 'https://storage.googleapis.com/bucket/a.png', false],
    ['xai', 'https://imgen.x.ai/out.png', false],
  ])('%s to %s keeps its key headers: %s', async (provider, url, kept) => {
    await bed.fakes.queue({ path: new URL(url).pathname, body: {} });
    await providerFetch(provider, url, { method: 'POST', headers: keyHeaders, body: '{}' });
    const [request] = await bed.fakes.requests();
    expect(request!.headers['x-other']).toBe('kept');
    const sent = ['authorization', 'xi-api-key', 'x-goog-api-key'].map((name) => request!.headers[name]);
    expect(sent).toEqual(kept ? ['Key fal-secret', 'xi-secret', 'goog-secret'] : [undefined, undefined, undefined]);
  });
});
