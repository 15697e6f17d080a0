// ElevenLabs: the key in xi-api-key; errors as {detail: {status, message}}. A paged voice
// library, the key's subscription, distinct MP3 bytes per speech request, a transcript with
// speakers, and a dubbing project that is processing once and then complete (or, when told to,
// a project whose source fails and takes its language down with it).
import { headerKey } from './auth.mjs';
import { fixture, formFile, formParts, formValue, spokenMp3, SPOKEN_TEXT, SPOKEN_WORDS } from './speech.mjs';

// The model ids the adapter may send.
const TTS_MODELS = ['eleven_multilingual_v2', 'eleven_v3', 'eleven_flash_v2_5'];
const MUSIC_MODELS = ['music_v2_5', 'music_v2', 'music_v1'];
const STS_MODELS = ['eleven_multilingual_sts_v2', 'eleven_english_sts_v2'];
const DEFAULT_VOICE_ID = 'JBFqnCBsd6RMkjVDRZzb';

function initialVoices() {
  return [
    { voice_id: 'premadeVoiceAlice01', name: 'Alice - Clear narrator', category: 'premade', is_owner: false },
    { voice_id: 'ownedVoiceNarrator1', name: 'Narrator', category: 'cloned', is_owner: true },
    { voice_id: DEFAULT_VOICE_ID, name: 'George', category: 'premade', is_owner: false },
  ];
}

/** @param {any} refuse @param {unknown} model @param {string[]} models */
const unknownModel = (refuse, model, models) =>
  model === undefined || model === null || models.includes(String(model)) ? null : refuse(400, `Model ${String(model)} does not exist.`);

/** @param {any} state @param {string} id */
const knownVoice = (state, id) => id === DEFAULT_VOICE_ID || state.voices.some((/** @type {any} */ v) => v.voice_id === id);

/**
 * A failed dubbing project's or language's `error`, {code, message, retryable}: DubbingErrorResponse
 * of elevenlabs-go's types (the Go SDK of the stored snapshot; elevenlabs-python of 2026-07-23
 * has no error member yet). "project_failed" on a language sends the reader to its project.
 * @param {string} code @param {string} message
 */
