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
//   POST   /__admin/replies   {route, method?, status?, headers?, body?, raw?, delayMs?, drop?, times?}
//                             queue a reply; `body` is sent as JSON, `raw` as text; drop is
//                             "before-headers" (close at once) or "after-headers" (status and
//                             headers, then a cut body)
//   POST   /__admin/defaults  same shape: the route answers so until reset
//   GET    /__admin/requests  [{method, path, headers, body, json}], oldest first
//   DELETE /__admin/requests  forget the recorded requests
//   GET    /__admin/state     the built-in behaviour's state; POST merges members into it
//   POST   /__admin/reset     queues, defaults, log and state back to the start
// A route is a path below /api/ such as "auth/token" or "keys/openai" (a leading "/api/" is
// accepted too); it matches the request path without its query, unless the route holds a "?".
//
// Accounts: the default user is `state.user`; an e-mail sign-in with another address signs in
// another user (kept in `state.users` by id). Every issued token remembers its user
// (`state.tokens`: access token -> user id, `state.refreshTokens` likewise), and a test that
// stores a session itself registers its token there. `brain` and `managed/*` act only for the
// user of the bearer token (401 {"error":"unauthorized"} without a known one), never for a
// user named in the query. Per-user behaviour is set through the state: `brain[userId]`
// {label, remaining, available, resets_at, text}, `credits[userId]` {enabled, balance,
// daily_limit, daily_left, run_max}, `prices[endpointId]` {unit_price, unit}, `runCost`,
// `runStatus` and `runResult` for new runs, `runs[runId]` for started ones. Upload addresses
// point at /uploads/ on this server, which keeps PUT bytes for a GET.

import { createHash } from 'node:crypto';
import http from 'node:http';
import { parseArgs } from 'node:util';

/** @typedef {{status?: number, headers?: Record<string,string>, body?: unknown, raw?: string,
 *   delayMs?: number, drop?: 'before-headers'|'after-headers', method?: string, route: string,
 *   times?: number}} ScriptedReply */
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

// ---- Accounts, the included agent and Talvo credits, per user ----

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
    /** @type {Record<string, {enabled?: boolean, balance?: number, daily_limit?: number, daily_left?: number, run_max?: number}>} */
    credits: {},
    /** @type {Record<string, {unit_price: number, unit: string}>} */
    prices: {},
    runCost: 1,
    runStatus: 'COMPLETED',
    /** @type {unknown} */
    runResult: { text: 'Done.' },
    /** @type {Record<string, {user: string, endpoint_id: unknown, input: unknown, status: string, cost: number, queue_position?: number, error?: string, result?: unknown}>} */
    runs: {},
    /** @type {Record<string, string>} invite codes claimed, user id -> code */
    claims: {},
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
  if (!match || !Object.hasOwn(state.tokens, match[1])) return null;
  return state.tokens[match[1]];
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

/** @param {string} user */
function creditsOf(user) {
  const own = { enabled: true, balance: 1000, daily_limit: 500, daily_left: 500, run_max: 0, ...(state.credits[user] ?? {}) };
  return own;
}

/** @param {string} user @param {Partial<ReturnType<typeof creditsOf>>} change */
function updateCredits(user, change) {
  state.credits[user] = { ...(state.credits[user] ?? {}), ...change };
}

/** @param {string} user */
function inviteCode(user) {
  return `INV${user.toUpperCase().replace(/[^A-Z0-9]/g, '')}`.slice(0, 12);
}

/** @param {string} user */
function referral(user) {
  const invited = Object.values(state.claims).filter((code) => code === inviteCode(user)).length;
  return {
    code: inviteCode(user),
    link: `https://talvo.app/invite/${inviteCode(user)}`,
    inviter_credits: 50,
    friend_credits: 50,
    monthly_cap: 10,
    invited,
    rewarded: 0,
    earned: 0,
    left_this_month: 10,
    invited_by: Object.hasOwn(state.claims, user) ? 'pending' : null,
  };
}

/** @param {string} user @param {string} code */
function claim(user, code) {
  const known = new Set([state.user.id, ...Object.keys(state.users), ...Object.values(state.tokens)]);
  const owner = [...known].find((id) => inviteCode(id) === code);
  if (!owner) return { ok: false, message: "That invite code isn't valid." };
  if (owner === user) return { ok: false, message: "You can't use your own invite." };
  if (Object.hasOwn(state.claims, user)) return { ok: false, message: 'You have already used an invite.' };
  state.claims[user] = code;
  return { ok: true, message: 'Invite applied.' };
}

const CREDITS_METHODS = /** @type {Record<string, string>} */ ({
  status: 'GET', price: 'GET', upload: 'POST', run: 'POST', poll: 'GET', result: 'GET', cancel: 'POST',
});

/**
 * One credits operation for the user of the bearer token; ids in the query name runs of that user only.
 * @param {string} method @param {string} op @param {URL} url @param {string} user @param {any} body
 * @param {(body: unknown, status?: number) => ScriptedReply} ok
 */
