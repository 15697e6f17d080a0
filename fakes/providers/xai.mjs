// xAI: Bearer keys; errors as {code, error}. Result files on its sub-domains.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'xai',
  apiHosts: ['api.x.ai'],
  fileHosts: ['*.x.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({ status, body: { code: status === 401 ? 'Unauthenticated' : 'Client specified an invalid argument', error: message } }),
  routes: [],
};
