// What the agent is told about a file's sound and speech: plain sentences with times, measured
// from decoded samples and timed words. Loaded on first use.
import { speechSpan, type TimedWord } from '../conventions';

export const LOOKS = ['speech', 'sound', 'picture'] as const;

/** One channel of samples from −1 to 1 and its rate in samples per second. */
export type Samples = { samples: ArrayLike<number>; rate: number };

export interface Hearing {
  samples(file: Blob, name: string): Promise<Samples | null>;
  words(file: Blob, name: string): Promise<TimedWord[] | null>;
}

const WINDOW = 0.1;
const SILENCE_DB = -45;
const SILENCE_MIN_SECONDS = 0.6;
const SILENCES_LISTED = 10;
const PHRASE_GAP_SECONDS = 1.2;
const BREAK_SECONDS = 4;
const PHRASES_LISTED = 14;
const PHRASE_CHARS = 70;
const OUTSIDE_CHARS = 60;
const JUMP_DB = 6;
// Sums and differences of times pick up rounding noise (6 × 0.1 is 0.6000000000000001).
const EPSILON = 1e-9;

const UNREADABLE = 'Sound: it has no sound, or the sound could not be read.';
const NO_WORDS = 'Speech: no words were heard (no speech or singing, or nothing could transcribe it).';

const time = (seconds: number) => `${seconds.toFixed(1)} s`;
const whole = (x: number) => String(Math.round(x) || 0);
const firstChars = (text: string, count: number) => Array.from(text).slice(0, count).join('');
const hasLetterOrDigit = (text: string) => /[\p{L}\p{N}]/u.test(text);

/** The power mean of levels in dBFS. */
function powerMean(levels: readonly number[]): number {
  let sum = 0;
  for (const level of levels) sum += 10 ** (level / 10);
  return 10 * Math.log10(sum / levels.length);
}

/** Loudness in dBFS of every whole window from the start; a last partial window is dropped. */
export function loudness(samples: ArrayLike<number>, rate: number, window = WINDOW): number[] {
  const size = Math.max(1, Math.round(rate * window));
  const levels: number[] = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let sum = 0;
    for (let k = start; k < start + size; k += 1) sum += samples[k]! * samples[k]!;
    levels.push(10 * Math.log10(sum / size + 1e-12));
  }
  return levels;
}

function silences(levels: readonly number[], window: number): [number, number][] {
  const found: [number, number][] = [];
  let start = -1;
  for (let k = 0; k <= levels.length; k += 1) {
    const quiet = k < levels.length && levels[k]! < SILENCE_DB;
    if (quiet && start < 0) start = k;
    if (!quiet && start >= 0) {
      if ((k - start) * window >= SILENCE_MIN_SECONDS - EPSILON) found.push([start * window, k * window]);
      start = -1;
    }
  }
  return found;
}

export function soundFindings(levels: readonly number[], window = WINDOW): string[] {
  if (levels.length === 0) return ['Sound: it has no sound.'];
  const length = time(levels.length * window);
  const heard = levels.filter((level) => level >= SILENCE_DB);
  if (heard.length === 0) return [`Sound: silent all the way through (${length}).`];
  const findings = [`Sound: ${length} long, average level ${whole(powerMean(heard))} dBFS.`];

  const quiet = silences(levels, window);
  if (quiet.length === 0) findings.push(`No silences longer than ${SILENCE_MIN_SECONDS} s.`);
  else {
    const listed = quiet.slice(0, SILENCES_LISTED).map(([start, end]) => `${time(start)}–${time(end)}`);
    const more = quiet.length > SILENCES_LISTED ? ` and ${quiet.length - SILENCES_LISTED} more` : '';
    findings.push(`Silent stretches: ${listed.join(', ')}${more}.`);
  }

  const perBlock = Math.max(1, Math.round(1 / window));
  const blocks: number[] = [];
  for (let start = 0; start + perBlock <= levels.length; start += perBlock) blocks.push(powerMean(levels.slice(start, start + perBlock)));
  if (blocks.length < 2) return findings;

  let loudest = 0;
  for (let k = 1; k < blocks.length; k += 1) if (blocks[k]! > blocks[loudest]!) loudest = k;
  findings.push(`Loudest around ${time(loudest + 0.5)}.`);

  let jumpAt = -1;
  let jump = -Infinity;
  for (let k = 2; k < blocks.length; k += 1) {
    const [before, previous] = [blocks[k - 2]!, blocks[k - 1]!];
    // A rise out of silence is not a jump: both blocks before it must be heard.
    if (before < SILENCE_DB || previous < SILENCE_DB) continue;
    const rise = blocks[k]! - (before + previous) / 2;
    if (rise > jump) [jump, jumpAt] = [rise, k];
  }
  if (jumpAt >= 0 && jump >= JUMP_DB) {
    findings.push(`The biggest jump in loudness is at about ${time(jumpAt)} (+${whole(jump)} dB): often a drop, a chorus or an entrance.`);
  }
  return findings;
}

