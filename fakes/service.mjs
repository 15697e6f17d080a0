#!/usr/bin/env node
// A scriptable stand-in for the maker's service, for tests in every language.
//
//   node fakes/service.mjs [--port N] [--watch-stdin]
//
// Listens on 127.0.0.1 (a free port unless --port is given) and prints one JSON line
// {"port":N,"url":"http://127.0.0.1:N"} once it is ready. With --watch-stdin it exits when its
// standard input closes, so it never outlives the test that started it.
//
// Every path under /api/ answers with a queued reply for that route when one is waiting, else
// with the route's default reply, else with the built-in behaviour below. Every /api/ request
// is recorded. Control is over HTTP under /__admin/:
//   POST   /__admin/replies   {route, method?, status?, headers?, body?, raw?, delayMs?, drop?, times?, gate?}
//                             queue a reply; `body` is sent as JSON, `raw` as text; drop is
//                             "before-headers" (close at once) or "after-headers" (status and
//                             headers, then a cut body)
//   POST   /__admin/defaults  same shape: the route answers so until reset
//   GET    /__admin/requests  [{method, path, headers, body, json}], oldest first
//   DELETE /__admin/requests  forget the recorded requests
//   GET    /__admin/state     the built-in behaviour's state; POST merges members into it
//   POST   /__admin/reset     queues, defaults, log and state back to the start
//   POST   /__admin/release   {gate}: replies queued with that `gate` are held until this call,
//                             so a test decides when they answer instead of guessing a delay
// The credits operations under managed/ (status, price, upload, run, poll, result, cancel) run a
// fake fal job: queued, in progress, then completed with one image; `resultRetries` in the state
// makes the result answer code "retry" that many times. Upload addresses point at /uploads/ on
// this server, which takes PUT and answers CORS.
// The routes the page posts to itself (events, feedback, support) answer CORS for the caller's
// origin, preflights included; a preflight is not recorded.
// A route is a path below /api/ such as "auth/token" or "keys/openai" (a leading "/api/" is
// accepted too); it matches the request path without its query, unless the route holds a "?".
//
// Accounts: the default user is `state.user`; an e-mail sign-in with another address signs in
// another user (kept in `state.users` by id). Every issued token remembers its user
// (`state.tokens`: access token -> user id, `state.refreshTokens` likewise), and a test that
// stores a session itself registers its token there. `brain` and `managed/*` act only for the
// user of the bearer token (401 {"error":"unauthorized"} without a known one), never for a
// user named in the query; "access-test" is a standing token of the default user for tests
// that speak to the fake directly. Per-user behaviour is set through the state:
// `brain[userId]` {label, remaining, available, resets_at, text}; `credits` is the default
// user's credits status and `userCredits[userId]` another user's (starting as a copy of
// `credits`); a run, its polls and its result belong to the user who started it.

import { createHash } from 'node:crypto';
import http from 'node:http';
import { parseArgs } from 'node:util';
import { initialCreditsState, managedReply, storageReply } from './managedCredits.mjs';

/** @typedef {{status?: number, headers?: Record<string,string>, body?: unknown, raw?: string,
 *   delayMs?: number, drop?: 'before-headers'|'after-headers', method?: string, route: string,
 *   times?: number, gate?: string}} ScriptedReply */
/** @typedef {{method: string, path: string, headers: Record<string,string>, body: string, json: unknown}} Recorded */

const TERMS_URL = 'https://talvo.app/terms';
const PRIVACY_URL = 'https://talvo.app/privacy';

function initialState() {
  return {
    methods: ['google', 'email'],
    terms_url: TERMS_URL,
    privacy_url: PRIVACY_URL,
    user: { id: 'user-1', email: 'ada@example.com', name: 'Ada', avatar_url: null },
    /** @type {{done: boolean, interests: string[]} | null} */
    onboarding: null,
    /** @type {Record<string, string>} */
    keys: {},
    expiresIn: 3600,
    counter: 0,
    /** @type {Record<string, string>} code challenges of browser sign-ins, by code */
    browserCodes: {},
    /** @type {string | null} query the start page sends the browser back with instead of a code */
    callbackQuery: null,
    ...initialCreditsState(),
    ...initialAccounts(),
  };
}

