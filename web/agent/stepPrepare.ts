// Preparing the inputs of one step run: the paying key, the model's fields, the step's files in
// the model's media slots, and the settings the request leaves open.
import type { Node } from '../bridge/records';
import {
  applyAgentSettings,
  capabilityById,
  coerceFieldValue,
  countField,
  durationField,
  durationText,
  requestedCount,
  resolveDuration,
  computeMissing,
  isPriceField,
  kindFits,
  needsSettings,
  parseFieldAssignments,
  settingsPrompt,
  wireInputs,
} from '../catalogue';
import type { FileReference, InputField, ModelCard, PreparedInputs } from '../core/modelCards';
import { LOCAL_PROVIDER, assignToolInputs, localToolFields, localToolId } from '../catalogue/localTools';
import { parseToolSettings } from '../tools/toolSettings';
import { objectSpans, spanValue } from './jsonObjects';

export const NO_SCHEMA_NOTE = 'This model publishes no input schema, so inputs are sent by convention.';
export const SETTINGS_LATE_NOTE = 'The agent did not answer in time, so defaults are used.';
export const SETTINGS_UNREADABLE_NOTE = "The agent's settings could not be read, so defaults are used.";
export const INSTRUMENTAL_NOTE = 'No lyrics were given, so this is instrumental.';
const SETTINGS_WAIT_MS = 25_000;

export const TOOL_SETTINGS_SYSTEM =
  'You set the options of one editing tool that runs on the person\'s device, so that it does exactly what they asked. Reply with JSON only, no prose, shaped {"values":{...},"media":{...}}. Rules: use only listed field names; an enum field must use one of its listed options exactly; times are in seconds; keep a field\'s default unless the request says otherwise; keep numbers inside their range; for media fields assign input references such as "A1" by kind and meaning, using a list for list fields in the order they should play; leave out any field you do not want to change.';
const LYRIC_FIELDS = ['lyric', 'lyrics', 'lyric_prompt', 'lyrics_prompt', 'lyric_text', 'lyrics_text'];

/** What the preparation reads from the page; tests hand in their own. */
export interface PrepareParts {
  runKey(provider: string): Promise<string>;
  /** The user's own fal and Replicate keys; credits do not count. */
  ownKeys(): Promise<{ fal: string | null; replicate: string | null }>;
  getNode(id: string): Promise<Node | null>;
  readFields(card: ModelCard, key: string): Promise<InputField[]>;
  /** The fall-back brain: fal first, then Replicate. */
  complete(system: string, prompt: string, keys: { fal: string | null; replicate: string | null }, signal: AbortSignal): Promise<string>;
}

/** The JSON object an answer holds. */
export function readJsonObject(text: string): Record<string, unknown> {
  const trimmed = text.trim();
  try {
    const whole: unknown = JSON.parse(trimmed);
    if (whole && typeof whole === 'object' && !Array.isArray(whole)) return whole as Record<string, unknown>;
  } catch {
    // not the whole text; look for a span inside it
  }
  for (const span of objectSpans(text)) return spanValue(text, span);
  const first = text.indexOf('{');
  const last = text.lastIndexOf('}');
  if (first < 0 || last <= first) throw new Error('the agent replied without JSON');
  try {
    return JSON.parse(text.slice(first, last + 1)) as Record<string, unknown>;
  } catch (error) {
    throw new Error(`json error: ${error instanceof Error ? error.message : String(error)}`, { cause: error });
  }
}

/** The step's input nodes as references A1, A2, ...; missing nodes are skipped. */
export async function inputRefs(parts: Pick<PrepareParts, 'getNode'>, nodeIds: readonly string[]): Promise<FileReference[]> {
  const refs: FileReference[] = [];
  for (const id of nodeIds) {
    const node = await parts.getNode(id);
    if (!node) continue;
    const ref: FileReference & { capability?: string } = {
      reference: `A${refs.length + 1}`,
      node_id: node.id,
      kind: node.output_kind ?? 'file',
      title: node.title,
    };
    const capability = paramsCapability(node.params_json);
    if (capability) ref.capability = capability;
    refs.push(ref);
  }
  return refs;
}

