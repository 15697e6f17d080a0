// Preparing one model call: files into media inputs, the request into the prompt, an aspect ratio from
// the request, the agent's chosen settings merged safely, and the input object sent to the provider.

import { copyOwn, isRecord, ownMember, setOwn } from '../core/own';
import { PROMPT_NAMES, isPromptField } from '../providers/schema';
import type { FieldMediaKind, FileReference, InputField, MediaSlot, PreparedInputs } from '../core/modelCards';
import { coerceFieldValue, deepEqual } from './values';

/** The order in which media fields receive files; unlisted names come after all of these. */
export const MEDIA_PRIORITY = [
  'image_url',
  'image_urls',
  'input_image_url',
  'input_image',
  'image',
  'images',
  'video_url',
  'input_video',
  'video',
  'audio_url',
  'input_audio',
  'audio',
  'start_image_url',
  'first_frame_url',
  'reference_image_urls',
  'target_image',
  'input_face',
  'swap_image',
  'face_image',
  'source_image',
];

export const ASPECT_FIELD = ['aspect_ratio', 'aspect', 'ratio', 'image_size', 'size', 'orientation'];
export const ASPECT_RATIOS = ['21:9', '16:9', '9:16', '4:5', '5:4', '3:4', '4:3', '3:2', '2:3', '1:1'];
const ASPECT_ALIASES: Record<string, string[]> = {
  '16:9': ['landscape_16_9', 'landscape'],
  '9:16': ['portrait_16_9', 'portrait_9_16', 'portrait'],
  '4:3': ['landscape_4_3'],
  '3:4': ['portrait_4_3', 'portrait_3_4'],
  '1:1': ['square_hd', 'square'],
};

const UNLISTED_RANK = 100;
const MAX_PROMPT_OPTIONS = 40;
const MAX_PROMPT_DESCRIPTION = 150;

const SETTINGS_INSTRUCTIONS =
  "You configure one call to a generative media model so the result looks as good as it can for the user's " +
  'request. Reply with JSON only, no prose, shaped {"values":{...},"media":{...}}. Rules: use only listed field ' +
  "names; an enum field must use one of its listed options exactly; keep a field's default unless changing it " +
  'clearly improves this particular result (for example aspect ratio, voice, style); never change how long, how ' +
  'large, how many or which quality tier the result is: those set the price and are decided from the request; ' +
  'never set a seed; keep numbers inside their range; for media fields assign input references such as "A1" by ' +
  'kind and meaning, using a list for list fields; leave out any field you do not want to change.';

const isMedia = (field: InputField) => field.kind === 'media' || field.kind === 'media_list';
const isUnset = (value: unknown) => value === undefined || value === null;
const rankIn = (list: readonly string[], name: string) => {
  const at = list.indexOf(name);
  return at < 0 ? UNLISTED_RANK : at;
};

/** A media slot of this kind takes a file of that kind; a `file` slot takes any. */
export function kindFits(slotKind: string, fileKind: string): boolean {
  return slotKind === fileKind || slotKind === 'file';
}

/** A setting worth the agent's choice: not media, advanced, a prompt or raw JSON. */
export function isOptionField(field: InputField): boolean {
  return !isMedia(field) && !field.advanced && !isPromptField(field.name) && field.kind !== 'json';
}

const PAIR = /(?<![\d.])(21|16|9|4|5|3|2|1)\s*[:x×]\s*(9|16|5|4|3|2|1)(?![\d.])/;
const VERTICAL_WORDS = ['vertical', 'portrait (?:orientation|format|mode|video|frame)', 'tiktok', 'instagram reels?', 'youtube shorts'];
const VERTICAL = new RegExp(VERTICAL_WORDS.map((words) => `\\b${words}\\b`).join('|'));
const HORIZONTAL = /\b(?:landscape|widescreen|horizontal)\b/;
const SQUARE = /\bsquare\b/;

