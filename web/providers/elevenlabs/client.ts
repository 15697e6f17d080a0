// The request plumbing every ElevenLabs call shares: the key header, the address and how a refusal reads.
import { isPlainRecord } from '../extraction';
import { providerFetch } from '../http';
import { asList, asRecord, asText, readReplyBody } from '../mediaAdapterRoutines';
import { PROVIDER_API_ORIGINS } from '../origins';
import { oneSentence, unexpectedReply } from '../replyText';

const SITE = 'elevenlabs.io/pricing';
const KEY_SETTINGS_PAGE = 'elevenlabs.io/app/settings/api-keys';
const API = PROVIDER_API_ORIGINS.elevenlabs![0]!;

function errorDetail(body: unknown): unknown {
  const record = asRecord(body);
  return Object.hasOwn(record, 'detail') ? record.detail : body;
}

export function elevenLabsCode(body: unknown): string {
  const detail = asRecord(errorDetail(body));
  const code = Object.hasOwn(detail, 'code') ? detail.code : detail.status;
  return typeof code === 'string' ? code.toLowerCase() : '';
}

export function elevenLabsDetail(body: unknown): string {
  const detail = errorDetail(body);
  if (Array.isArray(detail)) {
    return detail
      .map((entry) => {
        const record = asRecord(entry);
        const field = asList(record.loc)
          .filter((part): part is string => typeof part === 'string' && part !== 'body')
          .at(-1);
        const message = asText(record.msg) ?? '';
        return field === undefined ? message : `${field}: ${message}`;
      })
      .join('; ');
  }
  if (typeof detail === 'string') return isPlainRecord(body) ? detail : '';
  const record = asRecord(detail);
  const message = asText(record.message) ?? '';
  const param = asText(record.param);
  return param !== null && message !== '' && !message.includes(param) ? `${param}: ${message}` : message;
}

export function elevenLabsError(status: number, body: unknown, what: string): string {
  const code = elevenLabsCode(body);
  const detail = oneSentence(elevenLabsDetail(body));
  const permission = `Your ElevenLabs key is not allowed to use ${what}. Turn that permission on for the key at ${KEY_SETTINGS_PAGE}.`;
  if (status === 402 || (status === 401 && (code.includes('quota') || code.includes('credit')))) {
    return `Out of ElevenLabs credits. Top up or upgrade your plan at ${SITE}, then run it again.`;
  }
  if (status === 401 && code.includes('permission')) return permission;
  if (status === 401) return `ElevenLabs rejected the API key. Paste a fresh one from ${KEY_SETTINGS_PAGE}.`;
  if (status === 403 && (code.includes('feature') || code.includes('subscription'))) {
    return `Your ElevenLabs plan does not include ${what}. Upgrade at ${SITE} to use it.`;
  }
  if (status === 403 && (code.includes('permission') || detail === '')) return permission;
  if (status === 403) return `ElevenLabs refused ${what}: ${detail}`;
  if (status === 404 && code.includes('voice')) return 'ElevenLabs could not find that voice. Pick another one in Adjust.';
  if (status === 429) return "ElevenLabs is busy: your plan's limit of requests at once was reached. Try again in a moment.";
  if ((status === 400 || status === 422) && detail !== '') return `ElevenLabs could not run ${what}: ${detail}`;
  if (status >= 500) return `ElevenLabs had a problem (${status}). Try again shortly.`;
  if (detail === '') return unexpectedReply('ElevenLabs', status);
  return `ElevenLabs ${what} failed (${status}): ${detail}`;
}

export async function refused(reply: Response, what: string): Promise<Error> {
  return new Error(elevenLabsError(reply.status, await readReplyBody(reply), what));
}

interface Send {
  method?: string;
  query?: string;
  json?: unknown;
  form?: FormData;
  signal?: AbortSignal;
  retry?: boolean;
}

export function send(key: string, path: string, options: Send = {}): Promise<Response> {
  const headers: Record<string, string> = { 'xi-api-key': key };
  let body: BodyInit | undefined;
  if (options.json !== undefined) {
    headers['content-type'] = 'application/json';
    body = JSON.stringify(options.json);
  } else if (options.form) body = options.form;
  const url = `${API}${path}${options.query ? `?${options.query}` : ''}`;
  const init: RequestInit = { method: options.method ?? (body === undefined ? 'GET' : 'POST'), headers };
  if (body !== undefined) init.body = body;
  if (options.signal) init.signal = options.signal;
  return providerFetch('elevenlabs', url, init, options.retry === false ? { retry: false } : {});
}
