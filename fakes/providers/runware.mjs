// Runware: Bearer keys; errors as {errors: [{code, message}]}. Result files on its sub-domains.
// Every request is a JSON list of exactly one task. Images answer at once as data URIs; a video
// task answers "processing" to one getResponse poll, then "success" with an address.
import { fixtureBytes } from './server.mjs';
import { schemeKey } from './auth.mjs';

const FILES = 'https://im.runware.ai';

// The model ids (AIR) the adapter may send, by task type.
const MODELS = {
  imageInference: ['bytedance:seedream@5.0-pro', 'google:4@3', 'bfl:flux@3-image', 'openai:gpt-image@2'],
  videoInference: ['klingai:kling-video@3-pro', 'google:3@3', 'bytedance:seedance@2.0', 'minimax:4@1'],
};

// Video lengths a model takes, where its model page on runware.ai/docs/models says: Hailuo 2.3
// (minimax:4@1) makes 6 or 10 seconds and only 6 at 1920x1080 (its Compatibility & Validation
// table, release of October 28, 2025); Veo 3.1 Fast (google:3@3) makes 4, 6 or 8, the lengths of
// Google's Veo 3.1 guide. Other models are not checked: no page read here lists theirs.
const VIDEO_LENGTHS = {
  'minimax:4@1': (/** @type {any} */ task) => (task.width === 1920 && task.height === 1080 ? [6] : [6, 10]),
  'google:3@3': () => [4, 6, 8],
};

/** Why a video task's length would be refused, or null. */
function lengthFault(/** @type {any} */ task) {
  const allowed = VIDEO_LENGTHS[/** @type {keyof typeof VIDEO_LENGTHS} */ (task.model)]?.(task);
  if (!allowed || task.duration === undefined || allowed.includes(task.duration)) return null;
  return `Invalid value for duration parameter: ${JSON.stringify(task.duration)}. Supported values for ${task.model} are ${allowed.join(', ')}.`;
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'runware',
  apiHosts: ['api.runware.ai'],
  fileHosts: ['*.runware.ai'],
  credential: schemeKey('Bearer'),
  refusal: (status, message) => ({
    status,
    body: { errors: [{ code: status === 401 ? 'invalidApiKey' : 'invalidRequest', message }] },
  }),
  initialState: () => ({
    /** getResponse answers of "processing" before "success". */
    pollsBeforeDone: 1,
    videos: {},
  }),
  routes: [
    {
      method: 'POST',
      path: '/v1',
      handle: ({ json, state, refuse }) => {
        if (!Array.isArray(json) || json.length !== 1) return refuse(400, 'The body must be a list of exactly one task.');
        const [task] = json;
        const taskUUID = task?.taskUUID;
        const models = MODELS[/** @type {keyof typeof MODELS} */ (task?.taskType)];
        if (models && !models.includes(String(task.model))) return refuse(400, `Invalid value for model parameter: ${String(task.model)}.`);
        switch (task?.taskType) {
          case 'accountManagement':
            return { body: { data: [{ taskType: 'accountManagement', taskUUID, balance: 10 }] } };
          case 'imageInference':
            return {
              body: {
                data: [{ taskType: 'imageInference', taskUUID, imageDataURI: `data:image/png;base64,${fixtureBytes('png').toString('base64')}`, cost: 0.048 }],
              },
            };
          case 'videoInference': {
            const fault = lengthFault(task);
            if (fault) return refuse(400, fault);
            state.videos[taskUUID] = { polls: 0, task };
            return { body: { data: [{ taskType: 'videoInference', taskUUID }] } };
          }
          case 'getResponse': {
            const video = state.videos[taskUUID];
            if (!video) return refuse(400, 'Unknown task.');
            video.polls += 1;
            if (video.polls <= state.pollsBeforeDone) return { body: { data: [{ taskType: 'videoInference', taskUUID, status: 'processing' }] } };
            return { body: { data: [{ taskType: 'videoInference', taskUUID, status: 'success', videoURL: `${FILES}/video/${taskUUID}.mp4`, cost: 0.56 }] } };
          }
          default:
            return refuse(400, `Unknown taskType ${task?.taskType}.`);
        }
      },
    },
  ],
};
