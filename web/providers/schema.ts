// Reading a provider's OpenAPI document or JSON schema into a flat, ordered list of input fields.

import { isRecord, ownMember, setOwn, type JsonObject } from '../core/own';
import { emptyInputField, type FieldKind, type FieldMediaKind, type InputField } from '../core/modelCards';

export const PROMPT_NAMES = [
  'prompt',
  'text',
  'input',
  'query',
  'instruction',
  'instructions',
  'script',
  'lyrics',
  'text_prompt',
  'gen_text',
  'question',
  'caption',
];

export const SKIPPED_NAMES = ['sync_mode', 'webhook', 'webhook_url', 'webhook_events_filter', 'callback_url'];

export const ADVANCED_WORDS = [
  'seed',
  'step',
  'guidance',
  'scheduler',
  'safety',
  'output_format',
  'lora',
  'acceleration',
  'sampler',
  'cfg',
  'strength',
  'expand_prompt',
  'enhance_prompt',
  'negative',
  'system_prompt',
  'limit_generations',
  'enable_web_search',
  'timestamps',
  'temperature',
  'top_p',
  'top_k',
];

export const MEDIA_NAMES = [
  'image',
  'images',
  'video',
  'audio',
  'input_image',
  'input_video',
  'input_audio',
  'img',
  'face_image',
  'source_image',
  'target_image',
  'swap_image',
  'input_face',
  'mask',
  'first_frame',
  'last_frame',
  'start_image',
  'end_image',
  'reference_image',
  'voice_sample',
  'speaker_audio',
  'model_file',
  'mesh',
];

/** Name fragments deciding a media field's kind; the first group that matches wins. */
const MEDIA_KIND_GROUPS: [FieldMediaKind, string[]][] = [
  ['mask', ['mask']],
  ['audio', ['audio', 'voice', 'speech', 'music', 'sound', 'song', 'speaker']],
  ['video', ['video', 'clip', 'footage']],
  ['3d', ['mesh', 'glb', 'model_file', '3d', 'obj_']],
  ['image', ['image', 'img', 'photo', 'frame', 'face', 'picture', 'reference', 'style', 'control', 'sketch', 'pose']],
];

/** Cycles of references end here. */
const MAX_SCHEMA_DEPTH = 8;
const MAX_LABEL_BYTES = 40;
const COMBINERS = ['$ref', 'allOf', 'anyOf', 'oneOf'];

export function isPromptField(name: string): boolean {
  if (PROMPT_NAMES.includes(name)) return true;
  return name.endsWith('_prompt') && !name.includes('negative') && !name.includes('system');
}

export function isAdvancedName(name: string): boolean {
  const lower = name.toLowerCase();
  return ADVANCED_WORDS.some((word) => lower.includes(word));
}

export function labelFromName(name: string): string {
  const spaced = name.replace(/[_-]/g, ' ');
  const first = spaced.codePointAt(0);
  if (first === undefined) return spaced;
  const head = String.fromCodePoint(first);
  return head.toUpperCase() + spaced.slice(head.length);
}

function mergeInto(result: JsonObject, source: unknown): void {
  if (!isRecord(source)) return;
  for (const [name, value] of Object.entries(source)) setOwn(result, name, value);
}

function isNullType(value: unknown): boolean {
  return isRecord(value) && ownMember(value, 'type') === 'null';
}

/**
 * Resolved named schemas by depth, per document: a document whose schemas each refer to another many
 * times would otherwise take exponential time before the depth limit stops it.
 */
const resolvedNamed = new WeakMap<JsonObject, Map<string, unknown>>();

function resolveNamed(name: string, named: JsonObject, depth: number): unknown {
  let resolved = resolvedNamed.get(named);
  if (!resolved) {
    resolved = new Map();
    resolvedNamed.set(named, resolved);
  }
  const key = `${depth}:${name}`;
  if (!resolved.has(key)) resolved.set(key, resolveSchema(named[name], named, depth));
  return resolved.get(key);
}

/** The node with its `$ref`, `allOf`, `anyOf` and `oneOf` merged in; the node's own words win. */
export function resolveSchema(node: unknown, named: JsonObject | null, depth = 0): unknown {
  if (!isRecord(node) || depth > MAX_SCHEMA_DEPTH) return node;
  const result: JsonObject = {};
  const ref = ownMember(node, '$ref');
  if (typeof ref === 'string' && named) {
    const name = ref.slice(ref.lastIndexOf('/') + 1);
    if (Object.hasOwn(named, name)) mergeInto(result, resolveNamed(name, named, depth + 1));
  }
  const allOf = ownMember(node, 'allOf');
  if (Array.isArray(allOf)) {
    for (const entry of allOf) mergeInto(result, resolveSchema(entry, named, depth + 1));
  }
  for (const combiner of ['anyOf', 'oneOf']) {
    const list = ownMember(node, combiner);
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const resolved = resolveSchema(entry, named, depth + 1);
      if (isNullType(resolved)) continue;
      mergeInto(result, resolved);
      break;
    }
  }
  for (const [name, value] of Object.entries(node)) {
    if (!COMBINERS.includes(name)) setOwn(result, name, value);
  }
  return result;
}

function namedSchemasOf(document: unknown): JsonObject | null {
  if (!isRecord(document)) return null;
  const components = ownMember(document, 'components');
  if (!isRecord(components)) return null;
  const schemas = ownMember(components, 'schemas');
  return isRecord(schemas) ? schemas : null;
}

function withProperties(value: unknown): JsonObject | null {
  return isRecord(value) && Object.hasOwn(value, 'properties') ? value : null;
}

function pathPostSchema(path: unknown): unknown {
  let node: unknown = path;
  for (const step of ['post', 'requestBody', 'content', 'application/json', 'schema']) {
    if (!isRecord(node)) return undefined;
    node = ownMember(node, step);
  }
  return node;
}

