// Readers and builders shared by the image and video adapters: input values, field records,
// reply bodies, input files in uploadable forms, and result files as run outputs.
import { decodeDataUrl, extensionFor, kindOf, readReference, referenceName, sha256Hex, temporaryReference } from '../bridge/artifactRefs';
import { base64ToBytes, bytesToBase64 } from '../bridge/bytes';
import { mimeForPath } from '../bridge/paths';
import { emptyInputField, type FieldKind, type InputField } from '../core/modelCards';
import { clock } from './clock';
import { downloadMedia, providerFetch, waitOrStop, type ProviderFetchOptions } from './http';
import { checkReadable } from './adapterFrame';
import { parseNumber, isPlainRecord } from './extraction';
import type { OutputKind, RunOutput, StatusCallback } from './types';

export { checkReadable as upload };

export function asRecord(value: unknown): Record<string, unknown> {
  return isPlainRecord(value) ? value : {};
}

export function asText(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function textParam(values: unknown, name: string): string | null {
  const text = asText(asRecord(values)[name])?.trim();
  return text ? text : null;
}

export function numberParam(values: unknown, name: string): number | null {
  const member = asRecord(values)[name];
  if (typeof member === 'number') return member;
  if (typeof member === 'string') return parseNumber(member.trim().replace(/[sS]$/, ''));
  return null;
}

export function referenceList(values: unknown, ...names: string[]): string[] {
  const record = asRecord(values);
  for (const name of names) {
    const member = record[name];
    const items = Array.isArray(member) ? member : [member];
    const texts = items.filter((item): item is string => typeof item === 'string' && item.trim() !== '');
    if (texts.length > 0) return texts;
  }
  return [];
}

/** The references under the first of names that holds any; none fails with missing. */
export function requiredReferences(values: unknown, missing: string, ...names: string[]): string[] {
  const references = referenceList(values, ...names);
  if (references.length === 0) throw new Error(missing);
  return references;
}

/** The start image of an image-to-video run. */
export function startImage(values: unknown): string {
  return requiredReferences(values, 'Add the start image.', 'image')[0]!;
}

export function pickOption(provider: string, value: unknown, options: readonly string[], fallback: string, label: string): string {
  if (value === null || value === undefined) return fallback;
  const wanted = String(value).toLowerCase();
  const option = options.find((item) => item.toLowerCase() === wanted);
  if (option === undefined) throw unknownOptionError(provider, label, String(value));
  return option;
}

export function unknownOptionError(provider: string, label: string, value: string): Error {
  return new Error(`${provider} has no ${label} "${value}". Pick one in Adjust.`);
}

/** A length in whole seconds within [low, high], fallback when absent; halves round upward. */
export function wholeSeconds(value: number | null, fallback: number, low: number, high: number): number {
  const seconds = value !== null && Number.isFinite(value) ? value : fallback;
  return Math.floor(Math.min(high, Math.max(low, seconds)) + 0.5);
}

export function inputField(name: string, label: string, kind: FieldKind, extra: Partial<InputField> = {}): InputField {
  return { ...emptyInputField(name, label, kind), ...extra };
}

export function enumField(
  name: string,
  label: string,
  options: readonly unknown[],
  fallback: unknown,
  description: string,
  extra: Partial<InputField> = {},
): InputField {
  return inputField(name, label, 'enum', { enum_values: [...options], default: fallback, description, ...extra });
}

/** The prompt of a generating tool; optional where a start image alone can carry the run. */
export function promptField(description: string, required = true): InputField {
  return inputField('prompt', 'Prompt', 'longtext', { required, description });
}

/** The pictures an edit works on and combines. */
export function editImagesField(description = ''): InputField {
  return inputField('images', 'Images', 'media_list', { media_kind: 'image', required: true, description });
}

/** The still an image-to-video run animates. */
export function startImageField(): InputField {
  return inputField('image', 'Start image', 'media', { media_kind: 'image', required: true });
}

/** A provider's model id (or path) and the label offered for it. */
export type ModelChoice = readonly [id: string, label: string];

export function modelLabels(models: readonly ModelChoice[]): string[] {
  return models.map(([, label]) => label);
}

/** The model named by its id or its label, in any case; undefined when none is. */
export function findModel(models: readonly ModelChoice[], value: string): ModelChoice | undefined {
  const wanted = value.toLowerCase();
  return models.find(([id, label]) => id.toLowerCase() === wanted || label.toLowerCase() === wanted);
}

export async function readReplyBody(reply: Response): Promise<unknown> {
  const text = await reply.text().catch(() => '');
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

export interface InputFile {
  bytes: Blob;
  name: string;
}

/** An input file by its reference's form; base names a file that arrives without a name. */
export async function readInput(reference: string, base = 'input'): Promise<InputFile> {
  if (reference.startsWith('data:')) {
    const { bytes, mime } = decodeDataUrl(reference);
    return { bytes: new Blob([bytes], { type: mime }), name: `${base}.${extensionFor(mime, '')}` };
  }
  if (reference.startsWith('http://') || reference.startsWith('https://')) {
    const bytes = await downloadMedia(reference);
    const address = reference.split('?')[0] ?? '';
    return { bytes, name: address.slice(address.lastIndexOf('/') + 1) || base };
  }
  const blob = await readReference(reference);
  const name = referenceName(reference);
  const type = mimeForPath(name) ?? blob.type;
  return { bytes: blob.type === type ? blob : blob.slice(0, blob.size, type), name };
}

export async function toDataUrl(reference: string): Promise<string> {
  if (reference.startsWith('data:')) return reference;
  const { bytes } = await readInput(reference);
  return `data:${bytes.type || 'image/png'};base64,${bytesToBase64(new Uint8Array(await bytes.arrayBuffer()))}`;
}

const DATA_URL_HEAD = /^data:([^;,]*)(?:;[^,]*)?,/;

export async function base64Output(data: string, mime: string, field: string): Promise<RunOutput> {
  const head = DATA_URL_HEAD.exec(data);
  const type = head ? head[1]! : mime;
  const payload = head ? data.slice(head[0].length) : data;
  return bytesOutput(base64ToBytes(payload), type, field, 'The provider returned an empty file.');
}

/** Result bytes held in memory under a name from their hash; empty bytes fail with emptyMessage. */
export async function bytesOutput(bytes: Uint8Array<ArrayBuffer>, type: string, field: string, emptyMessage: string): Promise<RunOutput> {
  if (bytes.length === 0) throw new Error(emptyMessage);
  const ext = extensionFor(type, '');
  const contentType = mimeForPath(ext) ?? type;
  const name = `${(await sha256Hex(bytes)).slice(0, 16)}.${ext}`;
  return {
    url: temporaryReference(new Blob([bytes], { type: contentType }), name),
    kind: kindOf(contentType, ext) as OutputKind,
    content_type: contentType,
    field,
  };
}

export function urlOutput(url: string, kind: string, field: string = kind): RunOutput {
  if (kind === 'video') return { url, kind: 'video', content_type: 'video/mp4', field };
  return { url, kind: 'image', content_type: null, field };
}

export const isOkStatus = (status: number) => status >= 200 && status <= 299;

export const bearer = (key: string) => ({ Authorization: `Bearer ${key}` });

/** A JSON POST carrying the key as a bearer token. */
export function postBearerJson(
  provider: string,
  url: string,
  key: string,
  body: unknown,
  signal?: AbortSignal,
  options: ProviderFetchOptions = {},
): Promise<Response> {
  return providerFetch(
    provider,
    url,
    {
      method: 'POST',
      headers: { ...bearer(key), 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal,
    },
    options,
  );
}

export interface PollPlan {
  intervalMs: number;
  limitMs: number;
  /** The failure once limitMs has passed without a result. */
  overdue: string;
  onStatus: StatusCallback;
  signal?: AbortSignal;
}

/** Waits and asks again until ask has a result (not null); "in progress" is reported before each wait. */
export async function pollUntil<T>(plan: PollPlan, ask: () => Promise<T | null>): Promise<T> {
  const since = clock().now();
  for (;;) {
    if (clock().now() - since > plan.limitMs) throw new Error(plan.overdue);
    plan.onStatus('in progress');
    await waitOrStop(plan.intervalMs, plan.signal);
    const result = await ask();
    if (result !== null) return result;
  }
}
