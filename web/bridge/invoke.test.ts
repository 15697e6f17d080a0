import { afterEach, describe, expect, it, vi } from 'vitest';
import { DISK_FULL, HostError, KEYRING_LOCKED, KEYRING_UNAVAILABLE, hostErrorCode } from './hostFailures';
import { SERVED_HOST_GONE_TEXT, hostLost, onHostLink } from './hostLink';
import { assetUrl, httpTransport, insideDesktopShell, setTransport } from './invoke';
import { forgetServeCredentials } from './serveCredentials';

afterEach(() => vi.unstubAllGlobals());

function answer(body: BodyInit, init: ResponseInit) {
  return vi.fn(async (_url: string, _init: RequestInit) => new Response(body, init));
}

describe('httpTransport', () => {
  it('sends named arguments as JSON with the token and answers the parsed value', async () => {
    const fetchMock = answer('"linux"', { status: 200, headers: { 'content-type': 'application/json' } });
    vi.stubGlobal('fetch', fetchMock);
    const result = await httpTransport('http://h/ipc', 'tok')({ command: 'get_project', args: { id: 'a' } });
    expect(result).toBe('linux');
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('http://h/ipc/get_project');
    expect(init.body).toBe('{"id":"a"}');
    expect((init.headers as Record<string, string>)['x-talvo-token']).toBe('tok');
  });

  it('sends raw bodies as bytes with their headers and answers bytes', async () => {
    const fetchMock = answer(new Uint8Array([1, 2, 3]), {
      status: 200,
      headers: { 'content-type': 'application/octet-stream' },
    });
    vi.stubGlobal('fetch', fetchMock);
    const result = await httpTransport(
      'http://h/ipc',
      null,
    )({
      command: 'store_artifact',
      raw: { body: new Uint8Array([9, 9]), headers: { 'x-talvo-ext': 'png' } },
    });
    expect(result).toEqual(new Uint8Array([1, 2, 3]));
    const init = fetchMock.mock.calls[0]![1];
    expect(init.body).toBeInstanceOf(ArrayBuffer);
    expect((init.headers as Record<string, string>)['x-talvo-ext']).toBe('png');
  });

  const refusal = (text: string, code: string) => answer(text, { status: 400, headers: { 'x-talvo-error-code': code } });

  it('rejects with an Error holding the bare rejection text and the host code', async () => {
    vi.stubGlobal('fetch', refusal('Unknown provider.', 'message'));
    const failure = await httpTransport('http://h/ipc', 't')({ command: 'get_provider_key' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HostError);
    expect(failure).toMatchObject({ message: 'Unknown provider.', code: 'message' });
    expect(hostErrorCode(failure)).toBe('message');
  });

  it.each([
    ["keychain error: Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY", 'keyring_unavailable', KEYRING_UNAVAILABLE],
    ['keychain error: Platform secure storage failure: Cannot get secret of a locked object', 'keyring_locked', KEYRING_LOCKED],
    ['io error: No space left on device (os error 28)', 'disk_full', DISK_FULL],
    ['database error: database or disk is full', 'disk_full', DISK_FULL],
    [
      'keychain error: Platform secure storage failure: the item was not stored',
      'keychain',
      'keychain error: Platform secure storage failure: the item was not stored',
    ],
    ['io error: Permission denied (os error 13)', 'io', 'io error: Permission denied (os error 13)'],
    // The code decides, not the wording: the same words under another code stay as written.
    ['No space left on device (os error 28)', 'message', 'No space left on device (os error 28)'],
    ['constructor', 'constructor', 'constructor'],
  ])('rejects %j (%s) with a sentence a person can act on', async (text, code, shown) => {
    vi.stubGlobal('fetch', refusal(text, code));
    await expect(httpTransport('http://h/ipc', 't')({ command: 'list_provider_keys' })).rejects.toMatchObject({ message: shown, code });
  });
});

describe('insideDesktopShell', () => {
  it('is true in a served page with its credentials, false without', () => {
    const start = `${window.location.pathname}${window.location.search}`;
    try {
      sessionStorage.clear();
      window.history.replaceState(null, '', '/');
      forgetServeCredentials();
      expect(insideDesktopShell()).toBe(false);
      window.history.replaceState(null, '', '/?token=t');
      forgetServeCredentials();
      expect(insideDesktopShell()).toBe(true);
    } finally {
      forgetServeCredentials();
      window.history.replaceState(null, '', start);
      sessionStorage.clear();
    }
  });
});

describe('assetUrl', () => {
  it('puts the percent-encoded native path under the page origin', () => {
    const location = { origin: 'talvo://localhost', protocol: 'talvo:', search: '' } as Location;
    expect(assetUrl('/home/u/.local/share/app.talvo.desktop/projects/p/artifacts/a b#1.png', location)).toBe(
      'talvo://localhost/__talvo_file__/%2Fhome%2Fu%2F.local%2Fshare%2Fapp.talvo.desktop%2Fprojects%2Fp%2Fartifacts%2Fa%20b%231.png',
    );
  });

  it('carries no secret of a served page before its program has proven itself', () => {
    const start = `${window.location.pathname}${window.location.search}`;
    try {
      window.history.replaceState(null, '', '/?token=printed');
      forgetServeCredentials();
      sessionStorage.setItem('talvo:serve-ticket', 'kept');
      expect(assetUrl('/data/projects/p/x.png')).toBe(`${window.location.origin}/__talvo_file__/%2Fdata%2Fprojects%2Fp%2Fx.png`);
    } finally {
      forgetServeCredentials();
      setTransport(null);
      window.history.replaceState(null, '', start);
      sessionStorage.clear();
    }
  });
});

describe('a program that is gone', () => {
  it('a command that reaches nothing says so in one sentence, and the next answer brings the program back', async () => {
    const seen: boolean[] = [];
    const off = onHostLink((lost) => seen.push(lost));
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    const send = httpTransport('http://127.0.0.1:9/ipc', 'token');
    await expect(send({ command: 'list_projects', args: {} })).rejects.toThrow(SERVED_HOST_GONE_TEXT);
    expect(hostLost()).toBe(true);
    // A refusal is still an answer from the program.
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('forbidden', { status: 403 })),
    );
    await expect(send({ command: 'list_projects', args: {} })).rejects.toMatchObject({ message: 'forbidden', code: null });
    expect(hostLost()).toBe(false);
    expect(seen).toEqual([true, false]);
    off();
  });
});
