// fal: "Key {key}" on its API, queue, run and storage hosts; errors as {detail}. The web site
// answers without a key; result files on fal.media. By default a queue job completes after
// one "IN_PROGRESS" poll with one image on fal.media.
import { randomUUID } from 'node:crypto';
import { schemeKey } from './auth.mjs';

const CREDITS_PSEUDO_KEY = 'uwtfq-xwmezio';
const MEDIA = 'https://v3.fal.media';

/** The queue's app of an endpoint id: its first two segments. */
const appOf = (/** @type {string} */ endpoint) => endpoint.split('/').slice(0, 2).join('/');

function catalogueEntry(/** @type {string} */ id) {
  return {
    endpoint_id: id,
    metadata: {
      display_name: id.split('/').pop(),
      category: 'text-to-image',
      description: `Fake ${id}`,
      tags: ['fast', ''],
      thumbnail_url: `${MEDIA}/files/thumb/${id.replaceAll('/', '-')}.png`,
    },
  };
}

function openapiOf(/** @type {string} */ id) {
  return {
    openapi: '3.0.4',
    info: { title: id },
    components: { schemas: { Input: { type: 'object', properties: { prompt: { type: 'string' } }, required: ['prompt'] } } },
  };
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'fal',
  apiHosts: ['api.fal.ai', 'queue.fal.run', 'fal.run', 'rest.fal.ai', 'rest.alpha.fal.ai'],
  openHosts: ['fal.ai'],
  fileHosts: ['fal.media', '*.fal.media'],
  credential: schemeKey('Key'),
  refusal: (status, message) => ({ status, body: { detail: message } }),
  // The credits stand-in is never a fal credential: a request carrying it anywhere fails.
  guard: (request) =>
    Object.values(request.headers).some((value) => value.includes(CREDITS_PSEUDO_KEY)) || request.path.includes(CREDITS_PSEUDO_KEY)
      ? { status: 400, body: { detail: 'The Talvo credits stand-in reached fal.' } }
      : null,
  initialState: () => ({
    models: ['fal-ai/flux/dev', 'fal-ai/flux/schnell', 'fal-ai/kling-video/v2/image-to-video'],
    prices: { 'fal-ai/flux/dev': [0.025, 'image'], 'fal-ai/flux/schnell': [0.003, 'image'] },
    /** Status replies of "IN_PROGRESS" before "COMPLETED". */
    pollsBeforeDone: 1,
    /** Result bodies by endpoint id; others get one image. */
    results: {},
    jobs: {},
    cancelled: [],
  }),
  routes: [
    {
      method: 'GET',
      path: '/v1/models',
      // The catalogue answers anonymous readers too.
      auth: 'optional',
      handle: ({ host, query, state }) => {
        if (host !== 'api.fal.ai') return null;
        const id = query.get('endpoint_id');
        if (id !== null) return { body: { models: state.models.includes(id) ? [{ ...catalogueEntry(id), openapi: openapiOf(id) }] : [] } };
        const q = query.get('q') ?? '';
        return {
          body: {
            models: state.models
              .filter((m) => m.includes(q))
              .slice(0, Number(query.get('limit') ?? 50))
              .map(catalogueEntry),
          },
        };
      },
    },
    {
      method: 'GET',
      path: '/v1/models/pricing',
      handle: ({ host, query, state }) => {
        if (host !== 'api.fal.ai') return null;
        const prices = query
          .getAll('endpoint_id')
          .filter((id) => id in state.prices)
          .map((id) => ({ endpoint_id: id, unit_price: state.prices[id][0], unit: state.prices[id][1], currency: 'USD' }));
        return { body: { prices } };
      },
    },
    {
      method: 'GET',
      path: '/api/openapi/queue/openapi.json',
      handle: ({ host, query }) => (host === 'fal.ai' ? { body: openapiOf(query.get('endpoint_id') ?? '') } : null),
    },
    {
      method: 'POST',
      path: '/storage/upload/initiate',
      handle: ({ host, query, json, refuse }) => {
        if (host !== 'rest.fal.ai' && host !== 'rest.alpha.fal.ai') return null;
        if (query.get('storage_type') !== 'fal-cdn-v3') return refuse(422, 'storage_type must be fal-cdn-v3.');
        if (typeof json?.content_type !== 'string' || typeof json?.file_name !== 'string') {
          return refuse(422, [{ loc: ['body'], msg: 'content_type and file_name are required', type: 'missing' }]);
        }
        const fileUrl = `${MEDIA}/files/${randomUUID().slice(0, 8)}/${encodeURIComponent(json.file_name)}`;
        return { body: { upload_url: `${fileUrl}?signature=fake`, file_url: fileUrl } };
      },
    },
    {
      method: 'POST',
      path: /^\/(.+)$/,
      handle: ({ host, match, json, state }) => {
        const endpoint = decodeURIComponent(match?.[1] ?? '');
        if (host === 'fal.run') {
          // The text endpoints fal lists (fal-js libs/client/src/types/endpoints.ts); any-llm is gone.
          if (endpoint === 'fal-ai/any-llm') return { status: 404, body: { detail: "Application 'any-llm' not found" } };
          if (endpoint !== 'openrouter/router' && endpoint !== 'openrouter/router/enterprise') return null;
          if (typeof json?.model !== 'string' || typeof json?.prompt !== 'string') {
            return { status: 422, body: { detail: [{ loc: ['body', 'prompt'], msg: 'Field required', type: 'missing' }] } };
          }
          return { body: { output: `Answer from ${json?.model ?? 'a model'}.` } };
        }
        if (host !== 'queue.fal.run') return null;
        if (json === null || typeof json !== 'object') return { status: 422, body: { detail: [{ msg: 'The input must be a JSON object.' }] } };
        const id = randomUUID();
        const base = `https://queue.fal.run/${appOf(endpoint)}/requests/${id}`;
        state.jobs[id] = { endpoint, input: json, polls: 0 };
        return {
          body: { request_id: id, status: 'IN_QUEUE', queue_position: 0, status_url: `${base}/status`, response_url: base, cancel_url: `${base}/cancel` },
        };
      },
    },
    {
      method: 'GET',
      path: /^\/.+\/requests\/([^/]+)(\/status)?$/,
      handle: ({ host, match, state, refuse }) => {
        if (host !== 'queue.fal.run') return null;
        const job = state.jobs[match?.[1] ?? ''];
        if (!job) return refuse(404, 'Request not found.');
        if (match?.[2]) {
          job.polls += 1;
          return { body: { status: job.polls > state.pollsBeforeDone ? 'COMPLETED' : 'IN_PROGRESS' } };
        }
        const result = state.results[job.endpoint] ?? { images: [{ url: `${MEDIA}/files/${match?.[1]}/out.png`, content_type: 'image/png' }], seed: 7 };
        return { body: result };
      },
    },
    {
      method: 'PUT',
      path: /^\/.+\/requests\/([^/]+)\/cancel$/,
      handle: ({ host, match, state }) => {
        if (host !== 'queue.fal.run') return null;
        state.cancelled.push(match?.[1]);
        return { status: 202, body: { status: 'CANCELLATION_REQUESTED' } };
      },
    },
  ],
};
