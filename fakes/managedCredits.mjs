// The fake service's Talvo credits operations (managed/...) and the storage address that
// credits uploads put their bytes to. A run is queued, then in progress, then completed with one
// image on the fake fal media host. Every operation acts for the user of the bearer token: the
// default user's status is `credits`, another user's `userCredits[id]`, and runs are the
// starter's own.

export function initialCreditsState() {
  return {
    /** @type {Record<string, unknown>} the credits status answered by managed/status */
    credits: { enabled: true, balance: 500, daily_limit: 100, daily_left: 80, run_max: 200 },
    /** @type {Record<string, {unit_price: number, unit: string}>} prices by endpoint id; others get creditsPrice */
    creditsPrices: {},
    creditsPrice: { unit_price: 3, unit: 'image' },
    /** poll replies of IN_QUEUE and of IN_PROGRESS before COMPLETED */
    runQueued: 1,
    runInProgress: 1,
    /** result refusals with code "retry" before the result */
    resultRetries: 0,
    /** images in a run's result */
    runImages: 1,
    /** @type {Record<string, {user: string, endpoint_id: string, input: unknown, polls: number, cancelled: boolean, retries: number}>} */
    runs: {},
    /** @type {Record<string, {type: string, data: string}>} files put to /uploads/, base64 */
    uploads: {},
    /** @type {Record<string, string>} invite codes claimed: user id -> code */
    claims: {},
  };
}

const RUN_COST = 3;
const METHODS = /** @type {Record<string, string>} */ ({
  status: 'GET',
  price: 'GET',
  upload: 'POST',
  run: 'POST',
  poll: 'GET',
  result: 'GET',
  cancel: 'POST',
});

/** The credits status of a user. @param {any} state @param {string} user */
function creditsOf(state, user) {
  return user === state.user.id ? state.credits : { ...state.credits, ...(state.userCredits[user] ?? {}) };
}

/** @param {any} state @param {string} user @param {Record<string, unknown>} change */
function updateCredits(state, user, change) {
  if (user === state.user.id) state.credits = { ...state.credits, ...change };
  else state.userCredits[user] = { ...(state.userCredits[user] ?? {}), ...change };
}

/** @param {string} user */
function inviteCode(user) {
  return `INV${user.toUpperCase().replace(/[^A-Z0-9]/g, '')}`.slice(0, 12);
}

/** The user's invite record. @param {any} state @param {string} user */
function referral(state, user) {
  const code = inviteCode(user);
  const invited = Object.values(state.claims).filter((claimed) => claimed === code).length;
  return {
    code,
    link: `https://talvo.app/invite/${code}`,
    inviter_credits: 50,
    friend_credits: 50,
    monthly_cap: 10,
    invited,
    rewarded: 0,
    earned: 0,
    left_this_month: 10 - invited,
    invited_by: Object.hasOwn(state.claims, user) ? 'pending' : null,
  };
}

/** Applies another known user's invite code once. @param {any} state @param {string} user @param {string} code */
function claim(state, user, code) {
  const known = new Set([state.user.id, ...Object.keys(state.users), ...Object.values(state.tokens)]);
  const owner = [...known].find((id) => inviteCode(id) === code);
  if (!owner) return { ok: false, message: "That invite code isn't valid." };
  if (owner === user) return { ok: false, message: "You can't use your own invite." };
  if (Object.hasOwn(state.claims, user)) return { ok: false, message: 'You have already used an invite.' };
  state.claims[user] = code;
  return { ok: true, message: 'Invite applied.' };
}

/**
 * One credits operation for a user; the query never picks the user.
 * @param {any} state @param {() => number} nextCounter @param {string} op @param {string} method @param {any} body
 * @param {URL} url @param {string} user
 * @returns {{status: number, body: unknown}}
 */
