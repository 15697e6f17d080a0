// MiniMax: Bearer keys; failures as status codes in base_resp. Result files on its CDNs.
import { schemeKey } from './auth.mjs';

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'minimax',
  apiHosts: ['api.minimax.io'],
  fileHosts: ['cdn.minimax.io', 'cdn.hailuoai.video'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { base_resp: { status_code: status === 401 ? 1004 : 2013, status_msg: message } },
  }),
  routes: [],
};
