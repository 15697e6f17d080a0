// Google generative models: the key in x-goog-api-key (or the query member key on downloads);
// errors as {error: {code, message, status}}. Result files on Google's storage hosts.
import { headerKey } from './auth.mjs';

const fromHeader = headerKey('x-goog-api-key');

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'google',
  apiHosts: ['generativelanguage.googleapis.com'],
  fileHosts: ['*.googleusercontent.com', 'storage.googleapis.com'],
  credential: (request) => fromHeader(request) ?? (request.query.get('key') || null),
  refusal: (status, message) => ({
    status,
    body: { error: { code: status, message, status: status === 401 ? 'UNAUTHENTICATED' : 'INVALID_ARGUMENT' } },
  }),
  routes: [],
};
