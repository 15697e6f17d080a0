// Which capability a request asks for, whether the attached files fit it, and the catalogue as text lines.

import { CAPABILITIES, capabilityById, inputListsOf } from './capabilities';
import { PhraseFinder } from './phraseFinder';
import type { Capability, MediaKind, OutputKind } from '../core/modelCards';

/** The model capabilities in the order the intent match tries them. */
export const MODEL_PRIORITY = [
  'lipsync',
  'talking-avatar',
  'dubbing',
  'speech-to-text',
  'video-to-audio',
  'sound-effects',
  'remix-audio',
  'music',
  'voice-change',
  'audio-separate',
  'text-to-speech',
  '3d-edit',
  'image-to-3d',
  'text-to-3d',
  'face-swap',
  'upscale-video',
  'upscale-image',
  'remove-background',
  'restore-image',
  'describe',
  'video-edit',
  'image-to-video',
  'text-to-video',
  'image-edit',
  'text-to-image',
];

/** The on-device tools the intent match may choose, in the order tried. */
export const LOCAL_ORDER = [
  'assemble-film',
  'add-audio',
  'extract-frame',
  'trim-video',
  'trim-audio',
  'speed-video',
  'speed-audio',
  'join-videos',
  'join-audio',
  'mix-audio',
  'overlay-image',
  'convert',
  'resize-video',
  'resize-image',
];

/** Words that name a kind of media in a request. */
export const KIND_WORDS: Record<'video' | 'audio' | 'image', string[]> = {
  video: ['video', 'clip', 'footage', 'movie'],
  audio: ['audio', 'music', 'song', 'voiceover', 'voice over', 'narration', 'track', 'sound', 'podcast'],
  image: ['image', 'photo', 'picture'],
};

export type FormatName = 'mp4' | 'webm' | 'gif' | 'mp3' | 'wav' | 'png' | 'jpg' | 'webp';

export const FORMAT_KINDS: Record<FormatName | 'jpeg', MediaKind> = {
  mp4: 'video',
  webm: 'video',
  gif: 'image',
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  webp: 'image',
  mp3: 'audio',
  wav: 'audio',
};

const TIME_UNIT = '(?:s|sec|secs|second|seconds|min|mins|minute|minutes)\\b';
const TIME_SOURCE = `(?:\\d+:\\d{2}(?:\\.\\d+)?|\\d+(?:\\.\\d+)?\\s*${TIME_UNIT})`;

/** One time in a request: 1:05, 0:02.5, 5 s, 2.5 seconds, 1 min. */
export const TIME_PATTERN = new RegExp(TIME_SOURCE);

/** A request test; the trim hits below are not all plain patterns. */
export interface RequestPattern {
  test(text: string): boolean;
}

const TRIM_VERB = /\b(?:cut|remove|drop|lose|skip|chop|delete|keep|take|use)\b/g;
const EDGE_SPAN = new RegExp(
  '\\b(?:first|last|final|opening|ending)\\s+(?:\\d+(?:\\.\\d+)?|one|two|three|four|five|six|seven|eight|nine|ten|half a|a)\\s*' + TIME_UNIT,
  'g',
);
const LINE_BREAK = /[\n\r\u2028\u2029]/;

/** A trim verb with a first/last span after it on the same line ("cut … the last 3 seconds"). Only the
 *  first verb of a line matters (a span after a later verb is also after the first), so each line is read
 *  once, where one pattern with `.*` between the two backtracks over the rest of the line for every verb. */
const VERB_THEN_EDGE_SPAN: RequestPattern = {
  test(text) {
    return text.split(LINE_BREAK).some((line) => {
      TRIM_VERB.lastIndex = 0;
      const verb = TRIM_VERB.exec(line);
      if (!verb) return false;
      EDGE_SPAN.lastIndex = verb.index + verb[0].length;
      return EDGE_SPAN.test(line);
    });
  },
};

/** Extra hits of the two trim tools: "cut the last 3 seconds", "0:05 to 0:10". A range starts only at the
 *  first digit of a number: a later digit of the same number meets the same text after it, and trying
 *  each one made a long run of digits quadratic. */
export const TRIM_PATTERNS: readonly RequestPattern[] = [
  VERB_THEN_EDGE_SPAN,
  new RegExp(`(?<!\\d)${TIME_SOURCE}\\s*(?:to|until|through|-|–)\\s*${TIME_SOURCE}`),
];

const TRIM_TOOLS = ['trim-video', 'trim-audio'];
const FORMAT_WORDS = '(mp4|webm|gif|mp3|wav|png|jpg|jpeg|webp)';
const NAMED_FORMAT = new RegExp(`\\b(?:to|as|into|in|format\\s*=)\\s*(?:(?:a|an)\\s+)?\\.?${FORMAT_WORDS}\\b`);
const LONE_FORMAT = new RegExp(`\\b${FORMAT_WORDS}\\b`);

function requireCapabilityRecord(id: string): Capability {
  return capabilityById(id) as Capability;
}

function missingFor(needed: MediaKind[], kinds: readonly string[]): MediaKind[] {
  const left = [...kinds];
  const missing: MediaKind[] = [];
  for (const kind of needed) {
    const at = left.indexOf(kind);
    if (at >= 0) left.splice(at, 1);
    else missing.push(kind);
  }
  return missing;
}

/** What the attached kinds lack for the capability's best-fitting input list; extra files are ignored. */
export function missingKinds(capability: Capability, kinds: readonly string[]): MediaKind[] {
  let best: MediaKind[] | null = null;
  for (const list of inputListsOf(capability)) {
    const missing = missingFor(list, kinds);
    if (best === null || missing.length < best.length) best = missing;
  }
  return best ?? [];
}

