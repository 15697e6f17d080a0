import { createHash } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { startFakeService, type FakeService } from './fake-service';

describe('fake maker service', () => {
  let fake: FakeService;
  beforeAll(async () => {
    fake = await startFakeService();
  });
  afterAll(async () => {
    await fake.stop();
  });
  beforeEach(async () => {
    await fake.reset();
  });

  it('answers queued replies once, then its own behaviour, and records requests', async () => {
    await fake.queue({ route: 'me', status: 401, headers: { 'Retry-After': '5' }, body: { error: 'No.' } });
    const refused = await fetch(`${fake.url}/api/me`, { headers: { authorization: 'Bearer t' } });
    expect(refused.status).toBe(401);
    expect(refused.headers.get('retry-after')).toBe('5');
    expect(await refused.json()).toEqual({ error: 'No.' });

    const me = await fetch(`${fake.url}/api/me`);
    expect(me.status).toBe(200);
    expect(await me.json()).toMatchObject({ user: { id: 'user-1' } });

    const recorded = await fake.requestsTo('me');
    expect(recorded).toHaveLength(2);
    expect(recorded[0]?.headers.authorization).toBe('Bearer t');
  });

  it('keeps state across endpoints: keys and onboarding', async () => {
    const put = await fetch(`${fake.url}/api/keys/openai`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ key: 'sk-1' }),
    });
    expect(put.status).toBe(200);
    expect(await (await fetch(`${fake.url}/api/keys`)).json()).toEqual({ keys: [{ provider: 'openai' }] });
    expect(await (await fetch(`${fake.url}/api/keys/openai`)).json()).toEqual({ key: 'sk-1' });
    expect((await fetch(`${fake.url}/api/keys/fal`)).status).toBe(404);

    await fetch(`${fake.url}/api/me`, { method: 'PUT', body: JSON.stringify({ onboarding: { interests: ['video'] } }) });
    expect((await fake.state()).onboarding).toEqual({ done: true, interests: ['video'] });
  });

  it('sends the browser sign-in back to the loopback listener with a code the token endpoint takes', async () => {
    const challenge = createHash('sha256').update('v').digest('base64url');
    const start = await fetch(`${fake.url}/api/auth/google/start?port=47821&code_challenge=${challenge}&state=a%2Bb`, {
      redirect: 'manual',
    });
    expect(start.status).toBe(302);
    const location = new URL(start.headers.get('location') ?? '');
    expect(location.origin).toBe('http://127.0.0.1:47821');
    expect(location.pathname).toBe('/auth/callback');
    expect(location.searchParams.get('state')).toBe('a+b');
    const code = location.searchParams.get('code');
    const token = await fetch(`${fake.url}/api/auth/token`, {
      method: 'POST',
      body: JSON.stringify({ grant_type: 'authorization_code', code, code_verifier: 'v' }),
    });
    expect(await token.json()).toMatchObject({ access_token: expect.any(String), user: { id: 'user-1' } });
    const again = await fetch(`${fake.url}/api/auth/token`, {
      method: 'POST',
      body: JSON.stringify({ grant_type: 'authorization_code', code, code_verifier: 'v' }),
    });
    expect(again.status).toBe(400);
  });

  it('refuses a browser sign-in code redeemed with another verifier', async () => {
    const challenge = createHash('sha256').update('v').digest('base64url');
    const start = await fetch(`${fake.url}/api/auth/google/start?port=47821&code_challenge=${challenge}`, { redirect: 'manual' });
    const code = new URL(start.headers.get('location') ?? '').searchParams.get('code');
    const token = await fetch(`${fake.url}/api/auth/token`, {
      method: 'POST',
      body: JSON.stringify({ grant_type: 'authorization_code', code, code_verifier: 'w' }),
    });
    expect(token.status).toBe(400);
    expect(await token.json()).toEqual({ error: 'The sign-in could not be verified.' });
  });

  async function signIn(email: string): Promise<{ token: string; refresh: string; id: string }> {
    const reply = await fetch(`${fake.url}/api/auth/email/verify`, {
      method: 'POST',
      body: JSON.stringify({ email, code: '123456', challenge: 'c' }),
    });
    const session = (await reply.json()) as { access_token: string; refresh_token: string; user: { id: string } };
    return { token: session.access_token, refresh: session.refresh_token, id: session.user.id };
  }
  function as(token: string, path: string, init: RequestInit = {}) {
    return fetch(`${fake.url}/api/${path}`, { ...init, headers: { authorization: `Bearer ${token}` } });
  }

  it('signs in another user for another address, and tokens remember their user', async () => {
    const ada = await signIn('Ada@Example.com');
    const bob = await signIn('bob@example.com');
    expect(ada.id).toBe('user-1');
    expect(bob.id).not.toBe('user-1');
    expect((await signIn('bob@example.com')).id).toBe(bob.id);

    const refreshed = await fetch(`${fake.url}/api/auth/token`, {
      method: 'POST',
      body: JSON.stringify({ grant_type: 'refresh_token', refresh_token: bob.refresh }),
    });
    expect(await refreshed.json()).toMatchObject({ user: { id: bob.id } });

    expect((await fetch(`${fake.url}/api/brain`)).status).toBe(401);
    const unknown = await as('made-up', 'managed/status');
    expect(unknown.status).toBe(401);
    expect(await unknown.json()).toEqual({ error: 'unauthorized' });
    expect((await as('access-test', 'managed/status')).status).toBe(200);
  });

  it('runs the included agent and the credits operations for the token user only', async () => {
    const ada = await signIn('ada@example.com');
    const bob = await signIn('bob@example.com');
    await fake.setState({
      userCredits: { [bob.id]: { balance: 5 } },
      brain: { [bob.id]: { remaining: 1, label: 'Bob agent' } },
      runQueued: 0,
      runInProgress: 0,
    });

    expect(await (await as(bob.token, 'brain')).json()).toMatchObject({ available: true, label: 'Bob agent', remaining: 1 });
    const completion = await as(bob.token, 'brain', { method: 'POST', body: JSON.stringify({ system: 'S', prompt: 'P' }) });
    expect(await completion.json()).toMatchObject({ remaining: 0, label: 'Bob agent' });
    const spent = await as(bob.token, 'brain', { method: 'POST', body: JSON.stringify({ system: 'S', prompt: 'P' }) });
    expect(spent.status).toBe(429);
    expect(await spent.json()).toMatchObject({ code: 'daily_limit', resets_at: expect.any(String) });
    expect(await (await as(ada.token, 'brain')).json()).toMatchObject({ remaining: 100 });

    // The query names no user: the balance is always the token user's.
    const status = await as(bob.token, `managed/status?user=${ada.id}&referral=1`);
    expect(await status.json()).toMatchObject({ enabled: true, balance: 5, referral: { code: expect.any(String) } });

    const run = await as(bob.token, 'managed/run', { method: 'POST', body: JSON.stringify({ endpoint_id: 'fal-ai/flux', input: {} }) });
    const { id, balance } = (await run.json()) as { id: string; balance: number };
    expect(balance).toBe(2);
    expect(((await (await as(ada.token, 'managed/status')).json()) as { balance: number }).balance).toBe(500);
    expect(await (await as(bob.token, `managed/poll?id=${id}`)).json()).toEqual({ status: 'COMPLETED' });
    expect(await (await as(bob.token, `managed/result?id=${id}`)).json()).toMatchObject({ result: { images: [expect.anything()] } });
    expect((await as(ada.token, `managed/poll?id=${id}`)).status).toBe(404);
    const broke = await as(bob.token, 'managed/run', { method: 'POST', body: JSON.stringify({ endpoint_id: 'fal-ai/flux', input: {} }) });
    expect([broke.status, await broke.json()]).toEqual([402, { error: "You don't have enough Talvo credits for this run.", code: 'no_credits' }]);

    const prices = await as(bob.token, 'managed/price?ids=a%2Fb,c');
    expect(await prices.json()).toEqual({ prices: { 'a/b': { unit_price: 3, unit: 'image' }, c: { unit_price: 3, unit: 'image' } } });
    const upload = await as(bob.token, 'managed/upload', { method: 'POST', body: JSON.stringify({ content_type: 'image/png', file_name: 'a.png' }) });
    const { upload_url: uploadUrl, file_url: fileUrl } = (await upload.json()) as { upload_url: string; file_url: string };
    expect((await fetch(uploadUrl, { method: 'PUT', headers: { 'content-type': 'image/png' }, body: 'png' })).status).toBe(200);
    expect(await (await fetch(fileUrl)).text()).toBe('png');

    const code = ((await (await as(ada.token, 'managed/status?referral=1')).json()) as { referral: { code: string } }).referral.code;
    const claimed = await as(bob.token, `managed/status?claim=${code}`);
    expect(((await claimed.json()) as { claim: unknown }).claim).toEqual({ ok: true, message: 'Invite applied.' });
    expect((await as(bob.token, 'managed/run?x=1', { method: 'GET' })).status).toBe(405);
  });

  it('lets scripted replies win over the per-user behaviour', async () => {
    await fake.queue({ route: 'managed/status', status: 402, body: { error: 'No.', code: 'no_credits' } });
    const scripted = await fetch(`${fake.url}/api/managed/status`);
    expect(scripted.status).toBe(402);
  });

  it('drops connections when told to', async () => {
    await fake.queue({ route: 'config', drop: 'before-headers' });
    await expect(fetch(`${fake.url}/api/config`)).rejects.toThrow();
    expect((await fetch(`${fake.url}/api/config`)).status).toBe(200);
  });
});
