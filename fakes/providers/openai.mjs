// OpenAI: Bearer keys; errors as {error: {message, type, param, code}}. Images come back as
// base64 PNG, speech as distinct MP3 bytes per request, transcripts in the asked format.
import { schemeKey } from './auth.mjs';
import { fixture, formFile, formParts, formValue, spokenMp3, SPOKEN_TEXT, SPOKEN_WORDS } from './speech.mjs';

// The model ids the adapter may send.
const IMAGE_MODELS = ['gpt-image-2.5-flare', 'gpt-image-2.5-sunburst', 'gpt-image-2'];
const TTS_MODELS = ['gpt-4o-mini-tts', 'tts-1-hd', 'tts-1'];
const TRANSCRIBE_MODELS = ['gpt-transcribe', 'gpt-4o-transcribe-diarize', 'whisper-1', 'gpt-4o-mini-transcribe'];

/** @param {import('./server.mjs').RouteContext['refuse']} refuse @param {unknown} model @param {string[]} models */
const unknownModel = (refuse, model, models) => (models.includes(String(model)) ? null : refuse(400, `The model \`${String(model)}\` does not exist.`));

const imageReply = () => ({ body: { created: 1, data: [{ b64_json: fixture('tiny.png').toString('base64') }] } });

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'openai',
  apiHosts: ['api.openai.com'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { error: { message, type: 'invalid_request_error', param: null, code: status === 401 ? 'invalid_api_key' : null } },
  }),
  routes: [
    { method: 'GET', path: '/v1/models', handle: () => ({ body: { object: 'list', data: [{ id: 'gpt-image-2', object: 'model' }] } }) },
    {
      method: 'POST',
      path: '/v1/images/generations',
      handle: ({ json, refuse }) => {
        if (typeof json?.prompt !== 'string') return refuse(400, "Missing required parameter: 'prompt'.");
        return unknownModel(refuse, json.model, IMAGE_MODELS) ?? imageReply();
      },
    },
    {
      method: 'POST',
      path: '/v1/images/edits',
      handle: ({ headers, body, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        if (!parts || !formFile(parts, 'image[]')) return refuse(400, "Missing required parameter: 'image'.");
        return unknownModel(refuse, formValue(parts, 'model'), IMAGE_MODELS) ?? imageReply();
      },
    },
    {
      method: 'POST',
      path: '/v1/audio/speech',
      handle: ({ json, refuse, state }) => {
        if (typeof json?.input !== 'string' || json.input.length > 4096) return refuse(400, "Invalid 'input': at most 4096 characters.");
        return unknownModel(refuse, json.model, TTS_MODELS) ?? spokenMp3(state);
      },
    },
    {
      method: 'POST',
      path: '/v1/audio/transcriptions',
      handle: ({ headers, body, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        if (!parts || !formFile(parts, 'file')) return refuse(400, "Missing required parameter: 'file'.");
        const model = formValue(parts, 'model');
        const wrong = unknownModel(refuse, model, TRANSCRIBE_MODELS);
        if (wrong) return wrong;
        const format = formValue(parts, 'response_format');
        if (format === 'verbose_json') {
          return {
            body: {
              text: SPOKEN_TEXT,
              words: SPOKEN_WORDS.map(({ word, start, end }) => ({ word, start, end })),
              segments: [{ id: 0, start: 0.1, end: 1.6, text: SPOKEN_TEXT }],
            },
          };
        }
        if (format === 'diarized_json') {
          return {
            body: {
              text: SPOKEN_TEXT,
              segments: [
                { speaker: 'A', text: 'Hello', start: 0.1, end: 0.5 },
                { speaker: 'A', text: 'there', start: 0.6, end: 0.9 },
                { speaker: 'B', text: 'friend.', start: 1.2, end: 1.6 },
              ],
            },
          };
        }
        return { body: { text: SPOKEN_TEXT } };
      },
    },
  ],
};