let state = initialState();
/** @type {ScriptedReply[]} */
let queued = [];
/** @type {ScriptedReply[]} */
let defaults = [];
/** @type {Recorded[]} */
let requests = [];

/** @param {string} route */
function normaliseRoute(route) {
  let r = String(route);
  if (r.startsWith('/api/')) r = r.slice(5);
  else if (r.startsWith('/')) r = r.slice(1);
  return r;
}

/** @param {ScriptedReply} reply @param {string} method @param {string} apiPath */
function matches(reply, method, apiPath) {
  if (reply.method && reply.method.toUpperCase() !== method) return false;
  const route = normaliseRoute(reply.route);
  const target = route.includes('?') ? apiPath : apiPath.split('?')[0];
  return route === target;
}

function nextCounter() {
  state.counter += 1;
  return state.counter;
}

/** A new session for the user (the default user when none is given); its tokens remember the user. */
function sessionReply(user = state.user) {
  const n = nextCounter();
  const session = {
    user,
    access_token: `access-${n}`,
    refresh_token: `refresh-${n}`,
    expires_at: Math.floor(Date.now() / 1000) + state.expiresIn,
  };
  state.tokens[session.access_token] = user.id;
  state.refreshTokens[session.refresh_token] = user.id;
  return session;
}

// ---- Accounts and the included agent, per user ----

// The default user's token for tests that call the fake directly, without signing in.
const STANDING_TOKEN = 'access-test';

function initialAccounts() {
  return {
    /** @type {Record<string, {id: string, email: string, name: string|null, avatar_url: string|null}>} other users, by id */
    users: {},
    /** @type {Record<string, string>} access token -> user id */
    tokens: {},
    /** @type {Record<string, string>} refresh token -> user id */
    refreshTokens: {},
    /** @type {Record<string, {label?: string, remaining?: number, available?: boolean, resets_at?: string|null, text?: string}>} */
    brain: {},
    /** @type {Record<string, Record<string, unknown>>} credits status of users other than the default user */
    userCredits: {},
  };
}

/** @param {string} id */
function userById(id) {
  return id === state.user.id ? state.user : state.users[id];
}

/** The default user for its own address (or no address), another user for any other. @param {unknown} email */
function userForEmail(email) {
  const address = typeof email === 'string' ? email.trim().toLowerCase() : '';
  if (address === '' || address === String(state.user.email).toLowerCase()) return state.user;
  const known = Object.values(state.users).find((u) => u.email === address);
  if (known) return known;
  const user = { id: `user-${Object.keys(state.users).length + 2}`, email: address, name: null, avatar_url: null };
  state.users[user.id] = user;
  return user;
}

/** A refresh token the fake never issued refreshes the default user, as before users were told apart. @param {unknown} token */
function userOfRefreshToken(token) {
  const id = typeof token === 'string' && Object.hasOwn(state.refreshTokens, token) ? state.refreshTokens[token] : undefined;
  return (id !== undefined && userById(id)) || state.user;
}

/** The user id of the request's bearer token, or null. @param {Record<string,string>} headers */
function bearerUser(headers) {
  const match = /^Bearer (.+)$/.exec(headers.authorization ?? '');
  if (!match) return null;
  if (match[1] === STANDING_TOKEN) return state.user.id;
  return Object.hasOwn(state.tokens, match[1]) ? state.tokens[match[1]] : null;
}

function nextUtcMidnight() {
  const now = new Date();
  return new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + 1)).toISOString().replace('.000Z', 'Z');
}

