// Deepgram: "Token {key}"; errors as {err_code, err_msg, request_id}.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'deepgram',
  apiHosts: ['api.deepgram.com'],
  credential: schemeKey('Token'),
  refusal: (status, message) => ({
    status,
    body: { err_code: status === 401 ? 'INVALID_AUTH' : 'Bad Request', err_msg: message, request_id: 'fake-request' },
  }),
  routes: [],
};
