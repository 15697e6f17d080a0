// xAI: Bearer keys; errors as {code, error}. Result files on its sub-domains. Pictures come back
// as base64 with their cost in ticks; a video answers 202 "pending" to one poll, then "done" with
// an address on the file host.
import { randomUUID } from 'node:crypto';
import { fixtureBytes } from './server.mjs';
import { schemeKey } from './auth.mjs';

const FILES = 'https://imgen.x.ai';

// The model ids the adapter may send.
const IMAGE_MODELS = ['grok-imagine-image-2.0', 'grok-imagine-image'];
const VIDEO_MODELS = ['grok-imagine-video-1.5', 'grok-imagine-video-1.5-lite', 'grok-imagine-video'];
// The service's enums, as xAI's REST description gives them (spec/openapi.json of xai-sdk-ts
// 0.2.5, 2026-10-23: ImageAspectRatio, ImageResolution, VideoAspectRatio, VideoResolution).
const IMAGE_ASPECTS = ['1:1', '3:4', '4:3', '9:16', '16:9', '2:3', '3:2', '9:19.5', '19.5:9', '9:20', '20:9', '1:2', '2:1', '21:9', '5:2', 'auto'];
const IMAGE_RESOLUTIONS = ['1k', '2k', '1.5k'];
const VIDEO_ASPECTS = ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3', '21:9', '5:2'];
const VIDEO_RESOLUTIONS = ['480p', '720p', '1080p'];

/**
 * A member outside its enum, refused the way the service refuses an invalid argument.
 * @param {import('./server.mjs').RouteContext['refuse']} refuse @param {any} json @param {[string, string[]][]} enums
 */
function outsideEnum(refuse, json, enums) {
  for (const [name, allowed] of enums) {
    if (json?.[name] !== undefined && !allowed.includes(json[name])) {
      return refuse(400, `Invalid ${name} ${JSON.stringify(json[name])}: expected one of ${allowed.join(', ')}.`);
    }
  }
  return null;
}
const IMAGE_ENUMS = /** @type {[string, string[]][]} */ ([
  ['aspect_ratio', IMAGE_ASPECTS],
  ['resolution', IMAGE_RESOLUTIONS],
]);
const VIDEO_ENUMS = /** @type {[string, string[]][]} */ ([
  ['aspect_ratio', VIDEO_ASPECTS],
  ['resolution', VIDEO_RESOLUTIONS],
]);

/** @param {import('./server.mjs').RouteContext['refuse']} refuse @param {unknown} model @param {string[]} models */
const unknownModel = (refuse, model, models) =>
  models.includes(String(model)) ? null : refuse(404, `The model ${String(model)} does not exist or your team does not have access to it.`);

const imageAnswer = () => ({
  data: [{ b64_json: fixtureBytes('png').toString('base64'), mime_type: 'image/png' }],
  usage: { cost_in_usd_ticks: 400_000_000 },
});

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'xai',
  apiHosts: ['api.x.ai'],
  fileHosts: ['*.x.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({ status, body: { code: status === 401 ? 'Unauthenticated' : 'Client specified an invalid argument', error: message } }),
  initialState: () => ({
    /** Poll answers of 202 "pending" before "done". */
    pollsBeforeDone: 1,
    videos: {},
  }),
  routes: [
    {
      method: 'GET',
      path: '/v1/api-key',
      handle: () => ({ body: { name: 'fake key', api_key_blocked: false, api_key_disabled: false, team_blocked: false } }),
    },
    {
      method: 'POST',
      path: '/v1/images/generations',
      handle: ({ json, refuse }) => {
        if (typeof json?.prompt !== 'string') return refuse(400, 'prompt is required.');
        return unknownModel(refuse, json.model, IMAGE_MODELS) ?? outsideEnum(refuse, json, IMAGE_ENUMS) ?? { body: imageAnswer() };
      },
    },
    {
      method: 'POST',
      path: '/v1/images/edits',
      handle: ({ json, refuse }) => {
        if (typeof json?.prompt !== 'string') return refuse(400, 'prompt is required.');
        if (!json.image && !Array.isArray(json.images)) return refuse(400, 'image or images is required.');
        return unknownModel(refuse, json.model, IMAGE_MODELS) ?? { body: imageAnswer() };
      },
    },
    {
      method: 'POST',
      path: '/v1/videos/generations',
      handle: ({ json, state, refuse }) => {
        if (typeof json?.model !== 'string') return refuse(400, 'model is required.');
        const wrong = unknownModel(refuse, json.model, VIDEO_MODELS) ?? outsideEnum(refuse, json, VIDEO_ENUMS);
        if (wrong) return wrong;
        const id = randomUUID();
        state.videos[id] = { polls: 0, input: json };
        return { body: { request_id: id } };
      },
    },
    {
      method: 'GET',
      path: /^\/v1\/videos\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const id = decodeURIComponent(match?.[1] ?? '');
        const video = state.videos[id];
        if (!video) return refuse(404, 'Request not found.');
        video.polls += 1;
        if (video.polls <= state.pollsBeforeDone) return { status: 202, body: { status: 'pending' } };
        return { body: { status: 'done', video: { url: `${FILES}/videos/${id}.mp4`, duration: video.input.duration, respect_moderation: true } } };
      },
    },
  ],
};
