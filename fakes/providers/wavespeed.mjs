// WaveSpeed: Bearer keys; errors as {code, message}. Result files on its sub-domains.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'wavespeed',
  apiHosts: ['api.wavespeed.ai'],
  fileHosts: ['*.wavespeed.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({ status, body: { code: status, message, data: null } }),
  routes: [],
};
