// Turns a provider's JSON answer into the files and the text it holds.
import { extensionFor, kindOf } from '../bridge/artifactRefs';
import { RESULT_HOST_DOMAINS } from './origins';
import type { OutputKind, RunOutput } from './types';

// The endings of a result address that mark it as a file (the open dialog's list is another one,
// `MEDIA_EXTENSIONS` in core/format).
export const MEDIA_URL_EXTENSIONS: readonly string[] = Object.freeze([
  'png',
  'jpg',
  'jpeg',
  'webp',
  'gif',
  'avif',
  'mp4',
  'mov',
  'webm',
  'mkv',
  'm4v',
  'mp3',
  'wav',
  'm4a',
  'ogg',
  'flac',
  'aac',
  'glb',
  'gltf',
  'obj',
  'fbx',
  'usdz',
  'ply',
  'stl',
  'zip',
]);

// Members that hold the provider's own links or the echoed input, never results.
const SKIPPED_MEMBERS = new Set(['logs', 'metrics', 'timings', 'urls', 'input']);
const TEXT_MEMBERS = ['text', 'transcript', 'transcription', 'output', 'caption', 'answer', 'result', 'content', 'description'];

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function looksLikeMedia(text: string): boolean {
  if (text.startsWith('data:')) return true;
  if (!text.startsWith('http://') && !text.startsWith('https://')) return false;
  const address = text.split('?')[0] ?? '';
  const ext = address.slice(address.lastIndexOf('.') + 1).toLowerCase();
  return (
    MEDIA_URL_EXTENSIONS.includes(ext) ||
    address.includes('/files/') ||
    address.includes(RESULT_HOST_DOMAINS.replicate) ||
    address.includes(RESULT_HOST_DOMAINS.fal)
  );
}

export function extractOutputs(value: unknown): RunOutput[] {
  const found: RunOutput[] = [];
  const walk = (item: unknown, field: string): void => {
    if (Array.isArray(item)) {
      for (const element of item) walk(element, field);
    } else if (isPlainRecord(item)) {
      const url = item.url;
      if (typeof url === 'string' && (url.startsWith('http') || url.startsWith('data:'))) {
        const contentType = typeof item.content_type === 'string' ? item.content_type : null;
        const ext = extensionFor(contentType, typeof item.file_name === 'string' ? item.file_name : url);
        found.push({ url, kind: kindOf(contentType, ext) as OutputKind, content_type: contentType, field });
        return;
      }
      for (const [name, member] of Object.entries(item)) {
        if (!SKIPPED_MEMBERS.has(name)) walk(member, name);
      }
    } else if (typeof item === 'string' && looksLikeMedia(item)) {
      found.push({ url: item, kind: kindOf(null, extensionFor(null, item)) as OutputKind, content_type: null, field });
    }
  };
  walk(value, '');
  const seen = new Set<string>();
  return found.filter((output) => !seen.has(output.url) && seen.add(output.url));
}

function usableText(text: string): boolean {
  return text.trim() !== '' && !looksLikeMedia(text);
}

export function extractText(value: unknown): string | null {
  if (typeof value === 'string') return usableText(value) ? value : null;
  if (Array.isArray(value)) {
    if (value.length === 0 || value.some((item) => typeof item !== 'string' || looksLikeMedia(item))) return null;
    const joined = value.join('');
    return joined.trim() === '' ? null : joined;
  }
  if (isPlainRecord(value)) {
    for (const name of TEXT_MEMBERS) {
      const member = value[name];
      if (typeof member === 'string' && usableText(member)) return member;
    }
  }
  return null;
}

const INPUT_MEMBER_BY_KIND: Record<string, string> = { video: 'video_url', audio: 'audio_url', '3d': 'model_url' };

export function buildMediaInput(prompt: string, pairs: readonly (readonly [string, string])[]): Record<string, unknown> {
  const input: Record<string, unknown> = {};
  if (prompt.trim() !== '') input.prompt = prompt;
  for (const [kind, reference] of pairs) {
    const member = INPUT_MEMBER_BY_KIND[kind] ?? 'image_url';
    if (!Object.hasOwn(input, member)) input[member] = reference;
  }
  return input;
}

/** The first limit code points of text (all of it without a limit). */
export function clipCodePoints(text: string, limit = Infinity): string {
  let count = 0;
  let end = 0;
  while (end < text.length && count < limit) {
    end += (text.codePointAt(end) ?? 0) > 0xffff ? 2 : 1;
    count += 1;
  }
  return text.slice(0, end);
}

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export function parseNumber(text: string): number | null {
  if (DECIMAL.test(text)) return Number(text);
  const infinite = /^([+-]?)(?:inf|infinity)$/i.exec(text);
  if (infinite) return infinite[1] === '-' ? -Infinity : Infinity;
  if (/^[+-]?nan$/i.test(text)) return NaN;
  return null;
}
