// A credits sender for unit tests: what the native credits_call does, spoken straight to the
// fake service's managed/ routes.
import type { CreditsSender } from '../credits';

const GET_OPERATIONS = new Set(['poll', 'price', 'status', 'result']);

export function serviceCreditsSender(serviceUrl: string, accessToken = 'access-test'): CreditsSender {
  return async (op, query, body) => {
    const method = GET_OPERATIONS.has(op) ? 'GET' : 'POST';
    const reply = await fetch(`${serviceUrl}/api/managed/${op}${query}`, {
      method,
      headers: { authorization: `Bearer ${accessToken}`, ...(method === 'POST' ? { 'content-type': 'application/json' } : {}) },
      body: method === 'POST' ? JSON.stringify(body) : undefined,
    });
    const text = await reply.text();
    let json: unknown;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    return { status: reply.status, body: json };
  };
}
