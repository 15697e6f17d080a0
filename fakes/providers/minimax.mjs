// MiniMax: Bearer keys; failures as status codes in base_resp. Result files on its CDNs. Voice
// lists by type; uploads answer a file id; a video task is "processing" for one poll, then
// "succeeded" with an address; speech answers the MP3 fixture as hex.
import { randomUUID } from 'node:crypto';
import { fixtureBytes } from './server.mjs';
import { schemeKey } from './auth.mjs';

const FILES = 'https://cdn.hailuoai.video';
const OK = { status_code: 0, status_msg: 'success' };

// The model ids the adapter may send.
const VIDEO_MODELS = ['MiniMax-H3', 'MiniMax-H3-Max'];
const SPEECH_MODELS = ['speech-2.8-hd', 'speech-2.8-turbo'];
/** MiniMax answers 200 with an invalid-parameters code for a model it does not have. */
const unknownModel = (/** @type {unknown} */ model, /** @type {string[]} */ models) =>
  models.includes(String(model)) ? null : { body: { base_resp: { status_code: 2013, status_msg: `invalid params, model ${String(model)} not support` } } };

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
  initialState: () => ({
    voices: {
      voice_cloning: [{ voice_id: 'my_clone' }],
      voice_generation: [],
      system_voice: [{ voice_id: 'Wise_Woman' }, { voice_id: 'English_Graceful_Lady' }],
    },
    /** Poll answers of "processing" before "succeeded". */
    pollsBeforeDone: 1,
    uploads: 0,
    tasks: {},
  }),
  routes: [
    {
      method: 'POST',
      path: '/v1/get_voice',
      handle: ({ json, state }) =>
        json?.voice_type === 'system' ? { body: { system_voice: state.voices.system_voice, base_resp: OK } } : { body: { ...state.voices, base_resp: OK } },
    },
    {
      method: 'POST',
      path: '/v1/files/upload',
      handle: ({ headers, body, state }) => {
        const form = body.toString('latin1');
        if (!(headers['content-type'] ?? '').startsWith('multipart/form-data') || !form.includes('video_generation_input')) {
          return { body: { base_resp: { status_code: 2013, status_msg: 'purpose is required' } } };
        }
        state.uploads += 1;
        return { body: { file: { file_id: 880000 + state.uploads, purpose: 'video_generation_input' }, base_resp: OK } };
      },
    },
    {
      method: 'POST',
      path: '/v2/video_generation',
      handle: ({ json, state }) => {
        if (!Array.isArray(json?.content)) return { body: { base_resp: { status_code: 2013, status_msg: 'content is required' } } };
        const wrong = unknownModel(json.model, VIDEO_MODELS);
        if (wrong) return wrong;
        const id = randomUUID().slice(0, 8);
        state.tasks[id] = { polls: 0, input: json };
        return { body: { task_id: id, base_resp: OK } };
      },
    },
    {
      method: 'GET',
      path: /^\/v2\/query\/video_generation\/([^/]+)$/,
      handle: ({ match, state }) => {
        const id = decodeURIComponent(match?.[1] ?? '');
        const task = state.tasks[id];
        if (!task) return { body: { base_resp: { status_code: 2013, status_msg: 'task not found' } } };
        task.polls += 1;
        if (task.polls <= state.pollsBeforeDone) return { body: { task: { task_id: id, status: 'processing' }, base_resp: OK } };
        return {
          body: {
            task: { task_id: id, status: 'succeeded', content: { url: `${FILES}/video/${id}.mp4` }, usage: { duration: task.input.duration } },
            base_resp: OK,
          },
        };
      },
    },
    {
      method: 'POST',
      path: '/v1/t2a_v2',
      handle: ({ json }) => {
        if (typeof json?.text !== 'string' || json.text === '') return { body: { base_resp: { status_code: 2013, status_msg: 'text is required' } } };
        const wrong = unknownModel(json.model, SPEECH_MODELS);
        if (wrong) return wrong;
        return { body: { data: { audio: fixtureBytes('mp3').toString('hex'), status: 2 }, base_resp: OK } };
      },
    },
  ],
};
