// Google generative models: the key in x-goog-api-key (or the query member key, which the app
// must never send); errors as {error: {code, message, status}}. Result files on Google's
// storage hosts. Interactions answer "in_progress" once, then "completed" with a picture, PCM
// speech or an MP3; a Veo operation is running for two polls, then done with a file whose
// download redirects to a googleusercontent host.
import { randomUUID } from 'node:crypto';
import { headerKey } from './auth.mjs';
import { fixtureBytes } from './server.mjs';

const fromHeader = headerKey('x-goog-api-key');
const API = 'https://generativelanguage.googleapis.com/v1beta';
const CONTENT_HOST = 'https://lh3.googleusercontent.com';

// The model ids the adapter may send, by route.
const INTERACTION_MODELS = [
  'gemini-nano-banana-2.1',
  'gemini-3-pro-image',
  'gemini-3.1-flash-image',
  'gemini-3.1-flash-lite-image',
  'gemini-3.8-flash-tts',
  'gemini-3.8-flash-lite-tts',
  'lyria-3.5',
  'lyria-3-clip-preview',
];
const VIDEO_MODELS = ['veo-3.1-fast-generate-preview', 'veo-3.1-lite-generate-preview', 'veo-3.1-generate-preview'];
const STATUS_NAMES = { 401: 'UNAUTHENTICATED', 404: 'NOT_FOUND' };
/** @param {import('./server.mjs').RouteContext['refuse']} refuse @param {string} model @param {string[]} models */
const unknownModel = (refuse, model, models) =>
  models.includes(model) ? null : refuse(404, `models/${model} is not found for API version v1beta, or is not supported for this method.`);

// Annotation types the interactions endpoint parses: the citation and word-timing kinds of
// js-genai 2.18.0 (2026-08-21, src/gaos/models/interactions/annotation.ts), and speech_metadata,
// the speaking-style annotation of the Gemini 3.8 TTS models (Google's speech-generation guide,
// which asks for @google/genai >= 2.24.0; js-genai's SpeechAnnotation type).
const ANNOTATION_TYPES = ['file_citation', 'place_citation', 'url_citation', 'word_info', 'speech_metadata'];
// Veo's image members and integer length, as python-genai (2026-08-21, models.py and types.py)
// sends them.
const VEO_IMAGE_MEMBERS = ['bytesBase64Encoded', 'gcsUri', 'mimeType'];

/** The text parts of an interaction's input, each with its path. */
function textParts(/** @type {unknown} */ input) {
  const parts = [];
  for (const [turnAt, turn] of (Array.isArray(input) ? input : []).entries()) {
    for (const [partAt, part] of (Array.isArray(turn?.content) ? turn.content : []).entries()) {
      if (part?.type === 'text') parts.push({ path: `input[${turnAt}].content[${partAt}]`, part });
    }
  }
  return parts;
}

/** The first annotation of an interaction's input whose type the service does not know, with its path. */
function unknownAnnotation(/** @type {unknown} */ input) {
  for (const { path, part } of textParts(input)) {
    for (const [at, annotation] of (Array.isArray(part.annotations) ? part.annotations : []).entries()) {
      if (!ANNOTATION_TYPES.includes(annotation?.type)) return { path: `${path}.annotations[${at}].type`, value: annotation?.type };
    }
  }
  return null;
}

// A speech turn's text is any text. The speech-generation guide (Gemini API docs, Gemini 3.8 TTS
// edition, ai.google.dev/gemini-api/docs/speech-generation, read 2026-12-15) and its migration
// notes say the text is taken as a verbatim transcript, so directions written into it may be read
// aloud; they name no refusal for what the text holds (a line ending in a colon, a word that is
// also the style's). The adapter's own tests pin that the style travels only in speech_metadata.

/** Why a Veo request would not parse, or null. */
function veoRequestFault(/** @type {any} */ json) {
  for (const [at, instance] of json.instances.entries()) {
    const image = instance?.image;
    if (image === undefined) continue;
    const unknown = Object.keys(image ?? {}).find((name) => !VEO_IMAGE_MEMBERS.includes(name));
    if (unknown) return `Invalid JSON payload received. Unknown name "${unknown}" at 'instances[${at}].image': Cannot find field.`;
  }
  const length = json.parameters?.durationSeconds;
  if (length !== undefined && !Number.isInteger(length)) {
    return `Invalid value at 'parameters.duration_seconds' (TYPE_INT32), ${JSON.stringify(length)}`;
  }
  return null;
}

