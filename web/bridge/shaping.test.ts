import { afterEach, describe, expect, it, vi } from 'vitest';
import { newRecordId, newRecordTime, normalizeMessage, normalizeNode, roundNodeDuration } from './shaping';

const NODE_KEYS = [
  'id',
  'project_id',
  'parent_id',
  'kind',
  'title',
  'provider',
  'model_id',
  'model_version',
  'params_json',
  'input_node_ids',
  'output_path',
  'output_url',
  'output_hash',
  'output_kind',
  'cost_usd',
  'duration_ms',
  'status',
  'error',
  'created_at',
];

afterEach(() => vi.restoreAllMocks());

describe('normalizeNode', () => {
  it('writes exactly the 19 members in column order with defaults for absent ones', () => {
    const node = normalizeNode({
      id: 'n1',
      project_id: 'p1',
      kind: 'generation',
      title: 'T',
      status: 'running',
      created_at: 't',
      model_id: undefined,
      error: null,
      extra: 'dropped',
      timing: 12,
    });
    expect(Object.keys(node)).toEqual(NODE_KEYS);
    expect(node).toMatchObject({
      parent_id: null,
      provider: null,
      model_id: null,
      params_json: '{}',
      input_node_ids: [],
      output_path: null,
      cost_usd: null,
      duration_ms: null,
      error: null,
    });
    expect(JSON.stringify(node)).not.toContain('dropped');
  });

  it('passes present values unchanged, falsy ones included, and copies the id list', () => {
    const ids = ['a', '', 'a'];
    const node = normalizeNode({
      id: '',
      project_id: 'p',
      kind: 'input',
      title: '',
      params_json: '',
      input_node_ids: ids,
      cost_usd: 0,
      duration_ms: 0,
      status: 'done',
      created_at: 'c',
      error: '',
    });
    expect(node).toMatchObject({ id: '', title: '', params_json: '', cost_usd: 0, duration_ms: 0, error: '' });
    expect(node.input_node_ids).toEqual(ids);
    expect(node.input_node_ids).not.toBe(ids);
  });

  it('leaves a missing required member missing so the native reader names it', () => {
    const json = JSON.parse(JSON.stringify(normalizeNode({ id: 'n', kind: 'input' })));
    expect(json).not.toHaveProperty('project_id');
    expect(json).not.toHaveProperty('status');
    expect(json.params_json).toBe('{}');
  });
});

describe('normalizeMessage', () => {
  it('writes the 7 members in order, optional JSON texts as null', () => {
    const message = normalizeMessage({ content: 'hi', role: 'user', id: 'm', project_id: 'p', created_at: 'c', x: 1 });
    expect(Object.keys(message)).toEqual(['id', 'project_id', 'role', 'content', 'plan_json', 'created_at', 'meta_json']);
    expect(message.plan_json).toBeNull();
    expect(message.meta_json).toBeNull();
    expect(normalizeMessage({ plan_json: '{"a":1}', meta_json: '' }).meta_json).toBe('');
  });
});

describe('roundNodeDuration', () => {
  it.each([
    [1234.5, 1235],
    [2.5, 3],
    [-2.5, -2],
    [0.49999999999999994, 0],
    [7, 7],
    [null, null],
    [undefined, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ['12', null],
  ])('%s -> %s', (input, expected) => {
    const rounded = roundNodeDuration({ id: 'n', duration_ms: input });
    expect(rounded.duration_ms).toBe(expected);
    expect(rounded.id).toBe('n');
  });
});

describe('newRecordId', () => {
  it('answers lower-case hyphenated UUID v4 texts', () => {
    const id = newRecordId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newRecordId()).not.toBe(id);
  });
});

describe('newRecordTime', () => {
  it('counts microseconds within one millisecond and stays ahead when the clock steps back', () => {
    const base = Date.UTC(2031, 0, 2, 3, 4, 5, 678);
    const clock = vi.spyOn(Date, 'now').mockReturnValue(base);
    expect(newRecordTime()).toBe('2031-01-02T03:04:05.678000+00:00');
    expect(newRecordTime()).toBe('2031-01-02T03:04:05.678001+00:00');
    clock.mockReturnValue(base - 5000);
    expect(newRecordTime()).toBe('2031-01-02T03:04:05.678002+00:00');
    clock.mockReturnValue(base + 1);
    expect(newRecordTime()).toBe('2031-01-02T03:04:05.679000+00:00');
  });

  it('answers strictly increasing texts for many calls in a row', () => {
    const times = Array.from({ length: 2500 }, () => newRecordTime());
    for (let i = 1; i < times.length; i += 1) expect(times[i]! > times[i - 1]!).toBe(true);
    expect(times.every((t) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/.test(t))).toBe(true);
  });
});