export function speechFindings(words: readonly TimedWord[] | null | undefined, duration: number | null | undefined): string[] {
  const kept = (words ?? []).filter((word) => hasLetterOrDigit(word.text)).sort((a, b) => a.start - b.start);
  const span = speechSpan(kept);
  if (!span) return [NO_WORDS];
  const { first, last } = span;
  const known = duration !== null && duration !== undefined && Number.isFinite(duration);
  const findings: string[] = [];

  const after = known && last < duration - 0.5 ? ` or after ${time(last)}` : '';
  findings.push(
    `Speech or singing runs from ${time(first)} to ${time(last)}${known ? ` of ${time(duration)}` : ''}. There are no words before ${time(first)}${after}.`,
  );

  const outside = kept.filter((word) => word.start < first || word.start > last);
  if (outside.length > 0) {
    const texts = firstChars(outside.map((word) => word.text).join(' '), OUTSIDE_CHARS);
    findings.push(`A few isolated words outside that span ("${texts}") are probably mis-heard music, not the voice.`);
  }

  const phrases: { start: number; end: number; words: string[] }[] = [];
  for (const word of kept) {
    if (word.start < first || word.start > last) continue;
    const current = phrases.at(-1);
    if (current && word.start - current.end <= PHRASE_GAP_SECONDS + EPSILON) {
      current.end = word.end;
      current.words.push(word.text);
    } else phrases.push({ start: word.start, end: word.end, words: [word.text] });
  }

  for (let k = 1; k < phrases.length; k += 1) {
    const gap = phrases[k]!.start - phrases[k - 1]!.end;
    if (gap >= BREAK_SECONDS - EPSILON) {
      findings.push(`No words from ${time(phrases[k - 1]!.end)} to ${time(phrases[k]!.start)} (a ${whole(gap)} s break).`);
    }
  }

  const listed = phrases
    .slice(0, PHRASES_LISTED)
    .map((phrase) => `[${time(phrase.start)}–${time(phrase.end)}] ${firstChars(phrase.words.join(' '), PHRASE_CHARS)}`);
  const more = phrases.length > PHRASES_LISTED ? ` · …${phrases.length - PHRASES_LISTED} more phrases` : '';
  findings.push(`Phrases: ${listed.join(' · ')}${more}`);
  return findings;
}

/** Finding sentences about a file for the looks asked; bad media gives a finding, never a failure. */
export async function examine(file: Blob, name: string, looks: readonly string[], hearing: Hearing): Promise<string[]> {
  const wantsSound = looks.includes('sound');
  const wantsSpeech = looks.includes('speech');
  if (!wantsSound && !wantsSpeech) return [];
  const heard = await hearing.samples(file, name).catch(() => null);
  if (!heard) return [UNREADABLE];
  const duration = heard.samples.length / heard.rate;
  const findings: string[] = [];
  if (wantsSound) findings.push(...soundFindings(loudness(heard.samples, heard.rate)));
  if (wantsSpeech) {
    const words = await hearing.words(file, name).catch(() => null);
    findings.push(...speechFindings(words, duration));
  }
  return findings;
}
