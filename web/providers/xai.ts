// xAI's Grok Imagine models: images come back in the answer as base64; videos start as
// requests polled until they are done (a 202 answer means still running).
import type { InputField } from '../core/modelCards';
import { keyedAdapter, timedRun, toolMaker } from './adapterFrame';
import { isPlainRecord } from './extraction';
import { NO_RETRY, providerFetch, type ProviderFetchOptions } from './http';
import {
  asList,
  asRecord,
  asText,
  base64Output,
  bearer,
  editImagesField,
  enumField,
  inputField,
  isOkStatus,
  numberParam,
  pickOption,
  pollUntil,
  postBearerJson,
  promptField,
  readReplyBody,
  requiredReferences,
  startImage,
  startImageField,
  textParam,
  toDataUrl,
  urlOutput,
  wholeSeconds,
} from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { failedText, keyCheckFault, oneSentence, requireShape, unexpectedReply } from './replyText';
import type { ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const API_BASE = `${PROVIDER_API_ORIGINS.xai![0]}/v1`;
const DOCS = 'https://docs.x.ai/docs';
const CONSOLE = 'https://console.x.ai';
const POLL_INTERVAL_MS = 5000;
const TIME_LIMIT_MS = 1_200_000;
/** usage.cost_in_usd_ticks counts ten-billionths of a dollar. */
const TICKS_PER_DOLLAR = 1e10;

const tool = toolMaker(DOCS);

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  tool(
    'xai/image',
    'Grok Imagine Image',
    'text-to-image',
    'image',
    "xAI's image model: bold, detailed pictures in any common shape, up to 2K.",
    '$0.04 / image',
    0.04,
    'image',
    '/model-capabilities/images/generation',
  ),
  tool(
    'xai/image-edit',
    'Grok Imagine Edit',
    'image-edit',
    'image',
    'Edits and combines up to 5 images from words.',
    '$0.04 / image',
    0.04,
    'image',
    '/model-capabilities/images/generation',
  ),
  tool(
    'xai/video',
    'Grok Imagine Video',
    'text-to-video',
    'video',
    '1 to 15 seconds with sound, up to 1080p. Lite is a quarter of the price.',
    '$0.08 / second',
    0.08,
    'second',
    '/model-capabilities/video/generation',
  ),
  tool(
    'xai/video-image',
    'Grok Imagine Image to Video',
    'image-to-video',
    'video',
    'Animates a still for 1 to 15 seconds with sound, keeping its shape.',
    '$0.08 / second',
    0.08,
    'second',
    '/model-capabilities/video/generation',
  ),
]);

// Model ids and choices offered, in one place. Images and videos offer the same shapes, each
// sent as chosen; a still-led video keeps its still's shape and sends none.
export const IMAGE_MODELS = ['grok-imagine-image-2.0', 'grok-imagine-image'] as const;
export const VIDEO_MODELS = ['grok-imagine-video-1.5', 'grok-imagine-video-1.5-lite', 'grok-imagine-video'] as const;
export const ASPECTS = ['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3', '21:9'] as const;
export const IMAGE_RESOLUTIONS = ['1k', '1.5k', '2k'] as const;
export const VIDEO_RESOLUTIONS = ['480p', '720p', '1080p'] as const;

const videoFields = () => [
  enumField('model', 'Model', VIDEO_MODELS, VIDEO_MODELS[0], 'Video 1.5 is native 1080p; Lite is upscaled and a quarter of the price.'),
  inputField('duration', 'Length (seconds)', 'integer', { minimum: 1, maximum: 15, default: 8, description: '1 to 15 seconds. Billed per second.' }),
  enumField('resolution', 'Resolution', ['720p', '1080p', '480p'], '720p', '', { advanced: true }),
];

export function fields(toolId: string): InputField[] {
  switch (toolId) {
    case 'xai/image':
      return [
        promptField('What to make.'),
        enumField('model', 'Model', IMAGE_MODELS, IMAGE_MODELS[0], 'Image 2.0 is the best ($0.04); the first model is $0.02.'),
        enumField('aspect_ratio', 'Aspect ratio', ASPECTS, '1:1', "The picture's shape."),
        enumField('resolution', 'Resolution', IMAGE_RESOLUTIONS, '1k', '', { advanced: true }),
      ];
    case 'xai/image-edit':
      return [
        promptField('The change to make, and what must stay the same.'),
        editImagesField('Up to 5 images.'),
        enumField('model', 'Model', [IMAGE_MODELS[0]], IMAGE_MODELS[0], '', { advanced: true }),
      ];
    case 'xai/video':
      return [
        promptField('The shot: subject, action, camera move, sound.'),
        enumField('aspect_ratio', 'Aspect ratio', ASPECTS, '16:9', "The video's shape."),
        ...videoFields(),
      ];
    case 'xai/video-image':
      return [startImageField(), promptField('The motion, camera move and sound.', false), ...videoFields()];
    default:
      return [];
  }
}

