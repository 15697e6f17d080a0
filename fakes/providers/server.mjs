// The fake providers' one HTTPS server on 127.0.0.1: it answers every provider host named in
// its certificate, routes each request by its Host to that provider's fake, records it, and
// takes scripted replies and state over a plain-HTTP admin API on its own port.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { issueCertificates } from '../tlsCertificates.mjs';
import { ALLOW_LISTED_HOSTS, CONCRETE_HOSTS, hostMatches } from './hosts.mjs';
import { FAKE_PROVIDERS } from './index.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const LOGGED_BODY_LIMIT = 1 << 20;

/**
 * What a route or a script answers.
 * @typedef {{status?: number, headers?: Record<string, string>, body?: unknown, raw?: string,
 *   base64?: string, fixture?: string, delayMs?: number, drop?: 'before-headers'|'after-headers',
 *   gate?: string}} Reply
 */
/**
 * A scripted reply: Reply plus where it applies. path matches the request path without its
 * query unless it holds a "?"; provider or host narrow it to one fake.
 * @typedef {Reply & {path: string, method?: string, provider?: string, host?: string, times?: number}} ScriptedReply
 */
/**
 * One recorded request; endedEarly once the client closed the exchange before the reply was sent.
 * @typedef {{provider: string, method: string, host: string, path: string, pathname: string,
 *   query: Record<string, string>, headers: Record<string, string>, body: string, bodyBase64: string | null,
 *   size: number, sha256: string, endedEarly: boolean}} LoggedRequest
 */
/**
 * What a route handler receives.
 * @typedef {{provider: FakeProvider, method: string, host: string, path: string, pathname: string,
 *   query: URLSearchParams, headers: Record<string, string>, body: Buffer, json: any, key: string | null,
 *   state: Record<string, any>, match: RegExpExecArray | null, files: Map<string, {type: string, bytes: Buffer}>,
 *   refuse(status: number, message: unknown): Reply}} RouteContext
 */
/**
 * A route of a provider's fake; auth true asks for the key, 'optional' checks a key only when one is sent.
 * @typedef {{method: string, path: string | RegExp, auth?: boolean | 'optional', cors?: boolean,
 *   handle(context: RouteContext): Reply | null | Promise<Reply | null>}} Route
 */
/**
 * One provider's fake: the hosts it answers (apiHosts ask for its key, openHosts and fileHosts
 * do not; fileHosts serve fixtures and stored uploads with CORS), how its requests carry the
 * key, its error shape, its routes and its initial state.
 * @typedef {{id: string, apiHosts: string[], openHosts?: string[], fileHosts?: string[],
 *   credential(request: {headers: Record<string, string>, query: URLSearchParams}): string | null,
 *   refusal(status: number, message: string): Reply, routes: Route[],
 *   initialState?(): Record<string, any>}} FakeProvider
 */

/** @type {Record<string, string>} */
const FIXTURE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', wav: 'audio/wav', mp3: 'audio/mpeg', mp4: 'video/mp4' };

/** @param {string} ext */
export function fixtureBytes(ext) {
  const name = ext === 'jpeg' ? 'jpg' : ext;
  return readFileSync(join(FIXTURES, `tiny.${name}`));
}

/** Keys the fakes refuse whatever the form, unless a provider's state says otherwise. */
const DEFAULT_REFUSED_KEYS = ['refused-key'];

/** @param {FakeProvider} provider */
function initialProviderState(provider) {
  return { refusedKeys: [...DEFAULT_REFUSED_KEYS], ...(provider.initialState?.() ?? {}) };
}

/** @param {FakeProvider[]} providers */
function hostsOf(providers) {
  return providers.flatMap((p) => [...p.apiHosts, ...(p.openHosts ?? []), ...(p.fileHosts ?? [])]);
}

/**
 * @param {{providers?: readonly FakeProvider[]}} [options]
 */
