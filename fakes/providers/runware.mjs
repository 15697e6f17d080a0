// Runware: Bearer keys; errors as {errors: [{code, message}]}. Result files on its sub-domains.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'runware',
  apiHosts: ['api.runware.ai'],
  fileHosts: ['*.runware.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { errors: [{ code: status === 401 ? 'invalidApiKey' : 'invalidRequest', message }] },
  }),
  routes: [],
};
