// Runware's task API: every request is a JSON list holding one task. Images come back at once
// as data URIs; videos start as asynchronous tasks polled with "getResponse".
import type { InputField } from '../core/modelCards';
import { keyedAdapter, timedRun, toolMaker } from './adapterFrame';
import { isPlainRecord } from './extraction';
import { NO_RETRY, type ProviderFetchOptions } from './http';
import {
  asList,
  asRecord,
  asText,
  base64Output,
  editImagesField,
  enumField,
  findModel,
  inputField,
  isOkStatus,
  type ModelChoice,
  modelLabels,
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
  unknownOptionError,
  urlOutput,
} from './mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from './origins';
import { failedText, keyCheckFault, oneSentence, requireShape } from './replyText';
import type { ProviderTool, RunInput, RunOutput, RunResult, StatusCallback } from './types';

const TASK_ENDPOINT = `${PROVIDER_API_ORIGINS.runware![0]}/v1`;
const DOCS = 'https://runware.ai/docs/en';
const ACCOUNT_SITE = 'https://my.runware.ai';
const POLL_INTERVAL_MS = 5000;
const TIME_LIMIT_MS = 1_200_000;

const tool = toolMaker(DOCS);

export const TOOLS: readonly ProviderTool[] = Object.freeze([
  tool(
    'runware/image',
    'Runware Image',
    'text-to-image',
    'image',
    'Seedream 5 Pro, Nano Banana 2, FLUX 3 or GPT Image 2 on your Runware account, usually below list price.',
    'from $0.048 / image',
    0.048,
    'image',
    '/models-api/image-inference',
  ),
  tool(
    'runware/image-edit',
    'Runware Image Edit',
    'image-edit',
    'image',
    'Edits and combines up to 10 images with Seedream 5 Pro, Nano Banana 2, FLUX 3 or GPT Image 2.',
    'from $0.048 / image',
    0.048,
    'image',
    '/models-api/image-inference',
  ),
  tool(
    'runware/video',
    'Runware Video',
    'text-to-video',
    'video',
    'Kling 3 Pro or Veo 3.1 Fast from words, landscape, vertical or square.',
    'from $0.10 / second',
    0.112,
    'second',
    '/models-api/video-inference',
  ),
  tool(
    'runware/video-image',
    'Runware Image to Video',
    'image-to-video',
    'video',
    'Animates a still with Kling 3 Pro, Veo 3.1 Fast, Seedance 2.0 or Hailuo 2.3, keeping its shape.',
    'from $0.07 / second',
    0.112,
    'second',
    '/models-api/video-inference',
  ),
]);

// Model ids and choices in one place, as Runware's task API reference lists them (its models
// pages for the AIR ids; the frameImages item form is its video inference reference).
export const IMAGE_MODELS: readonly ModelChoice[] = [
  ['bytedance:seedream@5.0-pro', 'Seedream 5 Pro'],
  ['google:4@3', 'Nano Banana 2'],
  ['bfl:flux@3-image', 'FLUX 3'],
  ['openai:gpt-image@2', 'GPT Image 2'],
];

export const VIDEO_MODELS: readonly ModelChoice[] = [
  ['klingai:kling-video@3-pro', 'Kling 3 Pro'],
  ['google:3@3', 'Veo 3.1 Fast'],
  ['bytedance:seedance@2.0', 'Seedance 2.0'],
  ['minimax:4@1', 'Hailuo 2.3'],
];

type Size = readonly [width: number, height: number];

const IMAGE_SIZES: Readonly<Record<string, Size>> = {
  '1:1': [1024, 1024],
  '16:9': [1344, 768],
  '9:16': [768, 1344],
  '4:3': [1152, 896],
  '3:4': [896, 1152],
};

/** Frame sizes of the video models that can start from words. */
const VIDEO_SIZES: Readonly<Record<string, Readonly<Record<string, Size>>>> = {
  'klingai:kling-video@3-pro': { '16:9': [1920, 1080], '9:16': [1080, 1920], '1:1': [1440, 1440] },
  'google:3@3': { '16:9': [1280, 720], '9:16': [720, 1280] },
};

/** The lengths a video model makes, in whole seconds, and the one it makes when none is asked. */
interface VideoLengths {
  lengths: readonly number[];
  fallback: number;
}

const span = (low: number, high: number) => Array.from({ length: high - low + 1 }, (_, at) => low + at);

// Lengths per video model, as each model page on runware.ai/docs/models gives them: Hailuo 2.3
// makes 6 or 10 seconds (10 not at 1920x1080, which it is never sent here), Veo 3.1 Fast 4, 6
// or 8 as Google's Veo guide has it. The pages read here settle nothing for Kling 3 Pro and
// Seedance 2.0, so they keep the 4 to 10 seconds they have always been sent.
const VIDEO_LENGTHS: Readonly<Record<string, VideoLengths>> = {
  'klingai:kling-video@3-pro': { lengths: span(4, 10), fallback: 5 },
  'google:3@3': { lengths: [4, 6, 8], fallback: 8 },
  'bytedance:seedance@2.0': { lengths: span(4, 10), fallback: 5 },
  'minimax:4@1': { lengths: [6, 10], fallback: 6 },
};