function paramsCapability(json: string): string | null {
  try {
    const params = JSON.parse(json) as { capability?: unknown };
    return typeof params?.capability === 'string' && params.capability !== '' ? params.capability : null;
  } catch {
    return null;
  }
}

/** Merges the fall-back brain's choice of settings; never fails the preparation. */
export async function askSettings(
  parts: Pick<PrepareParts, 'complete'>,
  prepared: PreparedInputs,
  system: string,
  prompt: string,
  refs: readonly FileReference[],
  keys: { fal: string | null; replicate: string | null },
): Promise<void> {
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let text: string;
  try {
    text = await Promise.race([
      parts.complete(system, prompt, keys, abort.signal),
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          abort.abort();
          reject(new Error('timed out'));
        }, SETTINGS_WAIT_MS);
      }),
    ]);
  } catch {
    prepared.notes.push(SETTINGS_LATE_NOTE);
    return;
  } finally {
    clearTimeout(timer);
  }
  try {
    applyAgentSettings(prepared, refs, readJsonObject(text));
  } catch {
    prepared.notes.push(SETTINGS_UNREADABLE_NOTE);
  }
}

/** Whether the request names a value as a whole token, both in lower case. */
export function requestNames(request: string, value: unknown): boolean {
  if (typeof value !== 'string' || value.length < 2) return false;
  const haystack = request.toLowerCase();
  const needle = value.toLowerCase();
  const isWord = (c: string | undefined) => c !== undefined && /[a-z0-9]/.test(c);
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
    if (!isWord(haystack[at - 1]) && !isWord(haystack[at + needle.length])) return true;
  }
  return false;
}

const isBlank = (value: unknown) => value === undefined || value === null || (typeof value === 'string' && value.trim() === '');

/** Prepares a model run's inputs; the key is resolved first, so a run without one fails here. */
export async function prepareModelRun(
  parts: PrepareParts,
  card: ModelCard,
  prompt: string,
  capability: string,
  inputNodeIds: readonly string[],
): Promise<PreparedInputs> {
  if (card.provider === LOCAL_PROVIDER) return prepareToolRun(parts, card, prompt, inputNodeIds);
  const keys = await parts.ownKeys();
  const key = await parts.runKey(card.provider);
  const refs = await inputRefs(parts, inputNodeIds);
  const fields = await parts.readFields(card, key).catch(() => [] as InputField[]);
  const prepared = wireInputs(fields, prompt, refs);
  if (fields.length === 0) {
    prepared.notes.push(NO_SCHEMA_NOTE);
    return prepared;
  }
  if (/reference/i.test(card.model_id)) {
    for (const slot of prepared.media) {
      if (!slot.multiple || !/^reference_/i.test(slot.name) || slot.node_ids.length > 0) continue;
      slot.node_ids = refs.filter((ref) => kindFits(slot.kind, ref.kind)).map((ref) => ref.node_id);
      if (slot.node_ids.length > 0 && !prepared.agent_set.includes(slot.name)) prepared.agent_set.push(slot.name);
    }
    computeMissing(prepared);
  }
  if (needsSettings(prepared, refs) && (keys.fal || keys.replicate)) {
    const before = new Set(Object.keys(prepared.values).filter((name) => !isBlank(prepared.values[name])));
    const [system, user] = settingsPrompt(prepared, prompt, capabilityById(capability)?.label ?? 'Generate', card.model_id, refs);
    await askSettings(parts, prepared, system, user, refs, keys);
    // A price field the brain filled stays only when the request itself names that value.
    for (const field of prepared.fields) {
      if (before.has(field.name) || !isPriceField(field, prepared.fields)) continue;
      const value = prepared.values[field.name];
      if (isBlank(value) || requestNames(prompt, value)) continue;
      delete prepared.values[field.name];
      prepared.agent_set = prepared.agent_set.filter((name) => name !== field.name);
    }
  }
  if (capability === 'text-to-speech') applyDelivery(prepared, card, prompt);
  const length = durationField(prepared.fields);
  if (length && !prepared.agent_set.includes(length.name)) {
    const answer = resolveDuration(prepared.fields, capability, prompt, prepared.values[length.name]);
    if (answer.value === undefined) {
      if (answer.source === 'model' && isBlank(prepared.values[length.name]) && !isBlank(length.default)) prepared.values[length.name] = length.default;
    } else {
      prepared.values[length.name] = answer.value;
      prepared.agent_set.push(length.name);
      if (answer.source === 'default' && answer.seconds !== null) {
        prepared.notes.push(`No length was given, so this makes ${durationText(answer.seconds)}. Say how long you want it to change that.`);
      }
    }
  }
  const count = requestedCount(prompt);
  const counter = count > 1 ? countField(prepared.fields) : null;
  if (counter) {
    const value = coerceFieldValue(counter, count);
    if (value !== null && value !== undefined) {
      prepared.values[counter.name] = value;
      if (!prepared.agent_set.includes(counter.name)) prepared.agent_set.push(counter.name);
    }
  }
  if (capability === 'music') {
    for (const field of prepared.fields) {
      if (!field.required || !LYRIC_FIELDS.includes(field.name.toLowerCase())) continue;
      if (field.kind !== 'text' && field.kind !== 'longtext') continue;
      if (!isBlank(prepared.values[field.name])) continue;
      prepared.values[field.name] = '[instrumental]';
      if (!prepared.agent_set.includes(field.name)) prepared.agent_set.push(field.name);
      prepared.notes.push(INSTRUMENTAL_NOTE);
      break;
    }
  }
  computeMissing(prepared);
  return prepared;
}