/** The aspect ratio a request names ("9:16", "16x9", "vertical", "square"), else null. */
export function aspectFromRequest(text: string): string | null {
  const lower = text.toLowerCase();
  const pair = PAIR.exec(lower);
  if (pair) {
    const ratio = `${pair[1]}:${pair[2]}`;
    if (ASPECT_RATIOS.includes(ratio)) return ratio;
  }
  if (VERTICAL.test(lower)) return '9:16';
  if (HORIZONTAL.test(lower)) return '16:9';
  if (SQUARE.test(lower)) return '1:1';
  return null;
}

/** The option standing for the ratio: "16:9", "16x9" or a named alias, as the options write it. */
export function aspectOption(ratio: string, options: readonly unknown[]): unknown {
  const candidates = [ratio, ratio.replace(':', 'x'), ...(ASPECT_ALIASES[ratio] ?? [])];
  for (const candidate of candidates) {
    const wanted = candidate.toLowerCase();
    const found = options.find((option) => typeof option === 'string' && option.toLowerCase() === wanted);
    if (found !== undefined) return found;
  }
  return null;
}

/** Required slots without files, then required fields without default or value. */
export function computeMissing(prepared: PreparedInputs): void {
  const slots = prepared.media.filter((slot) => slot.required && slot.node_ids.length === 0).map((slot) => slot.name);
  const fields = prepared.fields
    .filter((field) => !isMedia(field) && field.required && isUnset(field.default))
    .filter((field) => isUnset(ownMember(prepared.values, field.name)))
    .map((field) => field.name);
  prepared.missing = [...slots, ...fields];
}

function placeFiles(fields: InputField[], files: readonly FileReference[]): Map<string, string[]> {
  const media = fields.map((field, position) => ({ field, position })).filter(({ field }) => isMedia(field));
  media.sort(
    (a, b) =>
      Number(!a.field.required) - Number(!b.field.required) ||
      rankIn(MEDIA_PRIORITY, a.field.name) - rankIn(MEDIA_PRIORITY, b.field.name) ||
      a.position - b.position,
  );
  const placed = new Map<string, string[]>();
  const used = new Set<FileReference>();
  for (const { field } of media) {
    if (field.media_kind === 'mask' || field.media_kind === 'file') continue;
    const free = files.filter((file) => !used.has(file) && file.kind === field.media_kind);
    const taken = field.kind === 'media_list' ? free : free.slice(0, 1);
    if (taken.length === 0) continue;
    for (const file of taken) used.add(file);
    placed.set(
      field.name,
      taken.map((file) => file.node_id),
    );
  }
  return placed;
}

function promptField(fields: InputField[]): InputField | undefined {
  const candidates = fields.filter((field) => (field.kind === 'text' || field.kind === 'longtext') && isPromptField(field.name));
  let best: InputField | undefined;
  let bestKey = Infinity;
  for (const field of candidates) {
    const key = (field.required ? 0 : 1000) + rankIn(PROMPT_NAMES, field.name);
    if (key < bestKey) {
      best = field;
      bestKey = key;
    }
  }
  return best;
}

/** A new prepared call: files placed by kind, the request as the prompt, the aspect ratio and required choices set. */
export function wireInputs(fields: readonly InputField[], request: string, files: readonly FileReference[]): PreparedInputs {
  const copies = structuredClone(fields as InputField[]);
  const placed = placeFiles(copies, files);
  const media: MediaSlot[] = copies.filter(isMedia).map((field) => ({
    name: field.name,
    label: field.label,
    kind: (field.media_kind ?? 'file') as FieldMediaKind,
    multiple: field.kind === 'media_list',
    required: field.required,
    node_ids: placed.get(field.name) ?? [],
  }));
  const values: Record<string, unknown> = {};
  const trimmed = request.trim();
  if (trimmed !== '') {
    const prompt = promptField(copies);
    if (prompt) setOwn(values, prompt.name, trimmed);
  }
  const ratio = aspectFromRequest(trimmed);
  if (ratio) {
    for (const field of copies) {
      if (field.kind !== 'enum' || !ASPECT_FIELD.includes(field.name)) continue;
      if (!isUnset(ownMember(values, field.name))) continue;
      const option = aspectOption(ratio, field.enum_values);
      if (!isUnset(option)) setOwn(values, field.name, option);
    }
  }
  for (const field of copies) {
    if (field.kind !== 'enum' || !field.required || !isUnset(field.default)) continue;
    if (!isUnset(ownMember(values, field.name)) || field.enum_values.length === 0) continue;
    setOwn(values, field.name, field.enum_values[0]);
  }
  const prepared: PreparedInputs = { fields: copies, values, media, agent_set: [], missing: [], notes: [] };
  computeMissing(prepared);
  return prepared;
}