/** The allowed length nearest the one asked; halfway between two, the longer. */
function nearestLength(model: string, asked: number | null): number {
  const { lengths, fallback } = VIDEO_LENGTHS[model]!;
  if (asked === null || !Number.isFinite(asked)) return fallback;
  return lengths.reduce((best, length) => (Math.abs(length - asked) <= Math.abs(best - asked) ? length : best));
}

const imageModelField = () =>
  enumField('model', 'Model', modelLabels(IMAGE_MODELS), 'Seedream 5 Pro', 'Seedream 5 Pro is sharp at 2K; Nano Banana 2 and FLUX 3 at about a megapixel.');
const lengthField = () =>
  inputField('duration', 'Length (seconds)', 'integer', {
    minimum: 4,
    maximum: 10,
    default: 5,
    description: 'Billed per second. Veo makes 4, 6 or 8; Hailuo 6 or 10; others 4 to 10.',
  });

export function fields(toolId: string): InputField[] {
  switch (toolId) {
    case 'runware/image':
      return [
        promptField('What to make.'),
        imageModelField(),
        enumField('aspect_ratio', 'Aspect ratio', Object.keys(IMAGE_SIZES), '1:1', "The picture's shape (Seedream picks its own at 2K)."),
      ];
    case 'runware/image-edit':
      return [promptField('The change to make, and what must stay the same.'), editImagesField('Up to 10 images.'), imageModelField()];
    case 'runware/video':
      return [
        promptField('The shot: subject, action, camera move.'),
        enumField('model', 'Model', modelLabels(VIDEO_MODELS.slice(0, 2)), 'Kling 3 Pro', 'Kling 3 Pro is $0.112 a second; Veo 3.1 Fast $0.10.'),
        enumField('aspect_ratio', 'Aspect ratio', ['16:9', '9:16', '1:1'], '16:9', 'Veo has no square.'),
        lengthField(),
      ];
    case 'runware/video-image':
      return [
        startImageField(),
        promptField('The motion and camera move.', false),
        enumField('model', 'Model', modelLabels(VIDEO_MODELS), 'Kling 3 Pro', 'Seedance 2.0 is cheapest at 480p; Hailuo 2.3 is $0.28 a clip.'),
        lengthField(),
      ];
    default:
      return [];
  }
}

function chooseModel(models: readonly ModelChoice[], value: string | null, label: string): ModelChoice {
  if (value === null) return models[0]!;
  const found = findModel(models, value);
  if (!found) throw unknownOptionError('Runware', label, value);
  return found;
}

// ---- refusals ----

export function friendlyError(status: number, body: unknown, what: string): string {
  const record = asRecord(body);
  const first = asRecord(asList(record.errors)[0]);
  const code = asText(first.code) ?? '';
  const message = oneSentence(asText(first.message) ?? asText(record.error) ?? '');
  if (status === 401 || /invalidApiKey|apiKey/i.test(code)) return 'Runware turned down your API key. Replace it under Providers.';
  if (status === 402 || /balance|credit/i.test(`${code} ${message}`)) {
    return `Your Runware balance is too low. Top it up at ${ACCOUNT_SITE}, then try again.`;
  }
  if (status === 429) return "Runware is busy: your account's rate limit was reached. Try again in a moment.";
  if (/safety|nsfw|content/i.test(code)) return `Runware's safety check blocked the ${what}. Reword the prompt or use other images.`;
  if ((status === 400 || code !== '') && message) return `Runware could not run the ${what}: ${message}`;
  if (status >= 500) return `Runware had a problem (${status}). Try again shortly.`;
  return failedText('Runware', what, status, message, body);
}

// ---- requests ----

async function post(
  key: string,
  task: Record<string, unknown>,
  signal?: AbortSignal,
  options: ProviderFetchOptions = {},
): Promise<{ status: number; body: unknown }> {
  const reply = await postBearerJson('runware', TASK_ENDPOINT, key, [task], signal, options);
  return { status: reply.status, body: await readReplyBody(reply) };
}

async function sendTask(
  key: string,
  task: Record<string, unknown>,
  what: string,
  signal?: AbortSignal,
  options: ProviderFetchOptions = {},
): Promise<Record<string, unknown>> {
  const { status, body } = await post(key, task, signal, options);
  const answer = asList(asRecord(body).data)[0];
  if (!isOkStatus(status) || asList(asRecord(body).errors).length > 0 || !isPlainRecord(answer)) {
    throw new Error(friendlyError(status, body, what));
  }
  return answer;
}

export async function checkKey(key: string): Promise<void> {
  const { status, body } = await post(key, { taskType: 'accountManagement', taskUUID: crypto.randomUUID(), operation: 'getDetails' });
  const fault = keyCheckFault('Runware', status, body);
  if (fault) throw new Error(fault);
  const refusedCode = asList(asRecord(body).errors).some((error) => /apiKey|auth/i.test(asText(asRecord(error).code) ?? ''));
  if (status === 401 || status === 403 || refusedCode) {
    throw new Error(`Runware did not accept that key. Copy it again from ${ACCOUNT_SITE} (API Keys).`);
  }
  if (!isOkStatus(status) || asList(asRecord(body).errors).length > 0) throw new Error(friendlyError(status, body, 'key check'));
  // The account's details come back as a task answer of their own type.
  requireShape('Runware', status, body, (record) => asList(record.data).some((item) => asRecord(item).taskType === 'accountManagement'));
}

