// WaveSpeed's prediction API: input pictures go to its media store first, a run is submitted
// to the model's path and its prediction polled until it is completed.
import type { InputField } from '../core/modelCards';
import { keyedAdapter, timedRun, toolMaker, unknownToolError } from './adapterFrame';
import { NO_RETRY, providerFetch } from './http';
import { isPlainRecord } from './extraction';
import {
  asList,
  asRecord,
  asText,
  base64Output,
  bearer,
  editImagesField,
  enumField,
  findModel,
  inputField,
  isOkStatus,
  type ModelChoice,
  modelLabels,
  numberParam,
  pollUntil,
  postBearerJson,
  promptField,
  readInput,
  readReplyBody,
  requiredReferences,
  startImageField,
  textParam,
  urlOutput,
  wholeSeconds,
} from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { isTextBody, keyCheckFault, oneSentence, requireShape, unexpectedReply } from './replyText';
import type { ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const API_BASE = `${PROVIDER_API_ORIGINS.wavespeed![0]}/api/v3`;
const MODELS_PAGE = 'https://wavespeed.ai/models';
const SITE = 'https://wavespeed.ai';
const POLL_INTERVAL_MS = 3000;
const TIME_LIMIT_MS = 1_200_000;

const tool = toolMaker(MODELS_PAGE);

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  tool(
    'wavespeed/image',
    'WaveSpeed Image',
    'text-to-image',
    'image',
    'Seedream 5 Pro, Nano Banana 2, GPT Image 2 or FLUX.2 Klein (a cent an image), fast.',
    'from $0.01 / image',
    0.0405,
    'image',
  ),
  tool(
    'wavespeed/image-edit',
    'WaveSpeed Image Edit',
    'image-edit',
    'image',
    'Edits and combines images with Seedream 5 Pro, Nano Banana 2 or GPT Image 2.',
    'from $0.04 / image',
    0.0405,
    'image',
  ),
  tool('wavespeed/video', 'WaveSpeed Video', 'text-to-video', 'video', 'Seedance 2.0 from words, 4 to 15 seconds.', 'from $0.54 / video', 0.54, 'video'),
  tool(
    'wavespeed/video-image',
    'WaveSpeed Image to Video',
    'image-to-video',
    'video',
    'Animates a still with Hailuo 2.3, Kling 3.0, Seedance 2.0 or Veo 3.1 Fast.',
    'from $0.28 / video',
    0.28,
    'video',
  ),
]);

// Model paths in one place, as WaveSpeed's model pages (wavespeed.ai/models) give them.
export const IMAGE_MODELS: readonly ModelChoice[] = [
  ['bytedance/seedream-v5.0-pro', 'Seedream 5 Pro'],
  ['google/nano-banana-2/text-to-image', 'Nano Banana 2'],
  ['openai/gpt-image-2/text-to-image', 'GPT Image 2'],
  ['wavespeed-ai/flux-2-klein-9b/text-to-image', 'FLUX.2 Klein'],
];
const EDIT_MODELS: readonly ModelChoice[] = [
  ['bytedance/seedream-v5.0-pro/edit', 'Seedream 5 Pro'],
  ['google/nano-banana-2/edit', 'Nano Banana 2'],
  ['openai/gpt-image-2/edit', 'GPT Image 2'],
];
const I2V_MODELS: readonly ModelChoice[] = [
  ['minimax/hailuo-2.3/i2v-standard', 'Hailuo 2.3'],
  ['kwaivgi/kling-v3.0-std/image-to-video', 'Kling 3.0'],
  ['bytedance/seedance-2.0/image-to-video', 'Seedance 2.0'],
  ['google/veo3.1-fast/image-to-video', 'Veo 3.1 Fast'],
];
const T2V_MODELS: readonly ModelChoice[] = [['bytedance/seedance-2.0/text-to-video', 'Seedance 2.0']];

