// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { fakeChannel, fakeHttpBridge, framedReply } from './fakeChannel';
import { createPlatformAdapter } from './platformAdapter';
import { parseUploadReply, requestBodySize } from './providerUpload';
import { SHELL_OPERATIONS as OPS } from './shellOperations';

const URL_ = 'https://api.provider.example/v1/run';

function setup(handlers: Parameters<typeof fakeChannel>[0] = {}) {
  const channel = fakeChannel({
    ...fakeHttpBridge({ status: 200 }),
    provider_upload: () => framedReply({ status: 200, headers: [] }),
    ...handlers,
  });
  return { channel, http: createPlatformAdapter(channel).http };
}

function uploadHead(call: { headers?: Record<string, string> }) {
  return JSON.parse(decodeURIComponent(call.headers!['x-talvo-request']!)) as {
    url: string;
    method: string;
    headers: [string, string][];
  };
}

function openConfig(call: { args?: Record<string, unknown> }) {
  return call.args!.clientConfig as { method: string; url: string; headers: [string, string][]; data: number[] | null };
}

describe('size routing', () => {
  it.each([
    ['262144 bytes', OPS.httpOpen, new Uint8Array(262144)],
    ['262145 bytes', 'provider_upload', new Uint8Array(262145)],
    ['a 262145-byte blob', 'provider_upload', new Blob([new Uint8Array(262145)])],
    ['262144 characters', OPS.httpOpen, 'x'.repeat(262144)],
    ['200000 characters of 3 UTF-8 bytes each', OPS.httpOpen, '€'.repeat(200000)],
    ['262145 characters', 'provider_upload', 'x'.repeat(262145)],
  ])('%s go through %s', async (_, command, body) => {
    const { channel, http } = setup();
    await http.fetch(URL_, { method: 'POST', body });
    expect(channel.calls[0]!.command).toBe(command);
  });

  it.each([
    [null, 0],
    [new URLSearchParams({ a: 'b c' }), 5],
    [new ReadableStream(), 0],
  ])('counts %s as %i', (body, size) => expect(requestBodySize(body)).toBe(size));

  it('counts multipart entries without framing and sends the encoded body with its boundary', async () => {
    const form = new FormData();
    form.append('prompt', 'abc');
    form.append('file', new Blob([new Uint8Array(300000).fill(7)], { type: 'image/png' }), 'a.png');
    expect(requestBodySize(form)).toBe(300003);

    const { channel, http } = setup();
    await http.fetch(URL_, { method: 'POST', body: form, headers: { Authorization: 'Key k' } });
    const call = channel.named('provider_upload')[0]!;
    const head = uploadHead(call);
    const type = new Map(head.headers).get('content-type')!;
    const boundary = /boundary=(.+)$/.exec(type)![1]!;
    const text = new TextDecoder('latin1').decode(call.body);
    expect(text.startsWith(`--${boundary}\r\n`)).toBe(true);
    expect(text).toContain('name="prompt"');
    expect(call.body!.length).toBeGreaterThan(300003);
    expect(head.headers.map(([n]) => n)).toEqual(['authorization', 'content-type', 'user-agent']);
  });
});

describe('upload path', () => {
  const big = new Uint8Array(262145);

  it('describes the request in a percent-encoded head, POST by default', async () => {
    const { channel, http } = setup();
    await http.fetch('https://x.example/é?q=a b', { body: big, headers: { 'X-Note': "it's (ok)" } });
    const call = channel.named('provider_upload')[0]!;
    expect(call.headers!['x-talvo-request']).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    expect(uploadHead(call)).toEqual({
      url: 'https://x.example/é?q=a b',
      method: 'POST',
      headers: [
        ['user-agent', 'talvo/0.3'],
        ['x-note', "it's (ok)"],
      ],
    });
    expect(call.body!.length).toBe(262145);
  });

  it('upper-cases the method and keeps a caller User-Agent of any case', async () => {
    const { channel, http } = setup();
    await http.fetch(URL_, { method: 'put', body: big, headers: { 'uSeR-aGeNt': 'mine/1' } });
    const head = uploadHead(channel.named('provider_upload')[0]!);
    expect(head.method).toBe('PUT');
    expect(head.headers).toEqual([['user-agent', 'mine/1']]);
  });

  it('answers the framed reply as a response', async () => {
    const { http } = setup({
      provider_upload: () =>
        framedReply(
          {
            status: 201,
            headers: [
              ['x-id', '9'],
              ['content-type', 'text/plain'],
            ],
          },
          new TextEncoder().encode('made'),
        ),
    });
    const response = await http.fetch(URL_, { method: 'POST', body: big });
    expect(response.status).toBe(201);
    expect(response.headers.get('x-id')).toBe('9');
    expect(await response.text()).toBe('made');
  });

  it('gives a 204 reply no body even when bytes follow the head', async () => {
    const { http } = setup({ provider_upload: () => framedReply({ status: 204, headers: [] }, Uint8Array.of(1, 2, 3)) });
    const response = await http.fetch(URL_, { method: 'POST', body: big });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });

  it('reads a reply that arrives as an array of byte values', () => {
    const { head, body } = parseUploadReply(Array.from(framedReply({ status: 500, headers: [] }, Uint8Array.of(9))));
    expect(head.status).toBe(500);
    expect(body).toEqual(Uint8Array.of(9));
  });

  it.each([
    ['a head longer than the reply', Uint8Array.of(0, 0, 1, 0, 123, 125)],
    ['a head that is not JSON', framedReply('x').map((b, i) => (i === 4 ? 0x7a : b))],
    ['fewer than 4 bytes', Uint8Array.of(0, 0)],
  ])('fails on %s', async (_, reply) => {
    const { http } = setup({ provider_upload: () => reply });
    await expect(http.fetch(URL_, { method: 'POST', body: big })).rejects.toThrow(SyntaxError);
  });

  it('passes the command failure text on', async () => {
    const { http } = setup({
      provider_upload: () => {
        throw 'That address is not one of the providers.';
      },
    });
    await expect(http.fetch(URL_, { method: 'POST', body: big })).rejects.toBe('That address is not one of the providers.');
  });

  it('fails with "Request cancelled" on an abort before or during the upload', async () => {
    const stopped = new AbortController();
    stopped.abort();
    const { channel, http } = setup();
    await expect(http.fetch(URL_, { body: big, signal: stopped.signal })).rejects.toThrow('Request cancelled');
    expect(channel.calls).toHaveLength(0);

    let finish: (v: Uint8Array) => void = () => {};
    const slow = setup({ provider_upload: () => new Promise<Uint8Array>((r) => (finish = r)) });
    const controller = new AbortController();
    const pending = slow.http.fetch(URL_, { body: big, signal: controller.signal });
    await vi.waitFor(() => expect(slow.channel.named('provider_upload')).toHaveLength(1), { timeout: 30_000 });
    controller.abort();
    await expect(pending).rejects.toThrow('Request cancelled');
    finish(framedReply({ status: 200, headers: [] }));
  });
});