/** @param {string} method @param {string} user @param {any} body @param {(body: unknown, status?: number) => ScriptedReply} ok */
function brain(method, user, body, ok) {
  const own = { label: 'Included agent', remaining: 100, available: true, resets_at: null, ...(state.brain[user] ?? {}) };
  if (method === 'GET') {
    return ok({ available: own.available, label: own.label, remaining: own.remaining, resets_at: own.resets_at });
  }
  if (method !== 'POST') return ok({ error: 'Not found.' }, 404);
  if (typeof body.system !== 'string' || typeof body.prompt !== 'string') {
    return ok({ error: 'A system text and a prompt are required.', code: 'bad_request' }, 400);
  }
  if (!own.available) return ok({ error: 'The included agent is paused.', code: 'unavailable' }, 503);
  if (own.remaining <= 0) {
    return ok({ error: 'No requests left today.', code: 'daily_limit', resets_at: own.resets_at ?? nextUtcMidnight() }, 429);
  }
  const remaining = own.remaining - 1;
  state.brain[user] = { ...(state.brain[user] ?? {}), remaining };
  return ok({ text: own.text ?? '{"say":"Done.","action":null}', label: own.label, remaining });
}

/**
 * The service's own behaviour for a route nobody scripted.
 * @param {string} method @param {string} apiPath @param {unknown} json @param {URL} url
 * @param {Record<string,string>} headers
 * @returns {ScriptedReply}
 */
function builtIn(method, apiPath, json, url, headers) {
  const path = apiPath.split('?')[0];
  const ok = (body, status = 200) => ({ route: path, status, body });
  const body = /** @type {any} */ (json) ?? {};
  if (path === 'config' && method === 'GET') {
    return ok({ methods: state.methods, terms_url: state.terms_url, privacy_url: state.privacy_url });
  }
  if (path === 'auth/email/start' && method === 'POST') return ok({ challenge: `challenge-${nextCounter()}` });
  if ((path === 'auth/email/verify' || path === 'auth/review') && method === 'POST') {
    return ok(sessionReply(userForEmail(body.email)));
  }
  if (path === 'auth/token' && method === 'POST') {
    if (body.grant_type === 'authorization_code') {
      // PKCE (S256): a code is redeemed once, and only with the verifier of its challenge.
      if (typeof body.code !== 'string' || !Object.hasOwn(state.browserCodes, body.code)) {
        return ok({ error: 'That sign-in code is not valid.' }, 400);
      }
      const challenge = state.browserCodes[body.code];
      delete state.browserCodes[body.code];
      const verifier = typeof body.code_verifier === 'string' ? body.code_verifier : '';
      if (createHash('sha256').update(verifier, 'ascii').digest('base64url') !== challenge) {
        return ok({ error: 'The sign-in could not be verified.' }, 400);
      }
    }
    return ok(sessionReply(body.grant_type === 'refresh_token' ? userOfRefreshToken(body.refresh_token) : state.user));
  }
  const start = /^auth\/([^/]*)\/start$/.exec(path);
  if (start && method === 'GET') {
    const port = url.searchParams.get('port');
    // The attempt's state comes back with the callback, as any OAuth server sends it; a
    // scripted callback that names its own state keeps it.
    const attempt = url.searchParams.get('state');
    const withState = (query) => (attempt === null || new URLSearchParams(query).has('state') ? query : `${query}&state=${encodeURIComponent(attempt)}`);
    if (port && state.callbackQuery !== null) {
      return { route: path, status: 302, headers: { location: `http://127.0.0.1:${port}/auth/callback?${withState(state.callbackQuery)}` }, raw: '' };
    }
    const code = `code-${nextCounter()}`;
    state.browserCodes[code] = url.searchParams.get('code_challenge') ?? '';
    if (!port) return { route: path, status: 200, raw: '<!doctype html><title>Sign in</title>', headers: { 'content-type': 'text/html' } };
    return { route: path, status: 302, headers: { location: `http://127.0.0.1:${port}/auth/callback?${withState(`code=${code}`)}` }, raw: '' };
  }
  if (path === 'me' && method === 'GET') {
    return ok({ user: state.user, ...(state.onboarding ? { onboarding: state.onboarding } : {}) });
  }
  if (path === 'me' && method === 'PUT') {
    const interests = body?.onboarding?.interests;
    if (Array.isArray(interests)) state.onboarding = { done: true, interests };
    return ok({ ok: true });
  }
  if (path === 'keys' && method === 'GET') {
    return ok({ keys: Object.keys(state.keys).map((provider) => ({ provider })) });
  }
  const key = /^keys\/([^/]+)$/.exec(path);
  if (key) {
    const provider = decodeURIComponent(key[1]);
    if (method === 'GET') {
      return provider in state.keys ? ok({ key: state.keys[provider] }) : ok({ error: 'No key stored.' }, 404);
    }
    if (method === 'PUT') {
      if (typeof body.key !== 'string') return ok({ error: 'A key is required.' }, 400);
      state.keys[provider] = body.key;
      return ok({ ok: true });
    }
    if (method === 'DELETE') {
      delete state.keys[provider];
      return ok({ ok: true });
    }
  }
  if (path === 'brain' || /^managed\/[^/]+$/.test(path)) {
    const user = bearerUser(headers);
    if (!user) return ok({ error: 'unauthorized' }, 401);
    if (path === 'brain') return brain(method, user, body, ok);
    return { route: path, ...managedReply(state, nextCounter, path.slice('managed/'.length), method, body, url, user) };
  }
  if (path === 'ota') return { route: path, status: 204, raw: '' };
  // The installer-update endpoint: no newer installer unless a test scripts one.
  if (path.startsWith('updates/')) return { route: path, status: 204, raw: '' };
  if (path === 'field-help') return ok({ help: {} });
  if (PAGE_ROUTES.includes(path) && method === 'POST') return ok({ ok: true });
  return ok({ error: 'Not found.' }, 404);
}