export function fields(toolId: string): InputField[] {
  switch (toolId) {
    case 'wavespeed/image':
      return [
        promptField('What to make.'),
        enumField('model', 'Model', modelLabels(IMAGE_MODELS), 'Seedream 5 Pro', 'FLUX.2 Klein is about a cent an image; the others four to six cents.'),
      ];
    case 'wavespeed/image-edit':
      return [
        promptField('The change to make, and what must stay the same.'),
        editImagesField(),
        enumField('model', 'Model', modelLabels(EDIT_MODELS), 'Seedream 5 Pro', ''),
      ];
    case 'wavespeed/video':
      return [
        promptField('The shot: subject, action, camera move.'),
        inputField('duration', 'Length (seconds)', 'integer', { minimum: 4, maximum: 15, default: 5 }),
      ];
    case 'wavespeed/video-image':
      return [
        startImageField(),
        promptField('The motion and camera move.', false),
        enumField('model', 'Model', modelLabels(I2V_MODELS), 'Hailuo 2.3', 'Hailuo 2.3 is $0.28 a clip; Veo 3.1 Fast costs the most.'),
        inputField('duration', 'Length (seconds)', 'integer', {
          minimum: 3,
          maximum: 15,
          default: 6,
          description: 'Hailuo makes 6 or 10, Veo 4, 6 or 8.',
        }),
      ];
    default:
      return [];
  }
}

function chooseModel(models: readonly ModelChoice[], value: string | null): string {
  if (value === null) return models[0]![0];
  const found = findModel(models, value);
  if (!found) throw new Error(`WaveSpeed has no model "${value}" here. Pick one in Adjust.`);
  return found[0];
}

// ---- refusals ----

export function friendlyError(status: number, body: unknown, what: string): string {
  const record = asRecord(body);
  const data = asRecord(record.data);
  const code = typeof record.code === 'number' ? record.code : typeof data.code === 'number' ? data.code : NaN;
  const message = oneSentence(asText(record.message) ?? asText(record.error) ?? asText(data.error) ?? '');
  if (status === 401 || code === 401) return 'WaveSpeed turned down your API key. Replace it under Providers.';
  if (code === 1407 || /insufficient|balance|credit/i.test(message)) {
    return `Your WaveSpeed balance is too low. Top it up at ${SITE}, then try again.`;
  }
  if (status === 429 || code === 429) return "WaveSpeed is busy: your account's rate limit was reached. Try again in a moment.";
  if (code === 1402) return `WaveSpeed could not read the input file for the ${what}. Try again.`;
  if (code === 5004) return `WaveSpeed timed out making the ${what}. Try again.`;
  if (message) return `WaveSpeed could not run the ${what}: ${message}`;
  if (status >= 500) return `WaveSpeed had a problem (${status}). Try again shortly.`;
  if (isTextBody(body) || isOkStatus(status)) return unexpectedReply('WaveSpeed', status);
  return `WaveSpeed ${what} failed (${status}).`;
}

// ---- requests ----

export async function checkKey(key: string): Promise<void> {
  const reply = await providerFetch('wavespeed', `${API_BASE}/balance`, { headers: bearer(key) });
  const body = await readReplyBody(reply);
  const fault = keyCheckFault('WaveSpeed', reply.status, body);
  if (fault) throw new Error(fault);
  if (reply.status === 401 || reply.status === 403) {
    throw new Error(`WaveSpeed did not accept that key. Copy it again from ${SITE} (API Keys).`);
  }
  if (!isOkStatus(reply.status)) throw new Error(friendlyError(reply.status, body, 'key check'));
  requireShape('WaveSpeed', reply.status, body, (record) => typeof asRecord(record.data).balance === 'number');
}

/** An input picture as an address WaveSpeed can read: web addresses pass, files go to its media store. */
async function uploadInput(key: string, reference: string, signal?: AbortSignal): Promise<string> {
  const lower = reference.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://')) return reference;
  const { bytes, name } = await readInput(reference);
  const form = new FormData();
  form.append('file', bytes, name);
  const reply = await providerFetch('wavespeed', `${API_BASE}/media/upload/binary`, { method: 'POST', headers: bearer(key), body: form, signal }, NO_RETRY);
  const body = await readReplyBody(reply);
  const address = asText(asRecord(asRecord(body).data).download_url);
  if (!isOkStatus(reply.status) || address === null) throw new Error(friendlyError(reply.status, body, 'upload'));
  return address;
}

/** Image-to-video lengths: Hailuo makes 6 or 10 seconds, Veo 4, 6 or 8. */
function stillLength(path: string, length: number): number {
  if (path.includes('hailuo')) return length > 8 ? 10 : 6;
  if (path.includes('veo')) return length <= 5 ? 4 : length <= 7 ? 6 : 8;
  return Math.min(15, Math.max(3, length));
}