/** The finished interaction's outputs for a model. */
function outputsFor(/** @type {string} */ model) {
  if (model.includes('tts')) {
    // Half a second of silence as raw 16-bit PCM.
    return [{ type: 'audio', mime_type: 'audio/L16;codec=pcm;rate=24000', data: Buffer.alloc(24000).toString('base64') }];
  }
  if (model.includes('lyria')) return [{ type: 'audio', mime_type: 'audio/mpeg', data: fixtureBytes('mp3').toString('base64') }];
  return [{ type: 'image', mime_type: 'image/png', data: fixtureBytes('png').toString('base64') }];
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'google',
  apiHosts: ['generativelanguage.googleapis.com'],
  fileHosts: ['*.googleusercontent.com', 'storage.googleapis.com'],
  credential: (request) => fromHeader(request) ?? (request.query.get('key') || null),
  refusal: (status, message) => ({
    status,
    body: { error: { code: status, message, status: STATUS_NAMES[/** @type {401 | 404} */ (status)] ?? 'INVALID_ARGUMENT' } },
  }),
  initialState: () => ({
    /** Poll answers of "in_progress" before an interaction completes. */
    interactionPolls: 1,
    /** Poll answers before an operation is done. */
    operationPolls: 2,
    /** Whether a file download answers with a redirect to the content host. */
    redirectDownloads: true,
    interactions: {},
    operations: {},
  }),
  routes: [
    {
      method: 'GET',
      path: '/v1beta/models',
      handle: () => ({ body: { models: [{ name: 'models/gemini-3.1-flash-image' }], nextPageToken: 'next' } }),
    },
    {
      method: 'POST',
      path: '/v1beta/interactions',
      handle: ({ json, state, refuse }) => {
        if (typeof json?.model !== 'string') return refuse(400, 'model is required.');
        const wrong = unknownModel(refuse, json.model, INTERACTION_MODELS);
        if (wrong) return wrong;
        const annotation = unknownAnnotation(json.input);
        if (annotation) return refuse(400, `Invalid value at '${annotation.path}', ${JSON.stringify(annotation.value ?? null)}`);
        const id = `v1_${randomUUID()}`;
        state.interactions[id] = { model: json.model, polls: 0 };
        const done = state.interactionPolls <= 0;
        return { body: done ? { id, status: 'completed', outputs: outputsFor(json.model) } : { id, status: 'in_progress' } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1beta\/interactions\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const id = decodeURIComponent(match?.[1] ?? '');
        const interaction = state.interactions[id];
        if (!interaction) return refuse(404, 'Interaction not found.');
        interaction.polls += 1;
        if (interaction.polls < state.interactionPolls) return { body: { id, status: 'in_progress' } };
        return { body: { id, status: 'completed', outputs: outputsFor(interaction.model) } };
      },
    },
    {
      method: 'POST',
      path: /^\/v1beta\/models\/([^/:]+):predictLongRunning$/,
      handle: ({ match, json, state, refuse }) => {
        if (!Array.isArray(json?.instances)) return refuse(400, 'instances is required.');
        const model = decodeURIComponent(match?.[1] ?? '');
        const wrong = unknownModel(refuse, model, VIDEO_MODELS);
        if (wrong) return wrong;
        const fault = veoRequestFault(json);
        if (fault) return refuse(400, fault);
        const id = randomUUID().slice(0, 12);
        const name = `models/${model}/operations/${id}`;
        state.operations[name] = { polls: 0, id };
        return { body: { name } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1beta\/(models\/[^/]+\/operations\/[^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const name = decodeURIComponent(match?.[1] ?? '');
        const operation = state.operations[name];
        if (!operation) return refuse(404, 'Operation not found.');
        operation.polls += 1;
        if (operation.polls < state.operationPolls) return { body: { name } };
        const uri = `${API}/files/${operation.id}:download?alt=media`;
        return { body: { name, done: true, response: { generateVideoResponse: { generatedSamples: [{ video: { uri } }] } } } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1beta\/files\/([^/:]+):download$/,
      handle: ({ match, state }) =>
        state.redirectDownloads ? { status: 302, headers: { location: `${CONTENT_HOST}/video/${match?.[1]}.mp4` } } : { fixture: 'mp4' },
    },
  ],
};