// ---- refusals ----

export function friendlyError(status: number, body: unknown, what: string): string {
  const record = asRecord(body);
  const message = oneSentence(asText(record.error) ?? asText(asRecord(record.error).message) ?? asText(record.message) ?? '');
  if (status === 401 || /incorrect api key|invalid api key/i.test(message)) return 'xAI turned down your API key. Replace it under Providers.';
  if (status === 402 || /credit|billing|spending limit/i.test(message)) {
    return `Your xAI account is out of credit or over its spending limit. Top it up at ${CONSOLE}, then try again.`;
  }
  if (status === 403) return `Your xAI key may not use ${what}. Check its permissions at ${CONSOLE}.`;
  if (status === 429) return "xAI is busy: your account's rate limit was reached. Try again in a moment.";
  if ((status === 400 || status === 422) && message) return `xAI could not run ${what}: ${message}`;
  if (status >= 500) return `xAI had a problem (${status}). Try again shortly.`;
  return failedText('xAI', what, status, message, body);
}

// ---- requests ----

async function postJson(
  key: string,
  path: string,
  body: unknown,
  what: string,
  signal?: AbortSignal,
  options: ProviderFetchOptions = {},
): Promise<Record<string, unknown>> {
  const reply = await postBearerJson('xai', `${API_BASE}${path}`, key, body, signal, options);
  const parsed = await readReplyBody(reply);
  // A page or a cut-off answer in place of the JSON is the service answering unexpectedly.
  if (!isOkStatus(reply.status) || !isPlainRecord(parsed)) throw new Error(friendlyError(reply.status, parsed, what));
  return parsed;
}

const KEY_FLAGS = ['api_key_blocked', 'api_key_disabled', 'team_blocked'];
const KEY_NAMES = ['redacted_api_key', 'api_key_id', 'team_id', 'user_id', 'name'];

/** The api-key answer: its blocked and disabled flags are true or false, and it names the key or its team. */
function apiKeyShaped(record: Record<string, unknown>): boolean {
  return (
    KEY_FLAGS.every((flag) => record[flag] === undefined || typeof record[flag] === 'boolean') &&
    (KEY_NAMES.some((name) => typeof record[name] === 'string') || KEY_FLAGS.some((flag) => typeof record[flag] === 'boolean'))
  );
}

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('xai', `${API_BASE}/api-key`, { headers: bearer(key) });
  const body = await readReplyBody(reply);
  const record = asRecord(body);
  const fault = keyCheckFault('xAI', reply.status, body);
  if (fault) throw new Error(fault);
  if ([400, 401, 403].includes(reply.status)) throw new Error(`xAI did not accept that key. Copy it again from ${CONSOLE}.`);
  if (!isOkStatus(reply.status)) throw new Error(friendlyError(reply.status, body, 'the key check'));
  requireShape('xAI', reply.status, body, apiKeyShaped);
  if (record.api_key_blocked === true || record.api_key_disabled === true || record.team_blocked === true) {
    throw new Error(`That xAI key is blocked or disabled. Make a new one at ${CONSOLE}.`);
  }
}

// ---- request bodies ----

const pick = (value: string | null, options: readonly string[], fallback: string, label: string) => pickOption('xAI', value, options, fallback, label);

export function imageBody(values: RunInput): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null) throw new Error('The prompt is empty.');
  const body: Record<string, unknown> = {
    model: pick(textParam(values, 'model'), IMAGE_MODELS, IMAGE_MODELS[0], 'image model'),
    prompt,
    n: 1,
    response_format: 'b64_json',
  };
  const aspect = textParam(values, 'aspect_ratio');
  if (aspect !== null) body.aspect_ratio = pick(aspect, ASPECTS, '1:1', 'aspect ratio');
  const resolution = textParam(values, 'resolution');
  if (resolution !== null) body.resolution = pick(resolution, IMAGE_RESOLUTIONS, '1k', 'resolution');
  return body;
}

export function videoBody(values: RunInput, image: string | null): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null && image === null) throw new Error('The prompt is empty.');
  const body: Record<string, unknown> = {
    model: pick(textParam(values, 'model'), VIDEO_MODELS, VIDEO_MODELS[0], 'video model'),
    prompt: prompt ?? '',
    duration: wholeSeconds(numberParam(values, 'duration'), 8, 1, 15),
    resolution: pick(textParam(values, 'resolution'), VIDEO_RESOLUTIONS, '720p', 'resolution'),
  };
  // A video from a still keeps the still's shape.
  if (image !== null) body.image = { url: image };
  else body.aspect_ratio = pick(textParam(values, 'aspect_ratio'), ASPECTS, '16:9', 'aspect ratio');
  return body;
}