/** Whether the agent should be asked to choose settings before the run. */
export function needsSettings(prepared: PreparedInputs, files: readonly FileReference[]): boolean {
  if (prepared.fields.some(isOptionField)) return true;
  const wirable = prepared.media.filter((slot) => slot.kind !== 'mask' && slot.kind !== 'file');
  if (wirable.length >= 2 && files.length >= 2) return true;
  return prepared.missing.length > 0;
}

/** A number without exponent: 1e21 as its whole digits, 1e-7 as 0.0000001. */
export function numberText(value: number): string {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return 'inf';
  if (value === -Infinity) return '-inf';
  const plain = String(value);
  if (!plain.includes('e')) return plain;
  if (Math.abs(value) >= 1) return BigInt(value).toString();
  return value.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
}

/** At most n characters, an ellipsis after a cut. */
export function clipText(text: string, n: number): string {
  const characters = [...text];
  return characters.length <= n ? text : `${characters.slice(0, n).join('')}…`;
}

function fieldLine(field: InputField): string {
  let line = `- ${field.name} (${field.kind})`;
  if (field.enum_values.length > 0) {
    const options = field.enum_values.slice(0, MAX_PROMPT_OPTIONS).map((option) => JSON.stringify(option));
    line += ` options [${options.join(', ')}]`;
  }
  if (!isUnset(field.default)) line += ` default ${JSON.stringify(field.default)}`;
  if (field.minimum !== null || field.maximum !== null) {
    const low = field.minimum === null ? '' : numberText(field.minimum);
    const high = field.maximum === null ? '' : numberText(field.maximum);
    line += ` range ${low}..${high}`;
  }
  if (field.required) line += ' required';
  if (field.description !== '') line += `: ${clipText(field.description, MAX_PROMPT_DESCRIPTION)}`;
  return line;
}

/** The two texts that ask the agent's brain for the call's settings: instructions, then details. */
export function settingsPrompt(prepared: PreparedInputs, request: string, task: string, modelId: string, files: readonly FileReference[]): [string, string] {
  const referenceOf = (nodeId: string) => files.find((file) => file.node_id === nodeId)?.reference ?? nodeId;
  const lines = [`Model: ${modelId}`, `Task: ${task}`, `Request: ${request}`, 'Inputs:'];
  if (files.length === 0) lines.push('- none');
  for (const file of files) lines.push(`- ${file.reference} is a ${file.kind} (${file.title})`);
  lines.push('Media fields:');
  for (const slot of prepared.media) {
    const list = slot.multiple ? ', list' : '';
    const required = slot.required ? ', required' : '';
    const current = slot.node_ids.length > 0 ? slot.node_ids.map(referenceOf).join(', ') : 'unassigned';
    lines.push(`- ${slot.name} [${slot.kind}${list}${required}] currently ${current}`);
  }
  lines.push('Option fields:');
  for (const field of prepared.fields) {
    const unsetRequired = !isMedia(field) && field.required && isUnset(ownMember(prepared.values, field.name));
    if (isOptionField(field) || unsetRequired) lines.push(fieldLine(field));
  }
  return [SETTINGS_INSTRUCTIONS, lines.join('\n')];
}

function addOnce(list: string[], name: string): void {
  if (!list.includes(name)) list.push(name);
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((entry, index) => entry === b[index]);
}

