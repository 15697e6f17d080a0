// Reading a value into a field's terms: numbers from text, ranges, whole numbers, options.

import type { InputField } from '../core/modelCards';

const NUMBER_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;
const INFINITY_TEXT = /^([+-]?)(?:inf|infinity)$/i;
const NAN_TEXT = /^[+-]?nan$/i;
const WHOLE_LIMIT = 2 ** 63;

/** A number written as text ("1e3", "-.5", "inf", "NaN"), else null. */
export function parseNumberText(text: string): number | null {
  if (NUMBER_TEXT.test(text)) return Number(text);
  const infinity = INFINITY_TEXT.exec(text);
  if (infinity) return infinity[1] === '-' ? -Infinity : Infinity;
  if (NAN_TEXT.test(text)) return NaN;
  return null;
}

/** Raises to the minimum and lowers to the maximum; NaN takes the first bound there is. */
export function clampToField(value: number, field: InputField): number {
  let clamped = value;
  if (field.minimum !== null && (Number.isNaN(clamped) || clamped < field.minimum)) clamped = field.minimum;
  if (field.maximum !== null && (Number.isNaN(clamped) || clamped > field.maximum)) clamped = field.maximum;
  return clamped;
}

/** Rounded half away from zero, NaN as 0, kept within plus or minus 2^63, never minus zero. */
export function toWholeNumber(value: number): number {
  if (Number.isNaN(value)) return 0;
  const rounded = Math.sign(value) * Math.round(Math.abs(value));
  const bounded = Math.min(WHOLE_LIMIT, Math.max(-WHOLE_LIMIT, rounded));
  return bounded === 0 ? 0 : bounded;
}

function numberOf(value: unknown): number | null {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return parseNumberText(value.trim());
  return null;
}

function textForm(value: unknown): string | undefined {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

/** The value in the field's terms, or null when it cannot be read as one. */
export function coerceFieldValue(field: InputField, value: unknown): unknown {
  switch (field.kind) {
    case 'enum': {
      const wanted = textForm(value);
      const option = field.enum_values.find((entry) => wanted !== undefined && textForm(entry) === wanted);
      return option === undefined ? null : option;
    }
    case 'boolean':
      if (typeof value === 'boolean') return value;
      return typeof value === 'string' ? value === 'true' : null;
    case 'integer': {
      const number = numberOf(value);
      return number === null ? null : toWholeNumber(clampToField(number, field));
    }
    case 'number': {
      const number = numberOf(value);
      if (number === null) return null;
      const clamped = clampToField(number, field);
      return Number.isFinite(clamped) ? clamped : null;
    }
    case 'text':
    case 'longtext':
      if (typeof value === 'string') return value;
      return typeof value === 'number' ? String(value) : null;
    case 'json':
      return value === undefined ? null : value;
    default:
      return null;
  }
}

/** Same JSON value: equal leaves, lists entry by entry, objects key by key. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((entry, index) => deepEqual(entry, b[index]));
  }
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const aKeys = Object.keys(a);
  const bRecord = b as Record<string, unknown>;
  if (aKeys.length !== Object.keys(bRecord).length) return false;
  return aKeys.every((key) => Object.hasOwn(bRecord, key) && deepEqual((a as Record<string, unknown>)[key], bRecord[key]));
}
