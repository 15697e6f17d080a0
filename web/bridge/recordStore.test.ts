// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeChannel } from './fakeChannel';
import { createPlatformAdapter } from './platformAdapter';
import { createRecordStore } from './recordStore';

function setup() {
  const channel = fakeChannel({ list_messages: () => [{ id: 'm' }], get_setting: () => null });
  const adapter = createPlatformAdapter(channel);
  return { channel, records: createRecordStore(() => adapter.store) };
}

describe('recordStore', () => {
  it('sends nodes shaped to the 19 members with a whole duration', async () => {
    const { channel, records } = setup();
    await records.insertNode({ id: 'n', project_id: 'p', kind: 'generation', title: 't', status: 'running', created_at: 'c', duration_ms: 2.5, note: 'x' });
    await records.updateNode({ id: 'n', duration_ms: -2.5 });
    const [inserted, updated] = channel.calls.map((c) => c.args!.node as Record<string, unknown>);
    expect(Object.keys(inserted!)).toHaveLength(19);
    expect(inserted!.duration_ms).toBe(3);
    expect(inserted).not.toHaveProperty('note');
    expect(updated!.duration_ms).toBe(-2);
    expect(Object.keys(inserted!)).toEqual(Object.keys(updated!).filter((k) => k in inserted!));
  });

  it('sends messages shaped to their 7 members', async () => {
    const { channel, records } = setup();
    await records.insertMessage({ id: 'm', project_id: 'p', role: 'user', content: 'hi', created_at: 'c', extra: 1 });
    await records.updateMessage({ id: 'm', project_id: 'p', role: 'assistant', content: 'ok', created_at: 'c', plan_json: '{}' });
    expect(channel.calls[0]).toEqual({
      command: 'insert_message',
      args: { message: { id: 'm', project_id: 'p', role: 'user', content: 'hi', plan_json: null, created_at: 'c', meta_json: null } },
    });
    expect(channel.calls[1]!.command).toBe('update_message');
  });

  it('answers what the commands answer', async () => {
    const { records } = setup();
    expect(await records.listMessages('p')).toEqual([{ id: 'm' }]);
    expect(await records.getSetting('talvo.theme')).toBeNull();
    expect(records.newRecordTime()).toMatch(/\.\d{6}\+00:00$/);
  });
});