// ---- runs ----

function costInDollars(answer: Record<string, unknown>): number | null {
  const ticks = asRecord(answer.usage).cost_in_usd_ticks;
  return typeof ticks === 'number' && Number.isFinite(ticks) && ticks !== 0 ? ticks / TICKS_PER_DOLLAR : null;
}

async function imageOutputs(answer: Record<string, unknown>): Promise<RunOutput[]> {
  if (!Array.isArray(answer.data)) throw new Error(unexpectedReply('xAI', 200));
  const items = asList(answer.data);
  if (items.length === 0) throw new Error('xAI returned no image. The request may have been blocked by moderation; try rewording it.');
  return Promise.all(
    items.map(async (item) => {
      const record = asRecord(item);
      const data = asText(record.b64_json);
      if (data !== null) return base64Output(data, asText(record.mime_type) ?? 'image/png', 'image');
      const address = asText(record.url);
      if (address !== null) return urlOutput(address, 'image');
      throw new Error('xAI returned an image Talvo could not read.');
    }),
  );
}

async function makeVideo(
  key: string,
  values: RunInput,
  image: string | null,
  onStatus: StatusCallback,
  signal?: AbortSignal,
): Promise<{ output: RunOutput; raw: unknown }> {
  const started = await postJson(key, '/videos/generations', videoBody(values, image), 'the video', signal, NO_RETRY);
  const requestId = asText(started.request_id);
  if (requestId === null) throw new Error('xAI did not start the video.');
  const overdue = 'xAI is still making the video after 20 minutes. Try again later.';
  return pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, async () => {
    const reply = await providerFetch('xai', `${API_BASE}/videos/${encodeURIComponent(requestId)}`, { headers: bearer(key), signal }, NO_RETRY);
    const body = await readReplyBody(reply);
    // 202 says the job still runs, whatever its body; any other answer must be xAI's JSON.
    if (reply.status === 202 && !isPlainRecord(body)) return null;
    if (!isOkStatus(reply.status) || !isPlainRecord(body)) throw new Error(friendlyError(reply.status, body, 'the video'));
    const answer = body;
    if (answer.status === 'expired') throw new Error('xAI let the video request expire before it was made. Run it again.');
    if (answer.status === 'failed') {
      throw new Error(`xAI could not make the video: ${asText(asRecord(answer.error).message) ?? 'unknown error'}`);
    }
    if (answer.status !== 'done') return null;
    const video = asRecord(answer.video);
    const address = asText(video.url);
    if (address === null) {
      if (video.respect_moderation === false) throw new Error('xAI held the video back for moderation. Reword the prompt or use another image.');
      throw new Error('xAI finished but returned no video.');
    }
    return { output: urlOutput(address, 'video'), raw: { request_id: requestId } };
  });
}

export function run(key: string, toolId: string, values: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('xAI', TOOLS, toolId, onStatus, async () => {
    let outputs: RunOutput[];
    let raw: unknown;
    if (toolId === 'xai/image' || toolId === 'xai/image-edit') {
      let answer: Record<string, unknown>;
      if (toolId === 'xai/image') {
        answer = await postJson(key, '/images/generations', imageBody(values), 'the image', signal);
      } else {
        const references = requiredReferences(values, 'Add the image to edit.', 'images', 'image').slice(0, 5);
        const images = await Promise.all(references.map(async (reference) => ({ url: await toDataUrl(reference) })));
        const prompt = textParam(values, 'prompt');
        if (prompt === null) throw new Error('The prompt is empty.');
        // Edits run on the first image model whatever the input names.
        const body = { model: IMAGE_MODELS[0], prompt, ...(images.length === 1 ? { image: images[0] } : { images }) };
        answer = await postJson(key, '/images/edits', body, 'the edit', signal);
      }
      outputs = await imageOutputs(answer);
      raw = { tool: toolId, cost_usd: costInDollars(answer) };
    } else {
      const image = toolId === 'xai/video-image' ? await toDataUrl(startImage(values)) : null;
      const video = await makeVideo(key, values, image, onStatus, signal);
      outputs = [video.output];
      raw = video.raw;
    }
    return { outputs, raw };
  });
}

export const xaiAdapter = keyedAdapter('xai', TOOLS, { checkKey, fields, run });
