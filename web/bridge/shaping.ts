// Shapes node and message records before they cross to native code, whose readers take
// every member in its own JSON type and refuse a record with a missing required one.
import type { Message, MessageInput, Node, NodeInput } from './records';

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined ? null : value);

/**
 * Exactly the 19 node members in column order. Required members without a default stay
 * missing when missing, so the native reader reports them.
 */
export function normalizeNode(node: NodeInput): Node {
  return {
    id: node.id,
    project_id: node.project_id,
    parent_id: orNull(node.parent_id),
    kind: node.kind,
    title: node.title,
    provider: orNull(node.provider),
    model_id: orNull(node.model_id),
    model_version: orNull(node.model_version),
    params_json: node.params_json ?? '{}',
    input_node_ids: Array.isArray(node.input_node_ids) ? [...node.input_node_ids] : (node.input_node_ids ?? []),
    output_path: orNull(node.output_path),
    output_url: orNull(node.output_url),
    output_hash: orNull(node.output_hash),
    output_kind: orNull(node.output_kind),
    cost_usd: orNull(node.cost_usd),
    duration_ms: orNull(node.duration_ms),
    status: node.status,
    error: orNull(node.error),
    created_at: node.created_at,
  } as Node;
}

export function normalizeMessage(message: MessageInput): Message {
  return {
    id: message.id,
    project_id: message.project_id,
    role: message.role,
    content: message.content,
    plan_json: orNull(message.plan_json),
    created_at: message.created_at,
    meta_json: orNull(message.meta_json),
  } as Message;
}

/** duration_ms as a whole number (halves up), since the native reader takes integers only. */
export function roundNodeDuration<T extends { duration_ms?: unknown }>(node: T): T {
  const value = node.duration_ms;
  let duration: number | null = null;
  // Math.round takes halves towards +infinity: 2.5 -> 3, -2.5 -> -2.
  if (typeof value === 'number' && Number.isFinite(value)) duration = Math.round(value);
  return { ...node, duration_ms: duration };
}

/** A random UUID v4 for a node or message made in the page. */
export function newRecordId(): string {
  return crypto.randomUUID();
}

let lastMicros = 0;

/**
 * RFC 3339 UTC text with six fraction digits from a strictly increasing microsecond counter,
 * so records made in one millisecond, or while the clock steps back, keep their order.
 */
export function newRecordTime(): string {
  lastMicros = Math.max(Date.now() * 1000, lastMicros + 1);
  const millis = Math.floor(lastMicros / 1000);
  const micros = lastMicros % 1000;
  const iso = new Date(millis).toISOString(); // 2026-01-02T03:04:05.678Z
  return `${iso.slice(0, -1)}${String(micros).padStart(3, '0')}+00:00`;
}
