// Dubbing: a project per run, polled until its language is ready, and why one failed.
import { clock } from '../clock';
import { downloadMedia, isStopped, waitOrStop } from '../http';
import { asList, asRecord, asText, readInput, readReplyBody, textParam } from '../mediaAdapterRoutines';
import { isTextInsteadOfMedia, notMediaText, oneSentence } from '../replyText';
import type { RunInput, StatusCallback } from '../types';
import { required } from './bodies';
import { elevenLabsError, refused, send } from './client';
import { elevenLabsAudioOutput } from './replies';

const DUB_POLL_MS = 5000;
const DUB_TIME_LIMIT_MS = 3_600_000;
const DUB_FAILED_POLLS = 5;

export const DUBBING_LANGUAGES: readonly (readonly [string, string])[] = [
  ['English', 'en'],
  ['Spanish', 'es'],
  ['French', 'fr'],
  ['German', 'de'],
  ['Portuguese', 'pt'],
  ['Italian', 'it'],
  ['Japanese', 'ja'],
  ['Korean', 'ko'],
  ['Chinese', 'zh'],
  ['Hindi', 'hi'],
  ['Arabic', 'ar'],
  ['Russian', 'ru'],
  ['Dutch', 'nl'],
  ['Polish', 'pl'],
  ['Turkish', 'tr'],
  ['Swedish', 'sv'],
  ['Norwegian', 'no'],
  ['Danish', 'da'],
  ['Finnish', 'fi'],
  ['Greek', 'el'],
  ['Czech', 'cs'],
  ['Romanian', 'ro'],
  ['Hungarian', 'hu'],
  ['Ukrainian', 'uk'],
  ['Indonesian', 'id'],
  ['Malay', 'ms'],
  ['Filipino', 'fil'],
  ['Vietnamese', 'vi'],
  ['Thai', 'th'],
  ['Hebrew', 'he'],
  ['Tamil', 'ta'],
  ['Swahili', 'sw'],
  ['Yoruba', 'yo'],
];

export function dubbingLanguage(text: string | null): string | null {
  const value = text?.trim() ?? '';
  if (value === '') return null;
  const lower = value.toLowerCase();
  const known = DUBBING_LANGUAGES.find(([name, code]) => name.toLowerCase() === lower || code === lower);
  if (known) return known[1];
  const [first, ...rest] = value.split('-');
  return /^[A-Za-z]{2,3}$/.test(first ?? '') && rest.every((part) => /^[A-Za-z0-9]{2,8}$/.test(part)) ? value : null;
}

/**
 * Why a dubbing project or language target failed: its `error` member, {code, message,
 * retryable}, as the SDKs describe DubbingLanguageResponse and DubbingProjectResponse.
 */
function dubbingError(body: unknown): { code: string; message: string } {
  const error = asRecord(asRecord(body).error);
  return { code: asText(error.code)?.trim() ?? '', message: oneSentence(asText(error.message) ?? '') };
}

async function dubbingFailure(key: string, project: string, body: unknown, signal?: AbortSignal): Promise<Error> {
  const failed = dubbingError(body);
  let message = failed.message;
  // "project_failed", or no reason at all, sends the reader to the project for the cause.
  if (failed.code === 'project_failed' || message === '') {
    message = 'the source could not be prepared';
    try {
      const reply = await send(key, `/v1/dubbing/project/${encodeURIComponent(project)}`, { signal, retry: false });
      const found = dubbingError(await readReplyBody(reply)).message;
      if (found) message = found;
    } catch (failure) {
      if (isStopped(failure)) throw failure;
    }
  }
  return new Error(`ElevenLabs could not dub this: ${message}`);
}

export async function runElevenLabsDubbing(key: string, input: RunInput, onStatus: StatusCallback, signal?: AbortSignal) {
  const target = dubbingLanguage(textParam(input, 'target_language'));
  if (target === null) throw new Error('Choose the language to dub into in Adjust.');
  const source = dubbingLanguage(textParam(input, 'source_language'));
  const video = await readInput(required(input, 'video', 'The video'));
  const form = new FormData();
  form.append('file', video.bytes, video.name);
  form.append('target_language', target);
  if (source !== null) form.append('source_language', source);
  form.append('reference', 'Talvo');
  const created = await send(key, '/v1/dubbing/project', { form, signal });
  if (!created.ok) throw await refused(created, 'dubbing');
  const project = asRecord(await readReplyBody(created));
  const projectId = asText(project.project_id);
  if (projectId === null) throw new Error('ElevenLabs did not return a dubbing project');
  const languageId = asText(asList(project.language_ids)[0]);
  if (languageId === null) throw new Error('ElevenLabs did not queue the language');
  onStatus('preparing the dub');

  const began = clock().now();
  const pollPath = `/v1/dubbing/project/${encodeURIComponent(projectId)}/language/${encodeURIComponent(languageId)}`;
  let failedPolls = 0;
  let audio: string | null = null;
  while (audio === null) {
    await waitOrStop(DUB_POLL_MS, signal);
    if (clock().now() - began > DUB_TIME_LIMIT_MS) {
      throw new Error('ElevenLabs dubbing timed out after an hour. The project stays in your ElevenLabs account.');
    }
    let reply: Response;
    try {
      reply = await send(key, pollPath, { signal, retry: false });
    } catch (failure) {
      if (isStopped(failure) || signal?.aborted) throw failure;
      failedPolls += 1;
      if (failedPolls >= DUB_FAILED_POLLS) throw failure;
      continue;
    }
    if (!reply.ok) {
      const body = await readReplyBody(reply);
      const passing = reply.status === 429 || reply.status >= 500;
      failedPolls += passing ? 1 : DUB_FAILED_POLLS;
      if (failedPolls >= DUB_FAILED_POLLS) throw new Error(elevenLabsError(reply.status, body, 'dubbing'));
      continue;
    }
    failedPolls = 0;
    const body = asRecord(await readReplyBody(reply));
    const status = asText(body.status) ?? '';
    if (status === 'completed' || status === 'stale') {
      audio = asText(asRecord(body.outputs).lossless_audio);
      if (audio === null) throw new Error('ElevenLabs finished the dub but returned no audio');
    } else if (status === 'failed') {
      throw await dubbingFailure(key, projectId, body, signal);
    } else {
      onStatus(status === 'processing' ? 'dubbing' : 'queued');
    }
  }
  onStatus('downloading the dub');
  const bytes = await downloadMedia(audio, signal);
  if (await isTextInsteadOfMedia(bytes, bytes.type)) throw new Error(notMediaText('ElevenLabs', 200, 'audio'));
  const type = bytes.type.startsWith('audio/') ? bytes.type : 'audio/flac';
  const output = await elevenLabsAudioOutput(bytes, type, 'lossless_audio');
  return { output, raw: { project_id: projectId, language_id: languageId, target_language: target } };
}
