// AssemblyAI: the key itself in authorization, without a scheme word; errors as {error}.
import { headerKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'assemblyai',
  apiHosts: ['api.assemblyai.com'],
  credential: headerKey('authorization'),
  refusal: (status, message) => ({ status, body: { error: message } }),
  routes: [],
};
