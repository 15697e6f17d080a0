// Provider requests from the page through the app to a local TLS fake of an allow-listed host.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { TALVO_SEAMS_BIN } from './harness';
import type { PageBridge } from './pageBridge';
import { openBridgePage, useTalvoSession } from './session';
import { startTlsFake, type TlsFake } from './tlsFake';

declare global {
  interface Window {
    __talvoTestBridge: PageBridge;
  }
}

const HOST = 'api.openai.com';

describe.skipIf(!TALVO_SEAMS_BIN)('provider requests against a local fake (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fake: TlsFake;
  beforeAll(async () => {
    fake = await startTlsFake([HOST]);
  });
  afterAll(async () => {
    await fake?.close();
  });
  beforeEach(() => {
    fake.replies.length = 0;
    fake.requests.length = 0;
  });
  const session = useTalvoSession(async () => ({ bin: TALVO_SEAMS_BIN, env: fake.env() }));

  const openPage = () => openBridgePage(session);

  test('a small request goes through the HTTP bridge and its reply streams back', async () => {
    fake.replies.push({ status: 201, headers: { 'content-type': 'text/plain', 'x-fake': 'yes' }, body: 'x'.repeat(100_000) });
    const page = await openPage();
    const reply = await page.evaluate(async (url) => {
      const response = await window.__talvoTestBridge.adapter.http.fetch(url, {
        method: 'post',
        body: 'prompt=lighthouse',
        headers: { Authorization: 'Bearer sk-test', 'Content-Type': 'application/x-www-form-urlencoded' },
      });
      return { status: response.status, fake: response.headers.get('x-fake'), length: (await response.text()).length };
    }, `https://${HOST}/v1/images?size=2`);
    expect(reply).toEqual({ status: 201, fake: 'yes', length: 100_000 });
    const [request] = fake.requests;
    expect(request).toMatchObject({ method: 'POST', host: HOST, path: '/v1/images?size=2' });
    expect(request!.body.toString()).toBe('prompt=lighthouse');
    expect(request!.headers['user-agent']).toBe('talvo/0.3');
    expect(request!.headers.authorization).toBe('Bearer sk-test');
    expect(request!.headers.origin).toBeUndefined();
  });

  test('a result download streams through the HTTP bridge in chunks', async () => {
    const media = Buffer.alloc(3_000_000);
    for (let i = 0; i < media.length; i += 1) media[i] = (i * 7) % 251;
    fake.replies.push({ status: 200, headers: { 'content-type': 'video/mp4' }, body: media });
    const page = await openPage();
    const reply = await page.evaluate(async (url) => {
      const response = await window.__talvoTestBridge.adapter.http.fetch(url, { method: 'GET' });
      const bytes = new Uint8Array(await response.arrayBuffer());
      let sum = 0;
      for (const b of bytes) sum = (sum + b) % 1_000_003;
      return { status: response.status, type: response.headers.get('content-type'), length: bytes.length, sum };
    }, `https://${HOST}/files/clip.mp4`);
    let sum = 0;
    for (const b of media) sum = (sum + b) % 1_000_003;
    expect(reply).toEqual({ status: 200, type: 'video/mp4', length: media.length, sum });
    const [request] = fake.requests;
    expect(request).toMatchObject({ method: 'GET', path: '/files/clip.mp4' });
    expect(request!.headers['user-agent']).toBe('talvo/0.3');
    expect(request!.headers.origin).toBeUndefined();
  });

  test('a multipart body over 262144 bytes goes through provider_upload with its boundary', async () => {
    fake.replies.push({ status: 200, headers: { 'content-type': 'application/json' }, body: '{"id":"file-1"}' });
    const page = await openPage();
    const reply = await page.evaluate(async (url) => {
      const form = new FormData();
      form.append('purpose', 'vision');
      form.append('file', new Blob([new Uint8Array(300_000).fill(65)], { type: 'image/png' }), 'a.png');
      const response = await window.__talvoTestBridge.adapter.http.fetch(url, {
        body: form,
        headers: { 'User-Agent': 'custom/1' },
      });
      return { status: response.status, json: await response.json() };
    }, `https://${HOST}/v1/files`);
    expect(reply).toEqual({ status: 200, json: { id: 'file-1' } });
    const [request] = fake.requests;
    expect(request!.method).toBe('POST');
    expect(request!.headers['user-agent']).toBe('custom/1');
    const boundary = /boundary=(.+)$/.exec(String(request!.headers['content-type']))![1]!;
    expect(request!.body.subarray(0, boundary.length + 2).toString()).toBe(`--${boundary}`);
    expect(request!.body.length).toBeGreaterThan(300_000);
  });
});
