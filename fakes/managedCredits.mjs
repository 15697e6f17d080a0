// The fake service's Talvo credits operations (managed/...) and the storage address that
// credits uploads put their bytes to. A run is queued, then in progress, then completed with one
// image on the fake fal media host.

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
    /** @type {Record<string, {endpoint_id: string, input: unknown, polls: number, cancelled: boolean, retries: number}>} */
    runs: {},
    /** @type {Record<string, {type: string, data: string}>} files put to /uploads/, base64 */
    uploads: {},
  };
}

/**
 * One credits operation.
 * @param {any} state @param {() => number} nextCounter @param {string} op @param {any} body @param {URL} url
 * @returns {{status: number, body: unknown}}
 */
export function managedReply(state, nextCounter, op, body, url) {
  const ok = (/** @type {unknown} */ value, status = 200) => ({ status, body: value });
  if (op === 'status') return ok(state.credits);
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
    const id = `run-${nextCounter()}`;
    state.runs[id] = { endpoint_id: body.endpoint_id, input: body.input, polls: 0, cancelled: false, retries: state.resultRetries };
    const balance = Number(state.credits.balance ?? 0) - 3;
    state.credits = { ...state.credits, balance };
    return ok({ id, balance });
  }
  const run = state.runs[url.searchParams.get('id') ?? ''];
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
    const id = url.searchParams.get('id');
    return ok({ result: { images: [{ url: `https://v3.fal.media/files/${id}/out.png`, content_type: 'image/png' }] } });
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