/** Merges the agent's answer {values, media}: only listed fields, never a seed or a set prompt, options checked. */
export function applyAgentSettings(prepared: PreparedInputs, files: readonly FileReference[], answer: unknown): void {
  const values = isRecord(answer) ? ownMember(answer, 'values') : undefined;
  if (isRecord(values)) {
    for (const [name, given] of Object.entries(values)) {
      const field = prepared.fields.find((entry) => entry.name === name);
      if (!field || isMedia(field) || name.toLowerCase().includes('seed')) continue;
      if (isPromptField(name) && !isUnset(ownMember(prepared.values, name))) continue;
      const coerced = coerceFieldValue(field, given);
      if (isUnset(coerced) && !(field.kind === 'json' && given === null)) continue;
      if (!isUnset(field.default) && deepEqual(field.default, coerced)) continue;
      setOwn(prepared.values, name, coerced);
      addOnce(prepared.agent_set, name);
    }
  }
  const media = isRecord(answer) ? ownMember(answer, 'media') : undefined;
  if (isRecord(media)) {
    for (const [name, given] of Object.entries(media)) {
      const slot = prepared.media.find((entry) => entry.name === name);
      if (!slot) continue;
      const listed = Array.isArray(given) ? given.filter((text) => typeof text === 'string') : [];
      const texts = typeof given === 'string' ? [given] : listed;
      const nodeIds = texts
        .map((text) => files.find((file) => file.reference === text && kindFits(slot.kind, file.kind)))
        .filter((file): file is FileReference => file !== undefined)
        .map((file) => file.node_id);
      if (nodeIds.length === 0) continue;
      const assigned = slot.multiple ? nodeIds : nodeIds.slice(0, 1);
      if (sameList(assigned, slot.node_ids)) continue;
      slot.node_ids = assigned;
      addOnce(prepared.agent_set, slot.name);
    }
  }
  computeMissing(prepared);
}

/** Drops empty values and those a field cannot read; values for unlisted names stay as they are. */
export function cleanValues(prepared: PreparedInputs): void {
  const cleaned: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(prepared.values)) {
    if (isUnset(value) || (typeof value === 'string' && value.trim() === '')) continue;
    const field = prepared.fields.find((entry) => entry.name === name);
    if (!field) {
      setOwn(cleaned, name, value);
      continue;
    }
    const coerced = coerceFieldValue(field, value);
    if (!isUnset(coerced)) setOwn(cleaned, name, coerced);
  }
  prepared.values = cleaned;
  computeMissing(prepared);
}

/** Where each uploaded node now lives, as a map or an object keyed by node id. */
export type UploadedAddresses = ReadonlyMap<string, string> | Readonly<Record<string, string>>;

function addressOf(uploads: UploadedAddresses, nodeId: string): string | undefined {
  const address = uploads instanceof Map ? uploads.get(nodeId) : ownMember(uploads as Record<string, unknown>, nodeId);
  return typeof address === 'string' ? address : undefined;
}

/** The provider's input object: the values, then each slot's uploaded addresses. */
export function buildModelInput(prepared: PreparedInputs, uploads: UploadedAddresses): Record<string, unknown> {
  const input = copyOwn(prepared.values);
  for (const slot of prepared.media) {
    const addresses = slot.node_ids.map((nodeId) => addressOf(uploads, nodeId)).filter((address): address is string => address !== undefined);
    if (addresses.length === 0) continue;
    setOwn(input, slot.name, slot.multiple ? addresses : addresses[0]);
  }
  return input;
}

const ASSIGNMENT = /([a-z][a-z0-9_]*)\s*=\s*("[^"]*"|'[^']*'|[^\s,;]+)/gi;
const TRUE_WORDS = /^(?:true|yes|on|1)$/i;

/** Settings written into a request as name=value ("num_images=2, enable_safety_checker=off"). */
export function parseFieldAssignments(fields: readonly InputField[], text: string): Record<string, unknown> {
  const result: Record<string, unknown> = {};
  for (const match of text.matchAll(ASSIGNMENT)) {
    const name = (match[1] as string).toLowerCase();
    const field = fields.find((entry) => !isMedia(entry) && entry.name === name);
    if (!field) continue;
    let raw = match[2] as string;
    if (/^(["']).*\1$/s.test(raw)) raw = raw.slice(1, -1);
    const value = raw.trim().replace(/[.)]+$/, '');
    setOwn(result, field.name, field.kind === 'boolean' ? TRUE_WORDS.test(value) : value);
  }
  return result;
}
