// fal: "Key {key}" on its API, queue, run and storage hosts; errors as {detail}. The web site
// answers without a key; result files on fal.media.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'fal',
  apiHosts: ['api.fal.ai', 'queue.fal.run', 'fal.run', 'rest.fal.ai', 'rest.alpha.fal.ai'],
  openHosts: ['fal.ai'],
  fileHosts: ['fal.media', '*.fal.media'],
  credential: schemeKey('Key'),
  refusal: (status, message) => ({ status, body: { detail: message } }),
  routes: [],
};
