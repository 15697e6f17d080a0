import { createHash } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { startFakeService, type FakeService } from './fake_service';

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

  it('drops connections when told to', async () => {
    await fake.queue({ route: 'config', drop: 'before-headers' });
    await expect(fetch(`${fake.url}/api/config`)).rejects.toThrow();
    expect((await fetch(`${fake.url}/api/config`)).status).toBe(200);
  });
});
