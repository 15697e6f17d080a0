// AssemblyAI: the key itself in authorization, without a scheme word; errors as {error}.
// Uploads answer an address; a transcript job is "processing" for a few polls, then completes
// with words in milliseconds (and utterances when speakers were asked for).
import { headerKey } from './auth.mjs';
import { SPOKEN_TEXT, SPOKEN_WORDS } from './speech.mjs';

// The model ids the adapter may send.
const MODELS = ['universal-3-5-pro', 'universal-2'];

/** @param {any} job */
function finished(job) {
  const words = SPOKEN_WORDS.map(({ word, start, end, speaker }) => ({
    text: word,
    start: Math.round(start * 1000),
    end: Math.round(end * 1000),
    speaker: job.speakers ? 'AB'[speaker] : null,
  }));
  return {
    id: job.id,
    status: 'completed',
    text: SPOKEN_TEXT,
    language_code: job.language ?? 'en',
    audio_duration: 2,
    words,
    utterances: job.speakers
      ? [
          { speaker: 'A', text: 'Hello there', start: 100, end: 900 },
          { speaker: 'B', text: 'friend.', start: 1200, end: 1600 },
        ]
      : null,
  };
}

/** @type {import('./server.mjs').FakeProvider} */
export default {
  id: 'assemblyai',
  apiHosts: ['api.assemblyai.com'],
  credential: headerKey('authorization'),
  refusal: (status, message) => ({ status, body: { error: message } }),
  initialState: () => ({ pollsBeforeDone: 1, jobs: {}, uploads: 0 }),
  routes: [
    { method: 'GET', path: '/v2/transcript', handle: () => ({ body: { page_details: { limit: 1 }, transcripts: [] } }) },
    {
      method: 'POST',
      path: '/v2/upload',
      handle: ({ body, state, refuse }) => {
        if (body.length === 0) return refuse(400, 'The upload is empty.');
        state.uploads += 1;
        return { body: { upload_url: `https://cdn.assemblyai.com/upload/fake-${state.uploads}` } };
      },
    },
    {
      method: 'POST',
      path: '/v2/transcript',
      handle: ({ json, state, refuse }) => {
        if (typeof json?.audio_url !== 'string') return refuse(400, 'audio_url is required');
        const models = Array.isArray(json.speech_models) ? json.speech_models : [];
        if (models.length === 0 || models.some((/** @type {unknown} */ m) => !MODELS.includes(String(m)))) {
          return refuse(400, `Invalid speech_models: ${JSON.stringify(json.speech_models)}`);
        }
        const id = `job-${Object.keys(state.jobs).length + 1}`;
        state.jobs[id] = { id, polls: 0, speakers: json.speaker_labels === true, language: json.language_code };
        return { body: { id, status: 'queued', text: null } };
      },
    },
    {
      method: 'GET',
      path: /^\/v2\/transcript\/([^/]+)$/,
      handle: ({ match, state, refuse }) => {
        const job = state.jobs[decodeURIComponent(match?.[1] ?? '')];
        if (!job) return refuse(404, 'Transcript not found');
        job.polls += 1;
        return { body: job.polls <= state.pollsBeforeDone ? { id: job.id, status: 'processing' } : finished(job) };
      },
    },
  ],
};