// ---- tasks ----

export function imageTask(values: RunInput, images: readonly string[]): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null) throw new Error('The prompt is empty.');
  const [model] = chooseModel(IMAGE_MODELS, textParam(values, 'model'), 'image model');
  const aspect = pickOption('Runware', textParam(values, 'aspect_ratio'), Object.keys(IMAGE_SIZES), '1:1', 'aspect ratio');
  const task: Record<string, unknown> = {
    taskType: 'imageInference',
    taskUUID: crypto.randomUUID(),
    model,
    positivePrompt: prompt,
    numberResults: 1,
    outputType: 'dataURI',
    outputFormat: 'PNG',
    includeCost: true,
  };
  if (images.length > 0) task.inputs = { referenceImages: images.slice(0, 10) };
  if (model.startsWith('bytedance:seedream')) {
    task.resolution = '2K';
  } else {
    const [width, height] = IMAGE_SIZES[aspect]!;
    task.width = width;
    task.height = height;
  }
  return task;
}

export function videoTask(values: RunInput, image: string | null): Record<string, unknown> {
  const prompt = textParam(values, 'prompt');
  if (prompt === null && image === null) throw new Error('The prompt is empty.');
  const [model, label] = chooseModel(VIDEO_MODELS, textParam(values, 'model'), 'video model');
  const task: Record<string, unknown> = {
    taskType: 'videoInference',
    taskUUID: crypto.randomUUID(),
    model,
    positivePrompt: prompt ?? '',
    duration: nearestLength(model, numberParam(values, 'duration')),
    deliveryMethod: 'async',
    includeCost: true,
  };
  if (image !== null) {
    task.inputs = { frameImages: [image] };
    return task;
  }
  const sizes = Object.hasOwn(VIDEO_SIZES, model) ? VIDEO_SIZES[model] : undefined;
  if (!sizes) throw new Error(`${label} on Runware needs a start image. Pick Kling 3 Pro or Veo 3.1 Fast to start from words.`);
  const aspect = pickOption('Runware', textParam(values, 'aspect_ratio'), Object.keys(sizes), '16:9', 'aspect ratio for this model');
  const [width, height] = sizes[aspect]!;
  task.width = width;
  task.height = height;
  return task;
}

/** The step's settings show the length really sent when it differs from the one asked. */
function recordLength(values: RunInput, task: Record<string, unknown>): void {
  const asked = numberParam(values, 'duration');
  if (asked !== null && asked !== task.duration) values.duration = task.duration;
}

function pollVideo(key: string, taskUUID: string, onStatus: StatusCallback, signal?: AbortSignal): Promise<Record<string, unknown>> {
  const overdue = 'Runware is still making the video after 20 minutes. Try again later.';
  return pollUntil({ intervalMs: POLL_INTERVAL_MS, limitMs: TIME_LIMIT_MS, overdue, onStatus, signal }, async () => {
    const answer = await sendTask(key, { taskType: 'getResponse', taskUUID }, 'video', signal, NO_RETRY);
    return answer.status === 'success' || asText(answer.videoURL) !== null ? answer : null;
  });
}

// ---- runs ----

export function run(key: string, toolId: string, values: RunInput, onStatus: StatusCallback, signal?: AbortSignal): Promise<RunResult> {
  return timedRun('Runware', TOOLS, toolId, onStatus, async () => {
    let output: RunOutput;
    let answer: Record<string, unknown>;
    if (toolId === 'runware/image' || toolId === 'runware/image-edit') {
      const refs = toolId === 'runware/image-edit' ? requiredReferences(values, 'Add the image to edit.', 'images', 'image') : [];
      const images = await Promise.all(refs.slice(0, 10).map(toDataUrl));
      answer = await sendTask(key, imageTask(values, images), 'image', signal);
      const data = asText(answer.imageDataURI) ?? asText(answer.imageBase64Data);
      const address = asText(answer.imageURL);
      if (data !== null) output = await base64Output(data, 'image/png', 'image');
      else if (address !== null) output = urlOutput(address, 'image');
      else throw new Error('Runware returned no image.');
    } else {
      const image = toolId === 'runware/video-image' ? await toDataUrl(startImage(values)) : null;
      const task = videoTask(values, image);
      await sendTask(key, task, 'video', signal, NO_RETRY);
      recordLength(values, task);
      answer = await pollVideo(key, task.taskUUID as string, onStatus, signal);
      const address = asText(answer.videoURL);
      if (address === null) throw new Error('Runware finished but returned no video.');
      output = urlOutput(address, 'video');
    }
    const raw = { tool: toolId, cost: answer.cost ?? null };
    return { outputs: [output], raw };
  });
}

export const runwareAdapter = keyedAdapter('runware', TOOLS, { checkKey, fields, run });