const isMediaField = (field: InputField) => field.kind === 'media' || field.kind === 'media_list';

/**
 * Prepares an on-device tool's inputs: the step's files in the tool's slots, the settings its fixed
 * phrase rules read from the request, the fall-back brain for what is left open, and any name=value
 * the request spells out, which wins over both.
 */
export async function prepareToolRun(
  parts: Pick<PrepareParts, 'ownKeys' | 'getNode' | 'complete'>,
  card: ModelCard,
  prompt: string,
  inputNodeIds: readonly string[],
): Promise<PreparedInputs> {
  const tool = localToolId(card.model_id);
  if (!tool) throw new Error(`${card.display_name || card.model_id} is not a tool on this device.`);
  const refs = await inputRefs(parts, inputNodeIds);
  const prepared = wireInputs(localToolFields(card.model_id), '', refs);
  assignToolInputs(prepared, refs);
  const read: [string, unknown][] = [];
  for (const [name, value] of Object.entries(parseToolSettings(tool, prompt, refs))) {
    const field = prepared.fields.find((entry) => entry.name === name && !isMediaField(entry));
    const coerced = field ? coerceFieldValue(field, value) : undefined;
    if (!field || coerced === null || coerced === undefined) continue;
    prepared.values[name] = coerced;
    read.push([name, coerced]);
    if (!prepared.agent_set.includes(name)) prepared.agent_set.push(name);
  }
  computeMissing(prepared);
  const explicit = parseFieldAssignments(prepared.fields, prompt);
  if (prompt.trim() !== '' && needsSettings(prepared, refs)) {
    const keys = await parts.ownKeys();
    if (keys.fal || keys.replicate) {
      let [, user] = settingsPrompt(prepared, prompt, card.display_name || card.model_id, card.model_id, refs);
      if (read.length > 0) user += `\nAlready read from the request: ${read.map(([name, value]) => `${name}=${JSON.stringify(value)}`).join(', ')}`;
      await askSettings(parts, prepared, TOOL_SETTINGS_SYSTEM, user, refs, keys);
    }
  }
  for (const [name, value] of Object.entries(explicit)) {
    prepared.values[name] = value;
    // The person wrote this value themselves.
    prepared.agent_set = prepared.agent_set.filter((entry) => entry !== name);
  }
  computeMissing(prepared);
  return prepared;
}

const DELIVERY_AT_START = /^\s*\[([^\]\n]{1,200})\]([\s\S]*)$/;
const ELEVEN_V3 = /eleven[-_]?v3/i;
const DELIVERY_FIELD_WORDS = ['instruction', 'style', 'tone', 'delivery', 'emotion', 'voice_description', 'voice_prompt', 'speaking', 'description_of_voice'];
const SPEED_FIELDS = ['speed', 'speaking_rate', 'speech_rate', 'speaking_speed', 'voice_speed', 'speed_factor', 'rate', 'pace'];
const SLOW = /\b(?:slow|slowly|slower|unhurried|leisurely)\b/;
const FAST = /\b(?:fast|faster|quick|quickly|rapid|brisk)\b/;
const VERY = /\b(?:very|extra|really)\b/;