export async function startProviderFakes(options = {}) {
  const providers = [...(options.providers ?? FAKE_PROVIDERS)];
  const names = [...new Set([...ALLOW_LISTED_HOSTS, ...CONCRETE_HOSTS, ...hostsOf(providers)])];
  const certificates = issueCertificates(names);

  /** @type {ScriptedReply[]} */
  let queued = [];
  /** @type {ScriptedReply[]} */
  let defaults = [];
  /** @type {LoggedRequest[]} */
  let requests = [];
  /** @type {Record<string, Record<string, any>>} */
  let state = {};
  /** Uploaded files on file hosts, by host and path. */
  const files = new Map();
  /** Replies held until their gate is released, by gate name. @type {Map<string, {open: boolean, waiters: (() => void)[]}>} */
  let gates = new Map();
  /** @param {string} name */
  const gateOpen = (name) => {
    const gate = gates.get(name) ?? { open: false, waiters: [] };
    gates.set(name, gate);
    return gate.open ? Promise.resolve() : new Promise((resolve) => gate.waiters.push(() => resolve(undefined)));
  };
  const resetState = () => {
    state = Object.fromEntries(providers.map((p) => [p.id, initialProviderState(p)]));
    files.clear();
  };
  resetState();

  /** @param {string} host @returns {{provider: FakeProvider, role: 'api'|'open'|'file'} | null} */
  function ownerOf(host) {
    for (const role of /** @type {const} */ (['api', 'open', 'file'])) {
      for (const provider of providers) {
        const list = role === 'api' ? provider.apiHosts : role === 'open' ? provider.openHosts : provider.fileHosts;
        if ((list ?? []).some((pattern) => hostMatches(pattern, host))) return { provider, role };
      }
    }
    return null;
  }

  /** @param {ScriptedReply} reply @param {string} method @param {string} host @param {string} providerId @param {string} path */
  function matches(reply, method, host, providerId, path) {
    if (reply.method && reply.method.toUpperCase() !== method) return false;
    if (reply.host && reply.host.toLowerCase() !== host) return false;
    if (reply.provider && reply.provider !== providerId) return false;
    return reply.path === (reply.path.includes('?') ? path : path.split('?')[0]);
  }

  /** @param {string} host */
  const corsFor = (host) => ({ 'access-control-allow-origin': '*', 'access-control-expose-headers': '*', vary: 'origin', 'x-fake-host': host });

  /**
   * @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {Reply} reply
   * @param {Record<string, string>} extraHeaders
   */
  async function send(req, res, reply, extraHeaders) {
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.gate) await gateOpen(reply.gate);
    if (reply.drop === 'before-headers') {
      req.socket.destroy();
      return;
    }
    /** @type {Record<string, string>} */
    const headers = { ...extraHeaders, ...(reply.headers ?? {}) };
    const hasType = Object.keys(headers).some((h) => h.toLowerCase() === 'content-type');
    /** @type {Buffer} */
    let bytes = Buffer.alloc(0);
    if (reply.fixture !== undefined) {
      bytes = fixtureBytes(reply.fixture);
      if (!hasType) headers['content-type'] = FIXTURE_TYPES[reply.fixture] ?? 'application/octet-stream';
    } else if (reply.base64 !== undefined) bytes = Buffer.from(reply.base64, 'base64');
    else if (reply.raw !== undefined) bytes = Buffer.from(String(reply.raw));
    else if (reply.body !== undefined) {
      bytes = Buffer.from(JSON.stringify(reply.body));
      if (!hasType) headers['content-type'] = 'application/json';
    }
    const status = reply.status ?? 200;
    if (reply.drop === 'after-headers') {
      res.writeHead(status, { ...headers, 'content-length': String(bytes.length + 1024) });
      res.flushHeaders();
      res.write(bytes.subarray(0, Math.max(1, Math.floor(bytes.length / 2))));
      setTimeout(() => req.socket.destroy(), 50);
      return;
    }
    const empty = status === 204 || status === 304 || req.method === 'HEAD';
    if (!empty) headers['content-length'] = String(bytes.length);
    res.writeHead(status, headers);
    res.end(empty ? undefined : bytes);
  }

  /**
   * A file host: a PUT stores the body; a GET answers a stored file, else the fixture named by
   * the path's extension.
   * @param {RouteContext} context @returns {Reply}
   */
  function fileHostReply(context) {
    const id = `${context.host}${context.pathname}`;
    if (context.method === 'PUT' || context.method === 'POST') {
      files.set(id, { type: context.headers['content-type'] ?? 'application/octet-stream', bytes: context.body });
      return { status: 200, body: { ok: true } };
    }
    if (context.method === 'GET' || context.method === 'HEAD') {
      const stored = files.get(id);
      if (stored) return { status: 200, headers: { 'content-type': stored.type }, base64: stored.bytes.toString('base64') };
      const ext = (context.pathname.split('.').pop() ?? '').toLowerCase();
      if (ext in FIXTURE_TYPES) return { status: 200, fixture: ext };
    }
    return { status: 404, headers: { 'content-type': 'text/plain' }, raw: 'Not Found' };
  }

  /** @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {Buffer} body */
  async function handle(req, res, body) {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
    const method = (req.method ?? 'GET').toUpperCase();
    const url = new URL(req.url ?? '/', `https://${host || 'unknown'}`);
    const path = `${url.pathname}${url.search}`;
    /** @type {Record<string, string>} */
    const headers = {};
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = String(req.rawHeaders[i]).toLowerCase();
      headers[name] = name in headers ? `${headers[name]}, ${req.rawHeaders[i + 1]}` : String(req.rawHeaders[i + 1]);
    }
    const owner = ownerOf(host);
    const entry = {
      provider: owner?.provider.id ?? '',
      method,
      host,
      path,
      pathname: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers,
      body: body.toString('utf8'),
      bodyBase64: body.length <= LOGGED_BODY_LIMIT ? body.toString('base64') : null,
      size: body.length,
      sha256: createHash('sha256').update(body).digest('hex'),
      endedEarly: false,
    };
    requests.push(entry);
    // A client that gives up (a stopped run) closes the exchange before the reply is sent.
    res.on('close', () => {
      if (!res.writableFinished) entry.endedEarly = true;
    });
    if (!owner) return send(req, res, { status: 421, raw: `no fake answers ${host}` }, {});
    const { provider, role } = owner;
    const providerState = state[provider.id] ?? {};
    const routes = provider.routes.filter((r) => r.method === method && (typeof r.path === 'string' ? r.path === url.pathname : r.path.test(url.pathname)));
    const route = routes[0];
    const cors = role === 'file' || route?.cors === true ? corsFor(host) : {};
    if (method === 'OPTIONS' && (role === 'file' || provider.routes.some((r) => r.cors))) {
      return send(
        req,
        res,
        { status: 204 },
        {
          ...corsFor(host),
          'access-control-allow-methods': 'GET, HEAD, PUT, POST, OPTIONS',
          'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
        },
      );
    }

    const guarded = provider.guard?.({ headers, path });
    if (guarded) return send(req, res, guarded, cors);

    const at = queued.findIndex((r) => matches(r, method, host, provider.id, path));
    if (at >= 0) return send(req, res, queued.splice(at, 1)[0], cors);

    const refuse = (/** @type {number} */ status, /** @type {unknown} */ message) => provider.refusal(status, message);
    const needsKey = route ? (route.auth ?? role === 'api') : role === 'api';
    const key = provider.credential({ headers, query: url.searchParams });
    if (needsKey === true && key === null) return send(req, res, refuse(401, 'Missing or malformed credentials.'), cors);
    if (needsKey && key !== null && (providerState.refusedKeys ?? []).includes(key)) {
      return send(req, res, refuse(401, 'Invalid API key.'), cors);
    }

    const scripted = defaults.find((r) => matches(r, method, host, provider.id, path));
    if (scripted) return send(req, res, scripted, cors);

    /** @type {RouteContext} */
    const context = {
      provider,
      method,
      host,
      path,
      pathname: url.pathname,
      query: url.searchParams,
      headers,
      body,
      json: parseOrNull(body),
      key,
      state: providerState,
      match: null,
      files,
      refuse,
    };
    for (const candidate of routes) {
      context.match = typeof candidate.path === 'string' ? null : candidate.path.exec(url.pathname);
      const reply = await candidate.handle(context);
      if (reply) return send(req, res, reply, cors);
    }
    if (role === 'file') return send(req, res, fileHostReply(context), cors);
    return send(req, res, refuse(404, `No route ${method} ${url.pathname}.`), cors);
  }

  const server = https.createServer({ key: certificates.key, cert: certificates.cert }, (req, res) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      handle(req, res, Buffer.concat(chunks)).catch((failure) => {
        if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
        res.end(String(failure?.stack ?? failure));
      });
    });
  });

  const admin = http.createServer((req, res) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const json = parseOrNull(Buffer.concat(chunks));
      const route = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
      const reply = (/** @type {number} */ status, /** @type {unknown} */ value) => {
        const text = JSON.stringify(value);
        // A fresh connection per admin call: a reused one can be closed by the server's idle
        // time-out just as a busy test sends its next call on it (EPIPE, "other side closed").
        res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), connection: 'close' });
        res.end(text);
      };
      if (route === '/__admin/replies' && req.method === 'POST' && typeof json?.path === 'string') {
        const times = Number.isInteger(json.times) && json.times > 0 ? json.times : 1;
        for (let i = 0; i < times; i += 1) queued.push({ ...json });
        return reply(200, { queued: queued.length });
      }
      if (route === '/__admin/defaults' && req.method === 'POST' && typeof json?.path === 'string') {
        defaults.unshift({ ...json });
        return reply(200, { defaults: defaults.length });
      }
      if (route === '/__admin/release' && req.method === 'POST' && typeof json?.gate === 'string') {
        const gate = gates.get(json.gate) ?? { open: false, waiters: [] };
        gate.open = true;
        gates.set(json.gate, gate);
        for (const resolve of gate.waiters.splice(0)) resolve();
        return reply(200, { ok: true });
      }
      if (route === '/__admin/requests' && req.method === 'GET') return reply(200, requests);
      if (route === '/__admin/requests' && req.method === 'DELETE') {
        requests = [];
        return reply(200, { ok: true });
      }
      if (route === '/__admin/state' && req.method === 'GET') return reply(200, state);
      if (route === '/__admin/state' && req.method === 'POST' && json && typeof json === 'object') {
        for (const [id, members] of Object.entries(json)) state[id] = { ...(state[id] ?? {}), ...members };
        return reply(200, state);
      }
      if (route === '/__admin/reset' && req.method === 'POST') {
        queued = [];
        defaults = [];
        requests = [];
        for (const gate of gates.values()) for (const resolve of gate.waiters.splice(0)) resolve();
        gates = new Map();
        resetState();
        return reply(200, { ok: true });
      }
      return reply(404, { error: `no admin route ${req.method} ${route}` });
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  await new Promise((resolve) => admin.listen(0, '127.0.0.1', () => resolve(undefined)));
  const port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  const adminPort = /** @type {import('node:net').AddressInfo} */ (admin.address()).port;
  const connectHosts = [...new Set([...CONCRETE_HOSTS, ...hostsOf(providers).filter((h) => !h.startsWith('*.'))])];

  return {
    port,
    admin: `http://127.0.0.1:${adminPort}`,
    caFile: certificates.caFile,
    hosts: connectHosts,
    connectTo: connectHosts.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
    async close() {
      server.closeAllConnections();
      admin.closeAllConnections();
      await Promise.all([new Promise((resolve) => server.close(() => resolve(undefined))), new Promise((resolve) => admin.close(() => resolve(undefined)))]);
      certificates.remove();
    },
  };
}

/** @param {Buffer} body */
function parseOrNull(body) {
  try {
    return body.length === 0 ? null : JSON.parse(body.toString('utf8'));
  } catch {
    return null;
  }
}