/** @param {http.ServerResponse} res @param {number} status @param {unknown} body */
function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  // A fresh connection per request: a reused one can be closed by the server's idle time-out just
  // as a busy client sends its next request on it.
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), connection: 'close' });
  res.end(text);
}

/** @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {ScriptedReply} reply */
async function answer(req, res, reply) {
  if (reply.gate) await gateOpen(reply.gate);
  if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
  if (reply.drop === 'before-headers') {
    req.socket.destroy();
    return;
  }
  // A fresh connection per request: a client retries a dropped reused connection on its own,
  // which would hide the dropped reply from the test.
  const headers = { connection: 'close', ...(reply.headers ?? {}) };
  let text = '';
  if (reply.raw !== undefined) text = String(reply.raw);
  else if (reply.body !== undefined) {
    text = JSON.stringify(reply.body);
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['content-type'] = 'application/json';
  }
  const status = reply.status ?? 200;
  if (reply.drop === 'after-headers') {
    res.writeHead(status, { ...headers, 'content-length': String(Buffer.byteLength(text) + 1024) });
    res.flushHeaders();
    res.write(text.slice(0, Math.max(1, Math.floor(text.length / 2))));
    setTimeout(() => req.socket.destroy(), 50);
    return;
  }
  if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-length')) {
    headers['content-length'] = String(Buffer.byteLength(text));
  }
  res.writeHead(status, headers);
  res.end(status === 204 || status === 304 ? undefined : text);
}

