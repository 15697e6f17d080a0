// Deepgram: "Token {key}"; errors as {err_code, err_msg, request_id}. A transcript with timed
// words (and utterances when asked), and distinct MP3 bytes per speech request.
import { schemeKey } from './auth.mjs';
import { spokenMp3, SPOKEN_TEXT, SPOKEN_WORDS } from './speech.mjs';

// The model ids the adapter may send.
const STT_MODELS = ['nova-3', 'nova-3-medical'];
const VOICE = /^aura-2-[a-z]+-(en|es|de|nl|fr|it|ja)$/;

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'deepgram',
  apiHosts: ['api.deepgram.com'],
  credential: schemeKey('Token'),
  refusal: (status, message) => ({
    status,
    body: { err_code: status === 401 ? 'INVALID_AUTH' : 'Bad Request', err_msg: message, request_id: 'fake-request' },
  }),
  routes: [
    {
      method: 'POST',
      path: '/v1/listen',
      handle: ({ query, body, refuse }) => {
        if (!STT_MODELS.includes(query.get('model') ?? '')) return refuse(400, 'No such model.');
        if (body.length === 0) return refuse(400, 'Bad Request: failed to process audio: corrupt or unsupported data');
        const words = SPOKEN_WORDS.map(({ word, start, end, speaker }) => ({
          word: word.replace('.', '').toLowerCase(),
          punctuated_word: word,
          start,
          end,
          speaker,
        }));
        const results = {
          channels: [{ alternatives: [{ transcript: SPOKEN_TEXT, confidence: 0.98, words }] }],
          ...(query.get('utterances') === 'true'
            ? {
                utterances: [
                  { speaker: 0, transcript: 'Hello', start: 0.1, end: 0.5 },
                  { speaker: 0, transcript: 'there', start: 0.6, end: 0.9 },
                  { speaker: 1, transcript: 'friend.', start: 1.2, end: 1.6 },
                ],
              }
            : {}),
        };
        return { body: { metadata: { request_id: 'fake-request', duration: 1.7 }, results } };
      },
    },
    {
      method: 'POST',
      path: '/v1/speak',
      handle: ({ query, json, state, refuse }) => {
        if (!VOICE.test(query.get('model') ?? '')) return refuse(400, 'No such model.');
        if (typeof json?.text !== 'string' || json.text.length > 2000) return refuse(400, 'Text must be 2000 characters or fewer.');
        return spokenMp3(state);
      },
    },
  ],
};
