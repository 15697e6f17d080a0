// Cartesia: Bearer keys and a Cartesia-Version header; errors as {error, message}.
import { schemeKey } from './auth.mjs';

const bearer = schemeKey('Bearer');

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'cartesia',
  apiHosts: ['api.cartesia.ai'],
  credential: (request) => (request.headers['cartesia-version'] ? bearer(request) : null),
  refusal: (status, message) => ({ status, body: { error: status === 401 ? 'unauthorized' : 'bad_request', message } }),
  routes: [],
};
