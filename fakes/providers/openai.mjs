// OpenAI: Bearer keys; errors as {error: {message, type, param, code}}.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'openai',
  apiHosts: ['api.openai.com'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { error: { message, type: 'invalid_request_error', param: null, code: status === 401 ? 'invalid_api_key' : null } },
  }),
  routes: [],
};