export function managedReply(state, nextCounter, op, method, body, url, user) {
  const ok = (/** @type {unknown} */ value, status = 200) => ({ status, body: value });
  if (!Object.hasOwn(METHODS, op)) return ok({ error: 'Not found.' }, 404);
  if (METHODS[op] !== method) return ok({ error: 'Method not allowed.', code: 'method' }, 405);
  if (op === 'status') {
    const reply = /** @type {Record<string, unknown>} */ ({ ...creditsOf(state, user) });
    if (url.searchParams.get('referral') === '1') reply.referral = referral(state, user);
    if (url.searchParams.has('claim')) reply.claim = claim(state, user, url.searchParams.get('claim') ?? '');
    return ok(reply);
  }
  if (op === 'price') {
    const ids = (url.searchParams.get('ids') ?? '').split(',').filter(Boolean);
    return ok({ prices: Object.fromEntries(ids.map((id) => [id, state.creditsPrices[id] ?? state.creditsPrice])) });
  }
  if (op === 'upload') {
    if (typeof body.content_type !== 'string' || typeof body.file_name !== 'string') return ok({ error: 'content_type and file_name are required.' }, 400);
    const id = `u${nextCounter()}`;
    const address = `${url.origin}/uploads/${id}/${encodeURIComponent(body.file_name)}`;
    return ok({ upload_url: address, file_url: address });
  }
  if (op === 'run') {
    if (typeof body.endpoint_id !== 'string') return ok({ error: 'endpoint_id is required.' }, 400);
    const before = Number(creditsOf(state, user).balance ?? 0);
    if (before < RUN_COST) return ok({ error: "You don't have enough Talvo credits for this run.", code: 'no_credits' }, 402);
    const id = `run-${nextCounter()}`;
    state.runs[id] = { user, endpoint_id: body.endpoint_id, input: body.input, polls: 0, cancelled: false, retries: state.resultRetries };
    const balance = before - RUN_COST;
    updateCredits(state, user, { balance });
    return ok({ id, balance });
  }
  const id = url.searchParams.get('id') ?? '';
  const run = Object.hasOwn(state.runs, id) && state.runs[id].user === user ? state.runs[id] : null;
  if (!run) return ok({ error: 'No such run.', code: 'not_found' }, 404);
  if (op === 'poll') {
    run.polls += 1;
    if (run.cancelled) return ok({ status: 'FAILED', error: 'The run was cancelled.' });
    if (run.polls <= state.runQueued) return ok({ status: 'IN_QUEUE', queue_position: 2 });
    if (run.polls <= state.runQueued + state.runInProgress) return ok({ status: 'IN_PROGRESS' });
    return ok({ status: 'COMPLETED' });
  }
  if (op === 'result') {
    if (run.retries > 0) {
      run.retries -= 1;
      return ok({ error: 'The result is not ready yet.', code: 'retry' }, 409);
    }
    const images = Array.from({ length: Math.max(1, Number(state.runImages ?? 1)) }, (_, k) => ({
      url: `https://v3.fal.media/files/${id}/out${k === 0 ? '' : `-${k + 1}`}.png`,
      content_type: 'image/png',
    }));
    return ok({ result: { images } });
  }
  if (op === 'cancel') {
    run.cancelled = true;
    return ok({ ok: true });
  }
  return ok({ error: 'Not found.' }, 404);
}

/**
 * The storage address of credits uploads: the page PUTs the bytes itself, so it answers CORS.
 * @param {any} state @param {import('node:http').IncomingMessage} req @param {import('node:http').ServerResponse} res
 * @param {URL} url @param {Buffer} bytes
 */
export function storageReply(state, req, res, url, bytes) {
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-methods': 'GET, PUT, OPTIONS', 'access-control-allow-headers': '*' };
  const key = url.pathname.slice('/uploads/'.length);
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    return res.end();
  }
  if (req.method === 'PUT') {
    state.uploads[key] = { type: String(req.headers['content-type'] ?? ''), data: bytes.toString('base64') };
    res.writeHead(200, { ...cors, 'content-type': 'application/json' });
    return res.end('{"ok":true}');
  }
  const stored = state.uploads[key];
  if (req.method === 'GET' && stored) {
    res.writeHead(200, { ...cors, 'content-type': stored.type });
    return res.end(Buffer.from(stored.data, 'base64'));
  }
  res.writeHead(404, cors);
  res.end();
}