/** Whether a speech model's id says it reads bracketed delivery tags itself. */
export const readsDeliveryTags = (card: ModelCard) => ELEVEN_V3.test(card.model_id);

/** The script of a spoken prompt, without a leading bracketed delivery. */
export function withoutDelivery(prompt: string): string {
  const [, delivery = '', script = ''] = DELIVERY_AT_START.exec(prompt) ?? [];
  return delivery.trim() !== '' ? script.trim() : prompt;
}

/** Whether a speech model reads bracketed delivery tags itself, by its id or its chosen model. */
function readsTags(card: ModelCard, prepared: PreparedInputs): boolean {
  if (readsDeliveryTags(card)) return true;
  if (card.provider !== 'elevenlabs') return false;
  const field = prepared.fields.find((item) => item.name === 'model_id');
  const value = prepared.values.model_id ?? field?.default;
  return typeof value === 'string' && ELEVEN_V3.test(value);
}

/** Splits "[whispering, slow] Welcome home" into the script and settings for how to speak it. */
function applyDelivery(prepared: PreparedInputs, card: ModelCard, prompt: string): void {
  const match = DELIVERY_AT_START.exec(prompt);
  const delivery = match?.[1]?.trim() ?? '';
  if (!match || delivery === '') return;
  const script = (match[2] ?? '').trim();
  const promptField = prepared.fields.find(
    (field) => !isMediaField(field) && typeof prepared.values[field.name] === 'string' && (prepared.values[field.name] as string).trim() === prompt.trim(),
  );
  if (!promptField || readsTags(card, prepared)) return;
  prepared.values[promptField.name] = script;
  const free = (field: InputField) => !isMediaField(field) && field.name !== promptField.name && isBlank(prepared.values[field.name]);
  const set: string[] = [];
  const instruction = prepared.fields.find((field) => {
    const name = field.name.toLowerCase();
    return (
      free(field) &&
      (field.kind === 'text' || field.kind === 'longtext') &&
      DELIVERY_FIELD_WORDS.some((word) => name.includes(word)) &&
      !name.includes('language') &&
      !name.includes('voice_id') &&
      name !== 'voice'
    );
  });
  if (instruction) {
    prepared.values[instruction.name] = delivery;
    set.push(instruction.name);
  } else {
    const parts = delivery
      .toLowerCase()
      .split(/[,;/]|\band\b/)
      .map((part) => part.trim())
      .filter((part) => part !== '');
    for (const field of prepared.fields) {
      if (!free(field) || field.kind !== 'enum') continue;
      const name = field.name.toLowerCase();
      if (!DELIVERY_FIELD_WORDS.some((word) => name.includes(word))) continue;
      const option = field.enum_values.find((entry) => typeof entry === 'string' && parts.includes(entry.toLowerCase()));
      if (option !== undefined) {
        prepared.values[field.name] = option;
        set.push(field.name);
      }
    }
    const slow = parts.some((part) => SLOW.test(part));
    const fast = parts.some((part) => FAST.test(part));
    const speed = prepared.fields.find(
      (field) => free(field) && (field.kind === 'number' || field.kind === 'integer') && SPEED_FIELDS.includes(field.name.toLowerCase()),
    );
    if (speed && slow !== fast) {
      const very = parts.some((part) => (slow ? SLOW : FAST).test(part) && VERY.test(part));
      const factor = slow ? (very ? 0.75 : 0.85) : very ? 1.25 : 1.15;
      const base = typeof speed.default === 'number' && speed.default > 0 ? speed.default : 1;
      const value = coerceFieldValue(speed, Math.round(base * factor * 100) / 100);
      if (value !== null && value !== undefined) {
        prepared.values[speed.name] = value;
        set.push(speed.name);
      }
    }
  }
  for (const name of set) if (!prepared.agent_set.includes(name)) prepared.agent_set.push(name);
  if (set.length === 0) {
    prepared.notes.push(`This model has no setting for how to speak, so "${delivery}" was left out of the script rather than read aloud.`);
  }
}
