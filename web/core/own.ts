// Outside JSON (schema documents, agent answers, request text) may carry a member named "__proto__".
// These helpers treat every name as an ordinary own entry so no prototype is ever changed.

export type JsonObject = Record<string, unknown>;

/** A plain object (not a list, not null). */
export function isRecord(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The object's own member of that name, never one inherited. */
export function ownMember(object: JsonObject, name: string): unknown {
  return Object.hasOwn(object, name) ? object[name] : undefined;
}

/** Sets an own, enumerable member, even for the name "__proto__". */
export function setOwn(object: JsonObject, name: string, value: unknown): void {
  Object.defineProperty(object, name, { value, writable: true, enumerable: true, configurable: true });
}

/** A shallow copy whose members are all own entries. */
export function copyOwn(object: JsonObject): JsonObject {
  const copy: JsonObject = {};
  for (const [name, value] of Object.entries(object)) setOwn(copy, name, value);
  return copy;
}