/** The document's input schema: `Input`, else the first POST body with properties, else a schema named "…Input". */
export function inputSchema(document: unknown): JsonObject | null {
  if (!isRecord(document)) return null;
  const named = namedSchemasOf(document);
  if (named && Object.hasOwn(named, 'Input')) {
    const resolved = resolveSchema(named.Input, named);
    return isRecord(resolved) ? resolved : null;
  }
  const paths = ownMember(document, 'paths');
  if (isRecord(paths)) {
    for (const path of Object.values(paths)) {
      const schema = pathPostSchema(path);
      if (schema === undefined) continue;
      const found = withProperties(resolveSchema(schema, named));
      if (found) return found;
    }
  }
  if (named) {
    for (const [name, schema] of Object.entries(named)) {
      if (!name.endsWith('Input') || name.includes('Queue')) continue;
      const found = withProperties(resolveSchema(schema, named));
      if (found) return found;
    }
  }
  return null;
}

/** The media kind of a property that takes a file address, else null. */
export function mediaKindOf(name: string, property: JsonObject, items: unknown): FieldMediaKind | null {
  const type = ownMember(property, 'type');
  const itemType = isRecord(items) ? ownMember(items, 'type') : undefined;
  const textual = type === 'string' || (type === 'array' && (itemType === 'string' || itemType === undefined));
  if (!textual) return null;
  const lower = name.toLowerCase();
  if (SKIPPED_NAMES.includes(lower) || lower.includes('lora')) return null;
  const ownFormat = ownMember(property, 'format');
  const format = ownFormat !== undefined ? ownFormat : isRecord(items) ? ownMember(items, 'format') : undefined;
  const addressLike =
    lower.endsWith('_url') || lower.endsWith('_urls') || lower.endsWith('_uri') || MEDIA_NAMES.includes(lower) || format === 'uri' || format === 'binary';
  if (!addressLike) return null;
  for (const [kind, fragments] of MEDIA_KIND_GROUPS) {
    if (fragments.some((fragment) => lower.includes(fragment))) return kind;
  }
  return 'file';
}

function labelFor(name: string, title: unknown): string {
  if (typeof title === 'string' && title !== '' && new TextEncoder().encode(title).length < MAX_LABEL_BYTES) {
    return title;
  }
  return labelFromName(name);
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}

/** One field from a property already passed through `resolveSchema`. */
export function fieldFromProperty(name: string, property: JsonObject, named: JsonObject | null, required: boolean): InputField {
  const rawItems = ownMember(property, 'items');
  const items = rawItems === undefined ? undefined : resolveSchema(rawItems, named);
  const enumList = ownMember(property, 'enum');
  const enumValues = Array.isArray(enumList) ? [...enumList] : [];
  const type = ownMember(property, 'type');
  const mediaKind = mediaKindOf(name, property, items);
  let kind: FieldKind;
  if (mediaKind) kind = type === 'array' ? 'media_list' : 'media';
  else if (enumValues.length > 0) kind = 'enum';
  else if (type === 'boolean' || type === 'integer' || type === 'number') kind = type;
  else if (type === 'string') {
    kind = isPromptField(name) || name.includes('prompt') || name.includes('lyrics') ? 'longtext' : 'text';
  } else kind = 'json';
  const field = emptyInputField(name, labelFor(name, ownMember(property, 'title')), kind);
  field.media_kind = mediaKind;
  field.enum_values = enumValues;
  const fallback = ownMember(property, 'default');
  field.default = fallback === undefined ? null : fallback;
  const description = ownMember(property, 'description');
  field.description = typeof description === 'string' ? description.replace(/\s+/g, ' ').trim() : '';
  field.required = required;
  field.minimum = numberOrNull(ownMember(property, 'minimum'));
  field.maximum = numberOrNull(ownMember(property, 'maximum'));
  field.advanced = isAdvancedName(name);
  return field;
}

/** The document's input fields in their order (`x-order` first, then document order); empty without a usable schema. */
export function schemaFields(document: unknown): InputField[] {
  const schema = inputSchema(document);
  if (!schema) return [];
  const named = namedSchemasOf(document);
  const requiredList = ownMember(schema, 'required');
  const required = new Set(Array.isArray(requiredList) ? requiredList.filter((entry): entry is string => typeof entry === 'string') : []);
  const properties = ownMember(schema, 'properties');
  if (!isRecord(properties)) return [];
  const ordered: { key: number; position: number; field: InputField }[] = [];
  Object.entries(properties).forEach(([name, property], position) => {
    if (SKIPPED_NAMES.includes(name.toLowerCase())) return;
    const resolved = resolveSchema(property, named);
    if (!isRecord(resolved)) return;
    const order = ownMember(resolved, 'x-order');
    const key = typeof order === 'number' && Number.isFinite(order) ? order : 1000 + position;
    ordered.push({ key, position, field: fieldFromProperty(name, resolved, named, required.has(name)) });
  });
  ordered.sort((a, b) => a.key - b.key || a.position - b.position);
  return ordered.map((entry) => entry.field);
}

/** Why an answer gave no fields, in a few words for the miss record. */
export function describeSchemaAnswer(answer: unknown): string {
  if (answer === null || answer === undefined) return 'no schema in the answer';
  if (Array.isArray(answer)) return 'a list';
  if (!isRecord(answer)) return `a ${typeof answer}`;
  const keys = Object.keys(answer).slice(0, 8).join(',');
  const schemas = namedSchemasOf(answer);
  const schemaNames = schemas ? Object.keys(schemas).slice(0, 8).join(',') : '';
  return `keys ${keys}; schemas ${schemaNames === '' ? 'none' : schemaNames}`;
}
