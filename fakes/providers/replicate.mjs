// Replicate: Bearer tokens; errors as problem details {title, detail, status}. Result files on
// replicate.delivery. The model route runs only official models, as the real service does;
// others run by version. By default a prediction starts, is "processing" once, then succeeds
// with one image.
import { randomUUID } from 'node:crypto';
import { schemeKey } from './auth.mjs';

const API = 'https://api.replicate.com/v1';
const DELIVERY = 'https://replicate.delivery';

function schemaWith(/** @type {string[]} */ names) {
  const properties = Object.fromEntries(names.map((name) => [name, { type: 'string' }]));
  return { openapi: '3.0.2', components: { schemas: { Input: { type: 'object', properties } } } };
}

/** @returns {Record<string, {official: boolean, version: string, inputs: string[], description?: string, output?: unknown}>} */
function initialModels() {
  return {
    'black-forest-labs/flux-kontext-pro': { official: true, version: 'v-kontext-pro', inputs: ['prompt', 'input_image'] },
    'google/nano-banana': { official: true, version: 'v-nano-banana', inputs: ['prompt', 'image_input'] },
    'someone/community-model': { official: false, version: 'v-community', inputs: ['prompt'] },
    'meta/chat-model': { official: true, version: 'v-chat', inputs: ['prompt', 'system_prompt'], output: ['Hello', ' there.'] },
    'someone/plain-chat': { official: false, version: 'v-plain-chat', inputs: ['prompt'], output: 'Plain answer.' },
  };
}

function modelRecord(/** @type {string} */ id, /** @type {any} */ model) {
  const [owner, name] = id.split('/');
  return {
    owner,
    name,
    description: model.description ?? `Fake ${id}`,
    cover_image_url: `${DELIVERY}/covers/${name}.png`,
    run_count: 1234,
    is_official: model.official,
    latest_version: { id: model.version, openapi_schema: schemaWith(model.inputs) },
  };
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'replicate',
  apiHosts: ['api.replicate.com'],
  fileHosts: ['replicate.delivery', '*.replicate.delivery'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { title: status === 401 ? 'Unauthenticated' : 'Request failed', detail: message, status },
  }),
  initialState: () => ({
    models: initialModels(),
    collections: { 'text-to-image': ['black-forest-labs/flux-kontext-pro', 'google/nano-banana'] },
    /** Poll replies of "processing" before "succeeded". */
    pollsBeforeDone: 1,
    predictions: {},
    cancelled: [],
  }),
  routes: [
    {
      method: 'GET',
      path: /^\/v1\/collections\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const ids = state.collections[decodeURIComponent(match?.[1] ?? '')];
        if (!ids) return refuse(404, 'Collection not found.');
        return { body: { name: match?.[1], models: ids.map((/** @type {string} */ id) => modelRecord(id, state.models[id])) } };
      },
    },
    {
      method: 'GET',
      path: '/v1/search',
      handle: ({ query, state }) => {
        const q = query.get('query') ?? '';
        const found = Object.keys(state.models).filter((id) => id.includes(q));
        return { body: { models: found.map((id) => ({ model: modelRecord(id, state.models[id]), metadata: { tags: ['fake'] } })) } };
      },
    },
    {
      method: 'QUERY',
      path: '/v1/models',
      handle: ({ body, state }) => {
        const q = body.toString('utf8');
        return {
          body: {
            results: Object.keys(state.models)
              .filter((id) => id.includes(q))
              .map((id) => modelRecord(id, state.models[id])),
          },
        };
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/models\/([^/]+)\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const id = `${decodeURIComponent(match?.[1] ?? '')}/${decodeURIComponent(match?.[2] ?? '')}`;
        return state.models[id] ? { body: modelRecord(id, state.models[id]) } : refuse(404, 'Not found.');
      },
    },
    {
      method: 'POST',
      path: /^\/v1\/models\/([^/]+)\/([^/]+)\/predictions$/,
      handle: (context) => {
        const { match, state, refuse } = context;
        const id = `${decodeURIComponent(match?.[1] ?? '')}/${decodeURIComponent(match?.[2] ?? '')}`;
        const model = state.models[id];
        if (!model?.official) return refuse(404, 'The requested resource could not be found.');
        return createPrediction(context, model);
      },
    },
    {
      method: 'POST',
      path: '/v1/predictions',
      handle: (context) => {
        const version = context.json?.version;
        const model = Object.values(context.state.models).find((m) => m.version === version);
        if (!model) return context.refuse(422, 'Invalid version or not permitted.');
        return createPrediction(context, model);
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/predictions\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const prediction = state.predictions[match?.[1] ?? ''];
        if (!prediction) return refuse(404, 'Not found.');
        if (prediction.status !== 'canceled') {
          prediction.polls += 1;
          if (prediction.polls > state.pollsBeforeDone) {
            prediction.status = 'succeeded';
            prediction.output = prediction.final;
          } else prediction.status = 'processing';
        }
        return { body: publicPrediction(prediction) };
      },
    },
    {
      method: 'POST',
      path: /^\/v1\/predictions\/([^/]+)\/cancel$/,
      handle: ({ match, state, refuse }) => {
        const prediction = state.predictions[match?.[1] ?? ''];
        if (!prediction) return refuse(404, 'Not found.');
        prediction.status = 'canceled';
        state.cancelled.push(prediction.id);
        return { body: publicPrediction(prediction) };
      },
    },
    {
      method: 'POST',
      path: '/v1/files',
      handle: ({ headers, body, refuse }) => {
        const type = headers['content-type'] ?? '';
        if (!type.startsWith('multipart/form-data') || !body.includes('name="content"')) {
          return refuse(400, 'Send the file as the multipart part "content".');
        }
        const id = randomUUID().slice(0, 12);
        return { status: 201, body: { id, urls: { get: `${API}/files/${id}` } } };
      },
    },
  ],
};

function publicPrediction(/** @type {any} */ p) {
  const { polls: _polls, final: _final, ...visible } = p;
  return visible;
}

/** @param {import('./server.mjs').RouteContext} context @param {any} model */
function createPrediction(context, model) {
  const { json, state, refuse } = context;
  if (json === null || typeof json.input !== 'object' || json.input === null) return refuse(422, 'input is required.');
  const id = randomUUID().slice(0, 12);
  const prediction = {
    id,
    version: model.version,
    status: 'starting',
    input: json.input,
    output: null,
    error: null,
    urls: { get: `${API}/predictions/${id}`, cancel: `${API}/predictions/${id}/cancel` },
    polls: 0,
    final: model.output ?? [`${DELIVERY}/xezq/${id}/out.png`],
  };
  state.predictions[id] = prediction;
  return { status: 201, body: publicPrediction(prediction) };
}
