// @vitest-environment node
import { afterEach, describe, expect, test, vi } from 'vitest';
import { FEEDBACK_TIMEOUT_MS, sendFeedback, sendGapNotice, sendRating } from './feedback';
import { feedbackService } from './testing/feedbackService';
import { canSendSupport, sendSupportRequest, SUPPORT_TIMEOUT_MS, supportDetails } from './support';

const bed = feedbackService();
afterEach(() => {
  vi.useRealTimers();
});

async function untilRequested(route: string) {
  while ((await bed.service.requestsTo(route)).length === 0) await new Promise((resolve) => setImmediate(resolve));
}

const context = { request: 'Make a video of a cat', model: 'Claude', steps: 'text-to-video', checks_missed: 1, gap: null };

describe('feedback', () => {
  test('a rating goes as JSON in member order, with the e-mail last and the build facts in the context', async () => {
    const long = 'x'.repeat(900);
    expect(
      await sendRating({ rating: 'down', reasons: ['too_slow', 'confusing'], comment: 'slow', kind: 'done', content: long, context }, 'ada@example.com'),
    ).toBe(true);
    const [request] = await bed.service.requestsTo('feedback');
    expect(request?.method).toBe('POST');
    expect(request?.headers['content-type']).toBe('application/json');
    expect(Object.keys(request?.json as object)).toEqual(['type', 'rating', 'reasons', 'comment', 'kind', 'content', 'context', 'email']);
    expect(request?.json).toEqual({
      type: 'rating',
      rating: 'down',
      reasons: ['too_slow', 'confusing'],
      comment: 'slow',
      kind: 'done',
      content: 'x'.repeat(800),
      context: { ...context, app_version: '0.7.9', platform: 'linux', distribution: 'direct' },
      email: 'ada@example.com',
    });
    expect(Object.keys((request?.json as { context: object }).context)).toEqual([
      'request',
      'model',
      'steps',
      'checks_missed',
      'gap',
      'app_version',
      'platform',
      'distribution',
    ]);
  });

  test('a gap notice without a known e-mail carries no email member', async () => {
    expect(await sendGapNotice('make 3D scans', 'r'.repeat(500), null)).toBe(true);
    const [request] = await bed.service.requestsTo('feedback');
    expect(request?.json).toEqual({ type: 'notify', need: 'make 3D scans', request: 'r'.repeat(400) });
  });

  test.each([
    ['a 500 reply', { route: 'feedback', status: 500, raw: '' }],
    ['a dropped connection', { route: 'feedback', drop: 'before-headers' as const }],
  ])('%s answers false', async (_case, reply) => {
    await bed.service.queue(reply);
    expect(await sendFeedback({ type: 'notify', need: 'x', request: '' }, null)).toBe(false);
  });

  test('no answer within 20 s answers false', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await bed.service.queue({ route: 'feedback', gate: 'held' });
    const sent = sendFeedback({ type: 'notify', need: 'x', request: '' }, null);
    await untilRequested('feedback');
    await vi.advanceTimersByTimeAsync(FEEDBACK_TIMEOUT_MS - 1);
    let settled = false;
    void sent.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await sent).toBe(false);
    await bed.service.release('held');
  });

  test('an empty service base sends nothing', async () => {
    bed.host.service_base = '';
    expect(await sendFeedback({ type: 'notify', need: 'x', request: '' }, null)).toBe(false);
    expect(await bed.service.requests()).toEqual([]);
  });
});

describe('support', () => {
  const request = { category: 'failed', message: 'It broke', email: 'ada@example.com', details: { app_version: '0.7.9' } };

  test('a request goes in member order and answers the id', async () => {
    await bed.service.queue({ route: 'support', body: { id: 'tk_1' } });
    expect(await sendSupportRequest(request)).toEqual({ id: 'tk_1' });
    const [sent] = await bed.service.requestsTo('support');
    expect(sent?.body).toBe(JSON.stringify(request));
    expect(sent?.headers['content-type']).toBe('application/json');
  });

  test.each([
    ['a 400 with an error sentence', { status: 400, body: { error: 'That address looks wrong.' } }, 'That address looks wrong.'],
    ['a 500 without a body', { status: 500, raw: '' }, "Your message couldn't be sent. Email support@talvo.ai instead."],
    ['a dropped connection', { drop: 'before-headers' as const }, "Talvo can't reach its servers. Check your connection, or email support@talvo.ai."],
  ])('%s fails with its sentence', async (_case, reply, text) => {
    await bed.service.queue({ route: 'support', ...reply });
    await expect(sendSupportRequest(request)).rejects.toThrow(text);
  });

  test('a 2xx reply without an id answers a null id', async () => {
    await bed.service.queue({ route: 'support', raw: 'not json' });
    expect(await sendSupportRequest(request)).toEqual({ id: null });
  });

  test('no answer within 30 s fails as unreachable', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await bed.service.queue({ route: 'support', gate: 'held' });
    const sent = sendSupportRequest(request);
    const failed = expect(sent).rejects.toThrow("Talvo can't reach its servers.");
    await untilRequested('support');
    await vi.advanceTimersByTimeAsync(SUPPORT_TIMEOUT_MS);
    await failed;
    await bed.service.release('held');
  });

  test('the details hold the version, platform and distribution, then project and error when given', async () => {
    expect(await supportDetails({ project: 'p1', error: 'boom' })).toEqual({
      app_version: '0.7.9',
      platform: 'linux',
      distribution: 'direct',
      project: 'p1',
      error: 'boom',
    });
    expect(Object.keys(await supportDetails({ project: 'p1', error: 'boom' }))).toEqual(['app_version', 'platform', 'distribution', 'project', 'error']);
    expect(await supportDetails({ project: '', error: null })).toEqual({ app_version: '0.7.9', platform: 'linux', distribution: 'direct' });
  });

  test.each([
    ['four', 'ada@example.com', false],
    ['five!', 'ada@example.com', true],
    ['   four   ', 'ada@example.com', false],
    ['hello', 'ada@x.y', false],
    ['hello', 'ada@x.yz', true],
    ['hello', 'a da@x.yz', false],
    ['hello', 'ada@@x.yz', false],
    ['hello', 'ada@x@y.zz', false],
    ['hello', '@x.yz', false],
    ['hello', '  ada@x.yz  ', true],
  ])('message %j to %j can be sent: %s', (message, address, sendable) => {
    expect(canSendSupport(message, address)).toBe(sendable);
  });
});