export function inputsFit(capability: Capability, kinds: readonly string[]): boolean {
  return missingKinds(capability, kinds).length === 0;
}

/** The format a request names ("to mp3", "as a gif", "format=png", or a format word alone); jpeg reads as jpg. */
export function namedFormat(text: string): FormatName | null {
  const lower = text.toLowerCase();
  const found = NAMED_FORMAT.exec(lower)?.[1] ?? LONE_FORMAT.exec(lower)?.[1];
  if (found === undefined) return null;
  return found === 'jpeg' ? 'jpg' : (found as FormatName);
}

export function outputKindFor(capability: Capability, kinds: readonly string[], text = ''): OutputKind {
  if (capability.id === 'overlay-image') return kinds.includes('video') ? 'video' : 'image';
  if (capability.id === 'convert') {
    const format = namedFormat(text);
    if (format) return FORMAT_KINDS[format];
    const attached = kinds.find((kind) => kind === 'video' || kind === 'audio' || kind === 'image');
    return (attached as MediaKind | undefined) ?? capability.output;
  }
  return capability.output;
}

/** Lower-cased text padded with one blank each side, so " mix " only hits the whole word. */
function plainForm(text: string): string {
  return ` ${text.toLowerCase()} `;
}

// A run of white space and punctuation becomes one blank. A lone blank already is one, so runs are
// matched only from a mark or from a blank with more after it: ordinary prose then needs few replacements.
const BLANK_RUN = /(?:[^\S ]|[.,;!?()"“”‘’])[\s.,;!?()"“”‘’]*| [\s.,;!?()"“”‘’]+/g;

/** The request as the on-device tools read it: punctuation blanked, white space collapsed, padded. */
export function normaliseRequest(plain: string): string {
  const blanked = plain.replace(BLANK_RUN, ' ').trim();
  return ` ${blanked} `;
}

const PHRASES = new PhraseFinder([
  ...CAPABILITIES.flatMap((capability) => [...capability.keywords, ...(capability.unless ?? [])]),
  ...Object.values(KIND_WORDS).flat(),
]);

// One match asks about the same two texts (the plain and the normalised form) hundreds of times, so the
// phrases found in the last few texts are kept: a long pasted request is then read once, not once a phrase.
const recentFinds = new Map<string, Set<string>>();
function phrasesIn(text: string): Set<string> {
  let found = recentFinds.get(text);
  if (!found) {
    found = PHRASES.find(text);
    if (recentFinds.size >= 4) recentFinds.delete(recentFinds.keys().next().value!);
    recentFinds.set(text, found);
  }
  return found;
}

const contains = (text: string, phrases: readonly string[]) =>
  phrases.some((phrase) => (PHRASES.knows(phrase) ? phrasesIn(text).has(phrase) : text.includes(phrase)));

/** An on-device tool hits when no veto occurs and a keyword (or, for trims, a trim pattern) does. */
export function toolHit(capability: Capability, normalised: string): boolean {
  if (contains(normalised, capability.unless ?? [])) return false;
  if (contains(normalised, capability.keywords)) return true;
  return TRIM_TOOLS.includes(capability.id) && TRIM_PATTERNS.some((pattern) => pattern.test(normalised));
}

/** The tools that hit, those whose input kind the request names first, each group in `LOCAL_ORDER` order. */
export function localToolHits(normalised: string): Capability[] {
  const hits = LOCAL_ORDER.map(requireCapabilityRecord).filter((tool) => toolHit(tool, normalised));
  const namesKind = (tool: Capability) => {
    const kind = tool.inputs[0];
    const words = kind && kind in KIND_WORDS ? KIND_WORDS[kind as keyof typeof KIND_WORDS] : [];
    return contains(normalised, words);
  };
  return [...hits.filter(namesKind), ...hits.filter((tool) => !namesKind(tool))];
}

/** The capability a request asks for, given the kinds of its attached files; never none. */
export function matchCapability(text: string, kinds: readonly string[]): Capability {
  const plain = plainForm(text);
  const hits = localToolHits(normaliseRequest(plain));
  const fittingTool = hits.find((tool) => inputsFit(tool, kinds));
  if (fittingTool) return fittingTool;
  for (const id of MODEL_PRIORITY) {
    const capability = requireCapabilityRecord(id);
    if (contains(plain, capability.keywords) && inputsFit(capability, kinds)) return capability;
  }
  const firstHit = hits[0];
  if (firstHit) return firstHit;
  if (kinds.includes('video')) return requireCapabilityRecord('video-edit');
  if (kinds.includes('image')) return requireCapabilityRecord('image-edit');
  if (kinds.includes('audio')) return requireCapabilityRecord('speech-to-text');
  return requireCapabilityRecord('text-to-image');
}

function capabilityLine(capability: Capability): string {
  const needs =
    capability.inputs.length === 0
      ? 'no inputs'
      : inputListsOf(capability)
          .map((list) => list.join(' + '))
          .join(' or ');
  const makes = capability.id === 'overlay-image' ? 'the same kind as its base' : capability.id === 'convert' ? 'the named format' : capability.output;
  const local = capability.local ? '; on this device, free' : '';
  return `- ${capability.id}: ${capability.description} (needs ${needs} -> ${makes}${local})`;
}

/** The catalogue described for the agent, one line per record. */
export function capabilityLines(): string {
  return CAPABILITIES.map(capabilityLine).join('\n');
}
