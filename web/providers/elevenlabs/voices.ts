// The key's voices: reading them, offering them as choices and matching a name to one.
import { asList, asRecord, asText, readReplyBody, textParam } from '../mediaAdapterRoutines';
import type { RunInput } from '../types';
import { refused, send } from './client';

export const DEFAULT_VOICE_ID = 'JBFqnCBsd6RMkjVDRZzb';
const MAX_VOICE_CHOICES = 80;
const VOICE_PAGE_SIZE = '100';
const VOICE_PAGES = 3;

export interface ElevenLabsVoice {
  name: string;
  owned: boolean;
  voice_id: string;
  category: string;
}

const CATEGORY_LABELS: Readonly<Record<string, string>> = {
  premade: 'Default',
  cloned: 'Cloned',
  professional: 'Professional clone',
  generated: 'Designed',
  famous: 'Iconic',
  high_quality: 'Studio',
  '': 'Voice',
};

export function voiceCategoryLabel(category: string): string {
  if (Object.hasOwn(CATEGORY_LABELS, category)) return CATEGORY_LABELS[category]!;
  const spaced = category.replaceAll('_', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function parseElevenLabsVoices(list: unknown): ElevenLabsVoice[] {
  const voices: ElevenLabsVoice[] = [];
  for (const item of asList(list)) {
    const record = asRecord(item);
    const id = asText(record.voice_id);
    if (id === null) continue;
    const category = asText(record.category) ?? '';
    voices.push({
      name: asText(record.name)?.trim() || id,
      owned: record.is_owner === true || ['cloned', 'generated', 'professional'].includes(category),
      voice_id: id,
      category,
    });
  }
  return [...voices.filter((voice) => voice.owned), ...voices.filter((voice) => !voice.owned)];
}

/** The key's voice library, always asked of ElevenLabs: up to three pages of 100. */
export async function elevenLabsVoices(key: string): Promise<ElevenLabsVoice[]> {
  const collected: unknown[] = [];
  let token: string | null = null;
  for (let page = 0; page < VOICE_PAGES; page += 1) {
    const query = new URLSearchParams({ page_size: VOICE_PAGE_SIZE, include_total_count: 'false' });
    if (token !== null) query.set('next_page_token', token);
    const reply = await send(key, '/v2/voices', { query: query.toString() });
    if (!reply.ok) throw await refused(reply, 'the voice list');
    const body = asRecord(await readReplyBody(reply));
    collected.push(...asList(body.voices));
    token = asText(body.next_page_token);
    if (body.has_more !== true || !token) break;
  }
  return parseElevenLabsVoices(collected);
}

export function asVoices(voices: unknown): ElevenLabsVoice[] {
  return asList(voices).filter((voice): voice is ElevenLabsVoice => typeof asRecord(voice).voice_id === 'string');
}

export function voiceChoices(voices: readonly ElevenLabsVoice[]): [string, string][] {
  const given = new Set<string>();
  return voices.slice(0, MAX_VOICE_CHOICES).map((voice) => {
    let label = `${voice.name} · ${voiceCategoryLabel(voice.category)}`;
    if (given.has(label)) label = `${label} (${voice.voice_id.slice(0, 4)})`;
    given.add(label);
    return [label, voice.voice_id];
  });
}

const looksLikeVoiceId = (text: string) => /^[A-Za-z0-9]{16,32}$/.test(text);

/** The voice id a typed value names: a choice label, an id, a name (or its part before " - "), else none. */
export function matchVoice(text: string, voices: readonly ElevenLabsVoice[]): string | null {
  const value = text.trim();
  const choice = voiceChoices(voices).find(([label]) => label === value);
  if (choice) return choice[1];
  if (voices.some((voice) => voice.voice_id === value)) return value;
  const wanted = value.toLowerCase();
  const named = voices.find((voice) => voice.name.toLowerCase() === wanted || (voice.name.split(' - ')[0] ?? '').trim().toLowerCase() === wanted);
  if (named) return named.voice_id;
  return looksLikeVoiceId(value) ? value : null;
}

export async function resolveElevenLabsVoice(key: string, input: RunInput): Promise<string> {
  const voice = textParam(input, 'voice') ?? DEFAULT_VOICE_ID;
  if (looksLikeVoiceId(voice)) return voice;
  const found = matchVoice(voice, await elevenLabsVoices(key));
  if (found === null) throw new Error(`ElevenLabs has no voice called "${voice}" in your library. Pick one in Adjust.`);
  return found;
}
