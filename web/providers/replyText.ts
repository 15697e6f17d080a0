// How the adapters word a reply that is not what they asked for: a provider's own message cut to
// one sentence, a page or cut-off text read as the provider answering unexpectedly, a key check
// that met a server error or a captive portal, and result bytes that are not the media promised.
import { clipCodePoints, isPlainRecord } from './extraction';
import { statusLine } from './http';
import { readReplyBody } from './mediaAdapterRoutines';

/** The longest provider message an error text quotes. */
const SENTENCE_LIMIT = 200;

/** A provider's message as one short sentence: spaces folded, cut after its first sentence. */
export function oneSentence(text: string, limit = SENTENCE_LIMIT): string {
  const folded = text.replace(/\s+/g, ' ').trim();
  const end = /[.!?](?=\s|$)/.exec(folded);
  const sentence = end ? folded.slice(0, end.index + 1) : folded;
  if ([...sentence].length <= limit) return sentence;
  return `${clipCodePoints(sentence, limit - 1).trimEnd()}…`;
}

/** A body read as text because it was not JSON: a web page, a proxy's answer or a cut-off reply. */
export function isTextBody(body: unknown): body is string {
  return typeof body === 'string' && body.trim() !== '';
}

/** A text body that is a web page, as a captive portal or a proxy answers. */
function isPage(body: unknown): boolean {
  return typeof body === 'string' && /^\s*</.test(body);
}

export function unexpectedReply(provider: string, status: number): string {
  return `${provider} answered unexpectedly (${statusLine(status)}). Try again in a moment.`;
}

/** A 2xx reply's JSON object; a page, cut-off text or another JSON value is the provider answering unexpectedly. */
export async function recordReply(reply: Response, provider: string): Promise<Record<string, unknown>> {
  const body = await readReplyBody(reply);
  if (!isPlainRecord(body)) throw new Error(unexpectedReply(provider, reply.status));
  return body;
}

/** The last resort of an adapter's wording: the provider's message, or the reply read as unexpected. */
export function failedText(provider: string, what: string, status: number, message: string, body: unknown): string {
  if (message === '' && (isTextBody(body) || (status >= 200 && status <= 299))) return unexpectedReply(provider, status);
  return message === '' ? `${provider} ${what} failed (${status}).` : `${provider} ${what} failed (${status}): ${message.replace(/[.!?]$/, '')}.`;
}

function unreachableText(provider: string, status: number): string {
  return `${provider} could not be reached (${statusLine(status)}). Check your connection, then try again.`;
}

/**
 * What a key check says when the reply is about the connection rather than the key: a server
 * error or a web page in place of the provider's answer means it could not be reached. Null
 * when the reply came from the provider.
 */
export function keyCheckFault(provider: string, status: number, body: unknown): string | null {
  if (status >= 500 || status === 511 || isPage(body)) return unreachableText(provider, status);
  return null;
}

/** A key check's 2xx reply: it passes only when the body has the shape the provider answers with. */
export function requireShape(provider: string, status: number, body: unknown, shaped: (record: Record<string, unknown>) => boolean): void {
  if (!isPlainRecord(body) || !shaped(body)) throw new Error(unexpectedReply(provider, status));
}

const TEXT_TYPE = /^\s*(text\/|application\/(json|xml|xhtml\+xml|problem\+json)|[^;]*\+(json|xml))/i;

/** Whether bytes said to be media are text instead: a page, JSON or XML, by their type or first bytes. */
export async function isTextInsteadOfMedia(bytes: Blob, contentType: string | null): Promise<boolean> {
  if (contentType && TEXT_TYPE.test(contentType)) return true;
  const head = new Uint8Array(await bytes.slice(0, 64).arrayBuffer());
  let at = head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf ? 3 : 0;
  while (at < head.length && [0x09, 0x0a, 0x0d, 0x20].includes(head[at]!)) at += 1;
  return at < head.length && [0x3c, 0x7b, 0x5b].includes(head[at]!);
}

export function notMediaText(provider: string, status: number, kind: string): string {
  return `${provider} answered unexpectedly (${statusLine(status)}): the reply is not ${kind === 'audio' ? 'audio' : `a ${kind}`}. Try again in a moment.`;
}

/** The media bytes of a 2xx reply; a page or a message in their place is refused. */
export async function mediaBlob(reply: Response, provider: string, kind: string): Promise<Blob> {
  const bytes = await reply.blob();
  if (bytes.size > 0 && (await isTextInsteadOfMedia(bytes, reply.headers.get('content-type')))) {
    throw new Error(notMediaText(provider, reply.status, kind));
  }
  return bytes;
}
