// ElevenLabs: the key in xi-api-key; errors as {detail: {status, message}}.
import { headerKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'elevenlabs',
  apiHosts: ['api.elevenlabs.io'],
  credential: headerKey('xi-api-key'),
  refusal: (status, message) => ({
    status,
    body: { detail: { status: status === 401 ? 'invalid_api_key' : 'error', message } },
  }),
  routes: [],
};
