// Cartesia: Bearer keys and a Cartesia-Version header; errors as {error, message}. A voice list
// that refuses the undocumented `language` filter, as the real service may; distinct MP3 bytes
// per speech request; transcripts with timed words.
import { schemeKey } from './auth.mjs';
import { formFile, formParts, formValue, spokenMp3, SPOKEN_TEXT, SPOKEN_WORDS } from './speech.mjs';

const bearer = schemeKey('Bearer');
// The model ids the adapter may send.
const SONIC_MODELS = ['sonic-3.6', 'sonic-3.5', 'sonic-3'];
const INK_MODELS = ['ink-whisper'];
const DEFAULT_VOICE_ID = 'db6b0ed5-d5d3-463d-ae85-518a07d3c2b4';

function initialVoices() {
  return [
    { id: '11111111-1111-4111-8111-111111111111', name: 'Narrator', language: 'en', is_owner: true },
    { id: '22222222-2222-4222-8222-222222222222', name: 'Narrator', language: 'en', is_owner: true },
    { id: DEFAULT_VOICE_ID, name: 'Katie', language: 'en', is_owner: false },
    { id: '33333333-3333-4333-8333-333333333333', name: 'Marie', language: 'fr', is_owner: false },
    { id: '44444444-4444-4444-8444-444444444444', name: 'Ronald', language: 'en', is_owner: false },
  ];
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'cartesia',
  apiHosts: ['api.cartesia.ai'],
  credential: (request) => (request.headers['cartesia-version'] ? bearer(request) : null),
  refusal: (status, message) => ({ status, body: { error: status === 401 ? 'unauthorized' : 'bad_request', message } }),
  initialState: () => ({ voices: initialVoices() }),
  routes: [
    {
      method: 'GET',
      path: '/voices',
      handle: ({ query, state, refuse }) => {
        if (query.has('language')) return refuse(400, 'Unknown query parameter: language.');
        const limit = Number(query.get('limit') ?? '10');
        const owned = query.get('is_owner') === 'true';
        // The shared list holds the user's voices too, as the real one does.
        const data = state.voices.filter((/** @type {any} */ v) => !owned || v.is_owner).slice(0, limit);
        return { body: { data, has_more: false } };
      },
    },
    {
      method: 'POST',
      path: '/tts/bytes',
      handle: ({ json, state, refuse }) => {
        if (!SONIC_MODELS.includes(String(json?.model_id))) return refuse(400, `Invalid model_id: ${String(json?.model_id)}`);
        if (typeof json?.transcript !== 'string' || json.transcript.length > 5000) return refuse(400, 'Invalid transcript.');
        if (!state.voices.some((/** @type {any} */ v) => v.id === json.voice?.id)) return refuse(404, 'Voice not found.');
        if (json.output_format?.container !== 'mp3') return refuse(400, 'Invalid output_format.');
        return spokenMp3(state);
      },
    },
    {
      method: 'POST',
      path: '/stt',
      handle: ({ headers, body, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        if (!formFile(parts, 'file')) return refuse(400, 'Missing file.');
        if (!INK_MODELS.includes(formValue(parts, 'model') ?? '')) return refuse(400, 'Invalid model.');
        const timed = (parts ?? []).some((part) => part.name === 'timestamp_granularities[]' && part.text === 'word');
        return {
          body: {
            type: 'transcript',
            text: SPOKEN_TEXT,
            language: formValue(parts, 'language'),
            duration: 1.7,
            ...(timed ? { words: SPOKEN_WORDS.map(({ word, start, end }) => ({ word, start, end })) } : {}),
          },
        };
      },
    },
  ],
};