describe('bridge path', () => {
  const encoder = new TextEncoder();

  it('opens the request with an empty Origin, the default User-Agent and the body as byte values', async () => {
    const { channel, http } = setup();
    await http.fetch(URL_, { method: 'post', body: 'hi', headers: { Authorization: 'Bearer t' } });
    const config = openConfig(channel.calls[0]!);
    expect(config).toMatchObject({ method: 'POST', url: URL_, data: [104, 105] });
    const headers = new Map(config.headers);
    expect(headers.get('origin')).toBe('');
    expect(headers.get('user-agent')).toBe('talvo/0.3');
    expect(headers.get('authorization')).toBe('Bearer t');
    expect(headers.get('content-type')).toBe('text/plain;charset=UTF-8');
    expect(channel.calls.map((c) => c.command).slice(0, 2)).toEqual([OPS.httpOpen, OPS.httpSend]);
    expect(channel.calls[1]!.args).toEqual({ rid: 41 });
  });

  it('streams the body chunk by chunk and ends on the flag 1', async () => {
    const { channel, http } = setup(
      fakeHttpBridge({ status: 200, statusText: 'OK', headers: [['content-type', 'application/json']] }, [
        Uint8Array.of(...encoder.encode('{"a":'), 0),
        Uint8Array.of(...encoder.encode('1}'), 0),
        Uint8Array.of(99, 1),
      ]),
    );
    const response = await http.fetch(URL_, { method: 'GET' });
    expect(response.status).toBe(200);
    expect(response.statusText).toBe('OK');
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(response.url).toBe('');
    expect(await response.json()).toEqual({ a: 1 });
    expect(channel.named(OPS.httpReadBody).every((c) => c.args!.rid === 42)).toBe(true);
    expect(channel.named(OPS.httpCancelBody)).toHaveLength(0);
  });

  it('reads no body for a 304', async () => {
    const { channel, http } = setup(fakeHttpBridge({ status: 304 }));
    const response = await http.fetch(URL_, { method: 'GET' });
    expect(response.body).toBeNull();
    expect(channel.named(OPS.httpReadBody)).toHaveLength(0);
  });

  it('errors the stream with a failed read and cancels the body once', async () => {
    const { channel, http } = setup({
      [OPS.httpReadBody]: () => {
        throw 'connection reset';
      },
    });
    const response = await http.fetch(URL_, { method: 'GET' });
    await expect(response.text()).rejects.toBe('connection reset');
    expect(channel.named(OPS.httpCancelBody)).toEqual([{ command: OPS.httpCancelBody, args: { rid: 42 } }]);
  });

  it('cancels the body when the reader cancels the stream', async () => {
    const { channel, http } = setup(fakeHttpBridge({ status: 200 }, [Uint8Array.of(5, 0), Uint8Array.of(6, 0)]));
    const response = await http.fetch(URL_, { method: 'GET' });
    const reader = response.body!.getReader();
    expect((await reader.read()).value).toEqual(Uint8Array.of(5));
    await reader.cancel();
    await reader.cancel();
    expect(channel.named(OPS.httpCancelBody)).toHaveLength(1);
  });

  it('fails with "Request cancelled" and cancels the request when aborted while waiting for the head', async () => {
    let release: (v: unknown) => void = () => {};
    const { channel, http } = setup({ [OPS.httpSend]: () => new Promise((r) => (release = r)) });
    const controller = new AbortController();
    const pending = http.fetch(URL_, { method: 'GET', signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toThrow('Request cancelled');
    expect(channel.named(OPS.httpCancel)).toEqual([{ command: OPS.httpCancel, args: { rid: 41 } }]);
    release(null);
  });

  it('errors the body stream with "Request cancelled" on an abort while reading', async () => {
    const controller = new AbortController();
    const { channel, http } = setup(fakeHttpBridge({ status: 200 }, [Uint8Array.of(5, 0), Uint8Array.of(6, 0)]));
    const response = await http.fetch(URL_, { method: 'GET', signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    controller.abort();
    await expect(reader.read()).rejects.toThrow('Request cancelled');
    expect(channel.named(OPS.httpCancelBody)).toHaveLength(1);
  });

  it('makes no call when the signal has already fired', async () => {
    const controller = new AbortController();
    controller.abort();
    const { channel, http } = setup();
    await expect(http.fetch(URL_, { method: 'GET', signal: controller.signal })).rejects.toThrow('Request cancelled');
    expect(channel.calls).toHaveLength(0);
  });
});