const dubbingError = (code, message) => ({ code, message, retryable: false });

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'elevenlabs',
  apiHosts: ['api.elevenlabs.io'],
  credential: headerKey('xi-api-key'),
  refusal: (status, message) => ({
    status,
    body: { detail: { status: status === 401 ? 'invalid_api_key' : status === 404 ? 'voice_not_found' : 'error', message } },
  }),
  initialState: () => ({
    voices: initialVoices(),
    subscription: { tier: 'creator_2024', character_count: 1200, character_limit: 100000, next_character_count_reset_unix: 1798761600 },
    /** Dubbing polls answered "processing" before "completed". */
    dubPollsBeforeDone: 1,
    /** Why a project's source fails to prepare; null when dubs succeed. */
    dubSourceFailure: null,
    dubs: {},
  }),
  routes: [
    { method: 'GET', path: '/v1/user/subscription', handle: ({ state }) => ({ body: state.subscription }) },
    {
      method: 'GET',
      path: '/v2/voices',
      handle: ({ query, state }) => {
        const size = Number(query.get('page_size') ?? '10');
        const from = Number(query.get('next_page_token') ?? '0');
        const voices = state.voices.slice(from, from + size);
        const more = from + size < state.voices.length;
        return { body: { voices, has_more: more, next_page_token: more ? String(from + size) : null, total_count: 0 } };
      },
    },
    {
      method: 'POST',
      path: /^\/v1\/text-to-speech\/([^/]+)$/,
      handle: ({ match, json, query, state, refuse }) => {
        if (!knownVoice(state, decodeURIComponent(match?.[1] ?? ''))) return refuse(404, 'A voice with that id was not found.');
        if (query.get('output_format') !== 'mp3_44100_128') return refuse(400, 'Unsupported output format.');
        if (typeof json?.text !== 'string') return refuse(422, 'Field text is required.');
        return unknownModel(refuse, json.model_id, TTS_MODELS) ?? spokenMp3(state);
      },
    },
    {
      method: 'POST',
      path: '/v1/sound-generation',
      handle: ({ json, state, refuse }) => (typeof json?.text === 'string' ? spokenMp3(state) : refuse(422, 'Field text is required.')),
    },
    {
      method: 'POST',
      path: '/v1/music',
      handle: ({ json, state, refuse }) =>
        typeof json?.prompt !== 'string' ? refuse(422, 'Field prompt is required.') : (unknownModel(refuse, json.model_id, MUSIC_MODELS) ?? spokenMp3(state)),
    },
    {
      method: 'POST',
      path: /^\/v1\/speech-to-speech\/([^/]+)$/,
      handle: ({ match, headers, body, state, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        if (!formFile(parts, 'audio')) return refuse(422, 'Field audio is required.');
        if (!knownVoice(state, decodeURIComponent(match?.[1] ?? ''))) return refuse(404, 'A voice with that id was not found.');
        return unknownModel(refuse, formValue(parts, 'model_id'), STS_MODELS) ?? spokenMp3(state);
      },
    },
    {
      method: 'POST',
      path: '/v1/audio-isolation',
      handle: ({ headers, body, state, refuse }) =>
        formFile(formParts(headers['content-type'], body), 'audio') ? spokenMp3(state) : refuse(422, 'Field audio is required.'),
    },
    {
      method: 'POST',
      path: '/v1/speech-to-text',
      handle: ({ headers, body, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        if (!formFile(parts, 'file')) return refuse(422, 'Field file is required.');
        if (formValue(parts, 'model_id') !== 'scribe_v2') return refuse(400, 'Model is not supported.');
        const words = SPOKEN_WORDS.flatMap(({ word, start, end, speaker }, index) => [
          ...(index > 0 ? [{ text: ' ', type: 'spacing', start, end: start, speaker_id: `speaker_${speaker}` }] : []),
          { text: word, type: 'word', start, end, speaker_id: `speaker_${speaker}` },
        ]);
        return { body: { language_code: 'en', text: SPOKEN_TEXT, words } };
      },
    },
    {
      method: 'POST',
      path: '/v1/dubbing/project',
      handle: ({ headers, body, state, refuse }) => {
        const parts = formParts(headers['content-type'], body);
        const target = formValue(parts, 'target_language');
        if (!formFile(parts, 'file') || !target) return refuse(422, 'Fields file and target_language are required.');
        const id = `dub${Object.keys(state.dubs).length + 1}`;
        state.dubs[id] = { polls: 0, target };
        return { body: { project_id: id, language_ids: [target] } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/dubbing\/project\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const id = decodeURIComponent(match?.[1] ?? '');
        const dub = state.dubs[id];
        if (!dub) return refuse(404, 'Dubbing project not found.');
        if (state.dubSourceFailure) {
          return { body: { project_id: id, status: 'failed', language_ids: [dub.target], error: dubbingError('source_unusable', state.dubSourceFailure) } };
        }
        return { body: { project_id: id, status: 'ready', language_ids: [dub.target], error: null } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/dubbing\/project\/([^/]+)\/language\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const dub = state.dubs[decodeURIComponent(match?.[1] ?? '')];
        if (!dub) return refuse(404, 'Dubbing project not found.');
        dub.polls += 1;
        if (dub.polls <= state.dubPollsBeforeDone) return { body: { status: 'processing' } };
        // A failed source fails its languages with "project_failed"; the cause is on the project.
        if (state.dubSourceFailure) return { body: { status: 'failed', error: dubbingError('project_failed', 'The parent project failed.') } };
        return { body: { status: 'completed', outputs: { lossless_audio: `https://api.elevenlabs.io/v1/dubbing/audio/${match?.[1]}.flac` } } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/dubbing\/audio\/[^/]+$/,
      auth: false,
      handle: () => ({ headers: { 'content-type': 'audio/flac' }, base64: Buffer.concat([Buffer.from('fLaC'), fixture('tiny.wav')]).toString('base64') }),
    },
  ],
};