/** @param {string} text */
function parseOrNull(text) {
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

/** Gates that held replies wait on: name -> {open, waiters}. */
let gates = new Map();

/** @param {string} name */
function gateOpen(name) {
  const gate = gates.get(name) ?? { open: false, waiters: [] };
  gates.set(name, gate);
  if (gate.open) return Promise.resolve();
  return new Promise((resolve) => gate.waiters.push(resolve));
}

/** @param {string} name */
function releaseGate(name) {
  const gate = gates.get(name) ?? { open: false, waiters: [] };
  gate.open = true;
  gates.set(name, gate);
  for (const resolve of gate.waiters.splice(0)) resolve(undefined);
}

/** @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {URL} url @param {string} body */
function admin(req, res, url, body) {
  const json = /** @type {any} */ (parseOrNull(body));
  const route = url.pathname.slice('/__admin/'.length);
  if (route === 'replies' && req.method === 'POST' && json?.route !== undefined) {
    const times = Number.isInteger(json.times) && json.times > 0 ? json.times : 1;
    for (let i = 0; i < times; i += 1) queued.push({ ...json });
    return sendJson(res, 200, { queued: queued.length });
  }
  if (route === 'defaults' && req.method === 'POST' && json?.route !== undefined) {
    defaults.unshift({ ...json });
    return sendJson(res, 200, { defaults: defaults.length });
  }
  if (route === 'requests' && req.method === 'GET') return sendJson(res, 200, requests);
  if (route === 'requests' && req.method === 'DELETE') {
    requests = [];
    return sendJson(res, 200, { ok: true });
  }
  if (route === 'state' && req.method === 'GET') return sendJson(res, 200, state);
  if (route === 'state' && req.method === 'POST' && json && typeof json === 'object') {
    state = { ...state, ...json };
    return sendJson(res, 200, state);
  }
  if (route === 'release' && req.method === 'POST' && typeof json?.gate === 'string') {
    releaseGate(json.gate);
    return sendJson(res, 200, { ok: true });
  }
  if (route === 'reset' && req.method === 'POST') {
    for (const gate of gates.values()) for (const resolve of gate.waiters.splice(0)) resolve(undefined);
    gates = new Map();
    state = initialState();
    queued = [];
    defaults = [];
    requests = [];
    return sendJson(res, 200, { ok: true });
  }
  return sendJson(res, 404, { error: `no admin route ${req.method} ${url.pathname}` });
}

const PAGE_ROUTES = ['events', 'feedback', 'support'];

/** @param {http.IncomingMessage} req */
function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-allow-methods': 'POST',
    'access-control-allow-headers': 'content-type',
    vary: 'origin',
  };
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const bytes = Buffer.concat(chunks);
    const body = bytes.toString('utf8');
    const url = new URL(req.url ?? '/', `http://${req.headers.host ?? '127.0.0.1'}`);
    if (url.pathname.startsWith('/__admin/')) return admin(req, res, url, body);
    if (url.pathname.startsWith('/uploads/')) return storageReply(state, req, res, url, bytes);
    if (!url.pathname.startsWith('/api/')) return sendJson(res, 404, { error: 'Not found.' });
    const method = (req.method ?? 'GET').toUpperCase();
    const apiPath = (req.url ?? '').slice('/api/'.length);
    const pageRoute = PAGE_ROUTES.includes(apiPath.split('?')[0] ?? '');
    if (pageRoute && method === 'OPTIONS') return answer(req, res, { route: apiPath, status: 204, headers: corsHeaders(req), raw: '' });
    const headers = /** @type {Record<string,string>} */ ({});
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i].toLowerCase();
      headers[name] = name in headers ? `${headers[name]}, ${req.rawHeaders[i + 1]}` : req.rawHeaders[i + 1];
    }
    const json = parseOrNull(body);
    requests.push({ method, path: req.url ?? '', headers, body, json });
    const at = queued.findIndex((r) => matches(r, method, apiPath));
    let reply;
    if (at >= 0) reply = queued.splice(at, 1)[0];
    else reply = defaults.find((r) => matches(r, method, apiPath)) ?? builtIn(method, apiPath, json, url, headers);
    if (pageRoute) reply = { ...reply, headers: { ...corsHeaders(req), ...(reply.headers ?? {}) } };
    answer(req, res, reply).catch(() => req.socket.destroy());
  });
});

const { values } = parseArgs({ options: { port: { type: 'string' }, 'watch-stdin': { type: 'boolean' } } });
server.listen(Number(values.port ?? 0), '127.0.0.1', () => {
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  process.stdout.write(`${JSON.stringify({ port, url: `http://127.0.0.1:${port}` })}\n`);
});
if (values['watch-stdin']) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
