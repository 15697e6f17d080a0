// WaveSpeed: Bearer keys; errors as {code, message}. Result files on its sub-domains. Uploads
// go to the media store and answer a download address; a prediction answers "processing" to one
// poll, then "completed" with base64 pictures when asked for them, else file addresses.
import { randomUUID } from 'node:crypto';
import { fixtureBytes } from './server.mjs';
import { schemeKey } from './auth.mjs';

const FILES = 'https://cdn.wavespeed.ai';
const API = 'https://api.wavespeed.ai/api/v3';

// The model paths the adapter may post to.
const MODELS = [
  'bytedance/seedream-v5.0-pro',
  'google/nano-banana-2/text-to-image',
  'openai/gpt-image-2/text-to-image',
  'wavespeed-ai/flux-2-klein-9b/text-to-image',
  'bytedance/seedream-v5.0-pro/edit',
  'google/nano-banana-2/edit',
  'openai/gpt-image-2/edit',
  'minimax/hailuo-2.3/i2v-standard',
  'kwaivgi/kling-v3.0-std/image-to-video',
  'bytedance/seedance-2.0/image-to-video',
  'google/veo3.1-fast/image-to-video',
  'bytedance/seedance-2.0/text-to-video',
];

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'wavespeed',
  apiHosts: ['api.wavespeed.ai'],
  fileHosts: ['*.wavespeed.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({ status, body: { code: status, message, data: null } }),
  initialState: () => ({
    /** Poll answers of "processing" before "completed". */
    pollsBeforeDone: 1,
    predictions: {},
  }),
  routes: [
    {
      method: 'GET',
      path: '/api/v3/balance',
      handle: () => ({ body: { code: 200, message: 'success', data: { balance: 12.5 } } }),
    },
    {
      method: 'POST',
      path: '/api/v3/media/upload/binary',
      handle: ({ headers, body, refuse }) => {
        if (!(headers['content-type'] ?? '').startsWith('multipart/form-data')) return refuse(400, 'Expected a multipart form.');
        const name = /name="file"; filename="([^"]+)"/.exec(body.toString('latin1'))?.[1];
        if (!name) return refuse(400, 'The form has no file part.');
        return { body: { code: 200, message: 'success', data: { download_url: `${FILES}/uploads/${randomUUID().slice(0, 8)}/${name}` } } };
      },
    },
    {
      method: 'GET',
      path: /^\/api\/v3\/predictions\/([^/]+)\/result$/,
      handle: ({ match, state, refuse }) => {
        const id = decodeURIComponent(match?.[1] ?? '');
        const prediction = state.predictions[id];
        if (!prediction) return refuse(404, 'Prediction not found.');
        prediction.polls += 1;
        if (prediction.polls <= state.pollsBeforeDone) return { body: { code: 200, message: 'success', data: { id, status: 'processing', outputs: [] } } };
        return { body: { code: 200, message: 'success', data: { id, status: 'completed', outputs: prediction.outputs } } };
      },
    },
    {
      method: 'POST',
      path: /^\/api\/v3\/(.+)$/,
      handle: ({ match, json, state, refuse }) => {
        if (typeof json !== 'object' || json === null) return refuse(400, 'The body must be JSON.');
        const model = match?.[1] ?? '';
        if (!MODELS.includes(model)) return refuse(404, `Model ${model} not found.`);
        const id = randomUUID().replaceAll('-', '');
        const video = /video|i2v/.test(model);
        const outputs = video
          ? [`${FILES}/outputs/${id}.mp4`]
          : [json.enable_base64_output ? `data:image/png;base64,${fixtureBytes('png').toString('base64')}` : `${FILES}/outputs/${id}.png`];
        state.predictions[id] = { model, input: json, polls: 0, outputs };
        return {
          body: { code: 200, message: 'success', data: { id, model, status: 'created', outputs: [], urls: { get: `${API}/predictions/${id}/result` } } },
        };
      },
    },
  ],
};
