// JSON posts to the maker's service that give up after a time-out.
import { serviceEndpoint } from './serviceBase';

/**
 * Posts the body and reads the reply with `read`, both within the time-out. Rejects on a network
 * failure, the time-out, or when no service is used (there is nowhere to send to).
 */
export async function postJson<T>(path: string, body: unknown, timeoutMs: number, read: (reply: Response) => Promise<T>): Promise<T> {
  const url = await serviceEndpoint(path);
  if (url === null) throw new Error('no service');
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const reply = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
      signal: controller.signal,
    });
    return await read(reply);
  } finally {
    clearTimeout(timer);
  }
}
