import { expect, test } from 'vitest';
import { createAppEvents } from './events';

test('handlers get the detail in registration order, and unsubscribing removes only that handler', () => {
  const bus = createAppEvents();
  const seen: string[] = [];
  const offFirst = bus.on('run-status', (d) => seen.push(`a:${d.status}`));
  bus.on('run-status', (d) => seen.push(`b:${d.status}`));
  bus.on('node-updated', () => seen.push('other'));

  bus.emit('run-status', { node_id: 'n', status: 'starting' });
  offFirst();
  bus.emit('run-status', { node_id: 'n', status: 'saving' });

  expect(seen).toEqual(['a:starting', 'b:starting', 'b:saving']);
});

test('emit runs handlers synchronously', () => {
  const bus = createAppEvents();
  let got: unknown = null;
  bus.on('agent://event', (d) => (got = d));
  bus.emit('agent://event', { project_id: 'p', turn_id: 't', kind: 'done', status: 'done' });
  expect(got).toEqual({ project_id: 'p', turn_id: 't', kind: 'done', status: 'done' });
});