export function body(toolId: string, values: RunInput, images: readonly string[]): { path: string; body: Record<string, unknown> } {
  const prompt = textParam(values, 'prompt');
  const model = textParam(values, 'model');
  const length = wholeSeconds(numberParam(values, 'duration'), 5, -Infinity, Infinity);
  const requirePrompt = () => {
    if (prompt === null) throw new Error('The prompt is empty.');
    return prompt;
  };
  switch (toolId) {
    case 'wavespeed/image':
      return { path: chooseModel(IMAGE_MODELS, model), body: { prompt: requirePrompt(), enable_base64_output: true } };
    case 'wavespeed/image-edit':
      return { path: chooseModel(EDIT_MODELS, model), body: { prompt: requirePrompt(), images: [...images], enable_base64_output: true } };
    case 'wavespeed/video':
      return { path: chooseModel(T2V_MODELS, model), body: { prompt: requirePrompt(), duration: Math.min(15, Math.max(4, length)) } };
    case 'wavespeed/video-image': {
      const path = chooseModel(I2V_MODELS, model);
      return { path, body: { prompt: prompt ?? '', image: images[0], duration: stillLength(path, length) } };
    }
    default:
      throw unknownToolError('WaveSpeed', toolId);
  }
}

const FAILED = new Set(['failed', 'cancelled', 'timeout', 'deleted']);

// ---- runs ----

export function run(key: string, toolId: string, values: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('WaveSpeed', TOOLS, toolId, onStatus, async () => {
    let references: string[] = [];
    if (toolId === 'wavespeed/image-edit') {
      references = requiredReferences(values, 'Add the image to edit.', 'images', 'image').slice(0, 10);
    } else if (toolId === 'wavespeed/video-image') {
      references = requiredReferences(values, 'Add the start image.', 'image').slice(0, 1);
    }
    let addresses: string[] = [];
    if (references.length > 0) {
      onStatus('uploading');
      addresses = await Promise.all(references.map((reference) => uploadInput(key, reference, signal)));
    }
    const kind = toolId === 'wavespeed/video' || toolId === 'wavespeed/video-image' ? 'video' : 'image';
    const request = body(toolId, values, addresses);

    const submitted = await postBearerJson('wavespeed', `${API_BASE}/${request.path}`, key, request.body, signal, NO_RETRY);
    const answer = await readReplyBody(submitted);
    const first = asRecord(asRecord(answer).data);
    const id = asText(first.id);
    if (!isOkStatus(submitted.status) || id === null) throw new Error(friendlyError(submitted.status, answer, kind));
    /** The prediction once it is completed, null while it runs; a failed one fails the run. */
    const completed = (prediction: Record<string, unknown>) => {
      if (prediction.status === 'completed') return prediction;
      const status = asText(prediction.status) ?? '';
      if (FAILED.has(status)) {
        throw new Error(friendlyError(400, { code: prediction.code, message: asText(prediction.error) ?? `the task ${status}` }, kind));
      }
      return null;
    };
    const overdue = `WaveSpeed is still making the ${kind} after 20 minutes. Try again later.`;
    const poll = async () => {
      const polled = await providerFetch('wavespeed', `${API_BASE}/predictions/${encodeURIComponent(id)}/result`, { headers: bearer(key), signal });
      const polledBody = await readReplyBody(polled);
      const prediction = asRecord(polledBody).data;
      if (!isOkStatus(polled.status) || !isPlainRecord(prediction)) throw new Error(friendlyError(polled.status, polledBody, kind));
      return completed(prediction);
    };
    const current = completed(first) ?? (await pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, poll));

    const found = asList(current.outputs).filter((item): item is string => typeof item === 'string' && item !== '');
    if (found.length === 0) throw new Error(`WaveSpeed finished but returned no ${kind}.`);
    const outputs: RunOutput[] = await Promise.all(
      found.map((item) =>
        item.startsWith('http://') || item.startsWith('https://')
          ? urlOutput(item, kind)
          : base64Output(item, kind === 'video' ? 'video/mp4' : 'image/png', kind),
      ),
    );
    return { outputs, raw: { tool: toolId, model: request.path, id } };
  });
}

export const wavespeedAdapter = keyedAdapter('wavespeed', TOOLS, { checkKey, fields, run });
