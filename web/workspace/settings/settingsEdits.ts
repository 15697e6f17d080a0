// The edits the step settings panel makes to a prepared model call; the record itself lives with
// the step card, which takes back what these answer.
import type { PreparedInputs } from '../../core/modelCards';

/** The text by which choice values are compared and keyed: 1024 and "1024" are the same choice. */
export function choiceKey(value: unknown): string {
  return typeof value === 'string' ? value : (JSON.stringify(value) ?? '');
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** A field set to `value`; the empty text, null, absent or the default drop the entry. */
export function setField(prepared: PreparedInputs, name: string, value: unknown, fallback: unknown): PreparedInputs {
  const values = { ...prepared.values };
  if (value === '' || value === null || value === undefined || sameJson(value, fallback)) delete values[name];
  else values[name] = value;
  return {
    ...prepared,
    values,
    agent_set: prepared.agent_set.filter((entry) => entry !== name),
    missing: prepared.missing.filter((entry) => entry !== name),
  };
}

/** The node pressed in a media slot chosen or dropped; required slots left empty become missing. */
export function chooseMedia(prepared: PreparedInputs, slotName: string, nodeId: string): PreparedInputs {
  const media = prepared.media.map((slot) => {
    if (slot.name !== slotName) return slot;
    const chosen = slot.node_ids.includes(nodeId);
    const node_ids = slot.multiple ? (chosen ? slot.node_ids.filter((id) => id !== nodeId) : [...slot.node_ids, nodeId]) : chosen ? [] : [nodeId];
    return { ...slot, node_ids };
  });
  const slotNames = new Set(media.map((slot) => slot.name));
  const missing = [
    ...media.filter((slot) => slot.required && slot.node_ids.length === 0).map((slot) => slot.name),
    ...prepared.missing.filter((name) => !slotNames.has(name)),
  ];
  return { ...prepared, media, missing };
}

/** The slider step of a field's range. */
export function sliderStep(integer: boolean, low: number, high: number): number {
  if (integer) return 1;
  const span = high - low;
  return span <= 2 ? 0.05 : span <= 20 ? 0.5 : 1;
}

/** A number rounded to 2 decimals without trailing zeros. */
export function shortNumber(value: number): string {
  return String(Math.round(value * 100) / 100);
}

/** The box a W:H ratio draws, its longer side 14 pixels and no side under 5; null for other texts. */
export function shapeSize(ratio: string): { width: number; height: number } | null {
  const match = /^(\d+(?:\.\d+)?):(\d+(?:\.\d+)?)$/u.exec(ratio);
  if (!match) return null;
  const w = Number(match[1]);
  const h = Number(match[2]);
  const longest = Math.max(w, h);
  if (!(longest > 0)) return null;
  return { width: Math.max(5, (w * 14) / longest), height: Math.max(5, (h * 14) / longest) };
}
