// Replicate: Bearer tokens; errors as problem details {title, detail, status}. Result files on
// replicate.delivery.
import { schemeKey } from './auth.mjs';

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
  routes: [],
};