function managed(method, op, url, user, body, ok) {
  if (!Object.hasOwn(CREDITS_METHODS, op)) return ok({ error: 'Not found.', code: 'not_found' }, 404);
  if (CREDITS_METHODS[op] !== method) return ok({ error: 'Method not allowed.', code: 'method' }, 405);
  const account = creditsOf(user);
  const query = url.searchParams;
  if (op === 'status') {
    const reply = /** @type {Record<string, unknown>} */ ({ ...account });
    if (query.get('referral') === '1') reply.referral = referral(user);
    if (query.has('claim')) reply.claim = claim(user, query.get('claim') ?? '');
    return ok(reply);
  }
  if (op === 'price') {
    const ids = (query.get('ids') ?? '').split(',').filter((id) => id !== '');
    const prices = Object.fromEntries(ids.map((id) => [id, state.prices[id] ?? { unit_price: 0.04, unit: 'image' }]));
    return ok({ prices });
  }
  if (op === 'upload') {
    const name = typeof body.file_name === 'string' && body.file_name !== '' ? body.file_name : 'file';
    const address = `${url.origin}/uploads/${nextCounter()}/${encodeURIComponent(name)}`;
    return ok({ upload_url: address, file_url: address });
  }
  if (op === 'run') {
    if (!account.enabled) return ok({ error: 'Talvo credits are not available.', code: 'disabled' }, 403);
    if (typeof body.endpoint_id !== 'string') return ok({ error: 'An endpoint is required.', code: 'bad_request' }, 400);
    const cost = Number(state.runCost);
    if (account.run_max > 0 && cost > account.run_max) return ok({ error: 'This run costs more than one run may.', code: 'run_max' }, 402);
    if (account.daily_left < cost) return ok({ error: "Today's Talvo credits are used up.", code: 'daily_limit' }, 402);
    if (account.balance < cost) return ok({ error: "You don't have enough Talvo credits for this run.", code: 'no_credits' }, 402);
    const id = `run-${nextCounter()}`;
    updateCredits(user, { balance: account.balance - cost, daily_left: account.daily_left - cost });
    state.runs[id] = { user, endpoint_id: body.endpoint_id, input: body.input, status: state.runStatus, cost, result: state.runResult };
    return ok({ id, balance: account.balance - cost });
  }
  const id = query.get('id') ?? '';
  const run = Object.hasOwn(state.runs, id) && state.runs[id].user === user ? state.runs[id] : null;
  if (!run) return ok({ error: 'That run is not known.', code: 'not_found' }, 404);
  if (op === 'poll') {
    return ok({
      status: run.status,
      ...(run.status === 'IN_QUEUE' ? { queue_position: run.queue_position ?? 0 } : {}),
      ...(run.status === 'FAILED' ? { error: run.error ?? 'The run failed.' } : {}),
    });
  }
  if (op === 'result') {
    if (run.status !== 'COMPLETED') return ok({ error: 'The result is not ready yet.', code: 'retry' }, 409);
    return ok({ result: run.result });
  }
  if (run.status !== 'COMPLETED' && run.status !== 'FAILED') {
    run.status = 'FAILED';
    run.error = 'The run was cancelled.';
    updateCredits(user, { balance: creditsOf(user).balance + run.cost });
  }
  return ok({ ok: true });
}

/** Bytes PUT to an upload address, kept for a GET. @type {Map<string, {type: string, bytes: Buffer}>} */
let uploads = new Map();

/** @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {URL} url @param {Buffer} bytes */
function upload(req, res, url, bytes) {
  if (req.method === 'PUT') {
    uploads.set(url.pathname, { type: req.headers['content-type'] ?? 'application/octet-stream', bytes });
    return sendJson(res, 200, { ok: true });
  }
  const stored = uploads.get(url.pathname);
  if (req.method !== 'GET' || !stored) return sendJson(res, 404, { error: 'Not found.' });
  res.writeHead(200, { 'content-type': stored.type, 'content-length': stored.bytes.length });
  res.end(stored.bytes);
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
    if (port && state.callbackQuery !== null) {
      return { route: path, status: 302, headers: { location: `http://127.0.0.1:${port}/auth/callback?${state.callbackQuery}` }, raw: '' };
    }
    const code = `code-${nextCounter()}`;
    state.browserCodes[code] = url.searchParams.get('code_challenge') ?? '';
    if (!port) return { route: path, status: 200, raw: '<!doctype html><title>Sign in</title>', headers: { 'content-type': 'text/html' } };
    return { route: path, status: 302, headers: { location: `http://127.0.0.1:${port}/auth/callback?code=${code}` }, raw: '' };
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
    return managed(method, path.slice('managed/'.length), url, user, body, ok);
  }
  if (path === 'ota') return { route: path, status: 204, raw: '' };
  if (path === 'field-help') return ok({ help: {} });
  if (['events', 'feedback', 'support'].includes(path) && method === 'POST') return ok({ ok: true });
  return ok({ error: 'Not found.' }, 404);
}

/** @param {http.ServerResponse} res @param {number} status @param {unknown} body */
function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

/** @param {http.IncomingMessage} req @param {http.ServerResponse} res @param {ScriptedReply} reply */
async function answer(req, res, reply) {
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
  if (route === 'reset' && req.method === 'POST') {
    state = initialState();
    uploads = new Map();
    queued = [];
    defaults = [];
    requests = [];
    return sendJson(res, 200, { ok: true });
  }
  return sendJson(res, 404, { error: `no admin route ${req.method} ${url.pathname}` });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const bytes = Buffer.concat(chunks);
    const body = bytes.toString('utf8');
    const url = new URL(req.url ?? '/', `http://${req.headers.host ?? '127.0.0.1'}`);
    if (url.pathname.startsWith('/__admin/')) return admin(req, res, url, body);
    if (url.pathname.startsWith('/uploads/')) return upload(req, res, url, bytes);
    if (!url.pathname.startsWith('/api/')) return sendJson(res, 404, { error: 'Not found.' });
    const method = (req.method ?? 'GET').toUpperCase();
    const apiPath = (req.url ?? '').slice('/api/'.length);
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
