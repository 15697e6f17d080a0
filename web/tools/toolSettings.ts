// An on-device step's settings read from the user's own words ("music at 30% and fade out over
// 3 seconds") by fixed phrase rules: the same text always gives the same settings, with no model call.

import { namedFormat } from '../catalogue/intent';
import type { StepInput } from '../catalogue/localTools';

export type ToolSettings = Record<string, number | string | boolean>;

const NUMBER_WORDS: Readonly<Record<string, number>> = {
  a: 1,
  an: 1,
  one: 1,
  two: 2,
  three: 3,
  four: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  fifteen: 15,
  twenty: 20,
  thirty: 30,
  'half a': 0.5,
};

// A number: digits with an optional decimal part, or a number word followed by a blank or a hyphen;
// never straight after a letter, a digit or a dot.
const NUM = `(?<![a-z0-9.])(\\d+(?:\\.\\d+)?|(?:half a|an|a|one|two|three|four|five|six|seven|eight|nine|ten|fifteen|twenty|thirty)(?=[ -]))`;
const UNIT_WORDS = 'seconds|second|secs|sec|s|minutes|minute|mins|min|m';
const UNIT = `(${UNIT_WORDS})\\b`;
const NUM_UNIT = `${NUM}[ -]?${UNIT}`;
const CLOCK = `(?<![a-z0-9.])(\\d+):(\\d{2}(?:\\.\\d+)?)(?![0-9])`;
/** A time value: m:ss, or a number with a unit. */
const TIME = `(?:(?<![a-z0-9.])\\d+:\\d{2}(?:\\.\\d+)?(?![0-9])|${NUM}[ -]?${UNIT})`.replace(/\((?!\?)/g, '(?:');

const re = (source: string, flags = '') => new RegExp(source, flags);

function numberValue(text: string): number {
  return Object.hasOwn(NUMBER_WORDS, text) ? NUMBER_WORDS[text]! : Number(text);
}

function unitFactor(unit: string | undefined): number {
  return unit && unit.startsWith('m') ? 60 : 1;
}

/** Seconds of a spoken time: m:ss, or a number or number word with an optional unit (seconds without one). */
export function readSpokenTime(text: string): number | null {
  const value = text.trim().toLowerCase();
  const clock = re(`^${CLOCK}$`).exec(value);
  if (clock) return Number(clock[1]) * 60 + Number(clock[2]);
  const spoken = re(`^${NUM}(?:[ -]?${UNIT})?$`).exec(value);
  if (spoken) return numberValue(spoken[1]!) * unitFactor(spoken[2]);
  // A number word alone has no blank after it for the pattern to see.
  return Object.hasOwn(NUMBER_WORDS, value) ? NUMBER_WORDS[value]! : null;
}

/** A level from a number: a percentage when marked as one or above 2, else the value itself. */
export function readLevel(value: number, percent: boolean): number {
  return percent || value > 2 ? value / 100 : value;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

function normalise(text: string): string {
  return ` ${text.toLowerCase().replace(/\s+/g, ' ').trim()} `;
}

function timeOf(match: RegExpExecArray | null, group = 0): number | null {
  return match ? readSpokenTime(match[group]!) : null;
}

function amountOf(match: RegExpExecArray | null): number | null {
  return match ? numberValue(match[1]!) * unitFactor(match[2]) : null;
}

// ---- Time range and words ----

const KEEP_VERBS = ['keep', 'keeping', 'use', 'using', 'take', 'only', 'just', 'to', 'leave', 'save', 'want'];
const REMOVE_VERBS = ['trim', 'cut', 'remove', 'drop', 'lose', 'skip', 'chop', 'delete', 'strip', 'without'];
const VERB = re(`\\b(${[...KEEP_VERBS, ...REMOVE_VERBS].join('|')})\\b`, 'g');

function timeRange(t: string, out: ToolSettings): void {
  const ranges = [
    re(`\\b(?:from|between) (\\d+(?:[:.]\\d+)?) ?(?:s|secs?|seconds?)?\\b ?(?:to|and|until|through|-|–) ?(\\d+(?:[:.]\\d+)?)(?: ?(?:s|secs?|seconds?)\\b)?`),
    re(`(${TIME}) ?(?:to|until|through|-|–) ?(${TIME})`),
  ];
  for (const range of ranges) {
    const match = range.exec(t);
    const start = match ? readSpokenTime(match[1]!) : null;
    const end = match ? readSpokenTime(match[2]!) : null;
    if (start !== null && end !== null && end > start) {
      out.start = start;
      out.end = end;
      return;
    }
  }
  let sense: 'keep' | 'remove' = 'remove';
  let since = 0;
  for (const phrase of t.matchAll(re(`\\b(first|opening|last|final|ending) ${NUM_UNIT}`, 'g'))) {
    const verbs = [...t.slice(since, phrase.index).matchAll(VERB)];
    const verb = verbs.at(-1)?.[1];
    if (verb) sense = KEEP_VERBS.includes(verb) ? 'keep' : 'remove';
    since = phrase.index + phrase[0].length;
    const n = numberValue(phrase[2]!) * unitFactor(phrase[3]);
    const opening = phrase[1] === 'first' || phrase[1] === 'opening';
    if (opening && sense === 'remove') out.start = n;
    else if (opening) out.end = n;
    else if (sense === 'remove') out.end = -n;
    else out.start = -n;
  }
  for (const phrase of t.matchAll(re(`${NUM_UNIT} (?:off|from|at) (?:the )?(start|beginning|front|end)\\b`, 'g'))) {
    const n = numberValue(phrase[1]!) * unitFactor(phrase[2]);
    if (phrase[3] === 'end') out.end = -n;
    else out.start = n;
  }
  if (out.end === undefined) {
    const to = re(`\\b(?:shorten|trim|cut)(?: (?:it|this|that|the [a-z]+))?(?: down)? to ${NUM_UNIT}`).exec(t) ?? re(`\\bmake it ${NUM_UNIT}`).exec(t);
    const n = amountOf(to);
    if (n !== null) out.end = n;
  }
  if (out.start === undefined) {
    const start = timeOf(re(`\\b(?:start|starts|starting|begin|begins|beginning) (?:at|from) (${TIME})`).exec(t), 1);
    if (start !== null) out.start = start;
  }
  if (out.end === undefined) {
    const end = timeOf(re(`(?:\\b(?:end|ends|ending|stop|stops|stopping) at|\\buntil|\\bup to) (${TIME})`).exec(t), 1);
    if (end !== null) out.end = end;
  }
}

const VOCAL = '(?:vocals|vocal|voices|voice|singing|singer|lyrics|words|speech|talking|speaking|rapping|rap|verse)\\b';
const ONSET =
  `(?:(?:the )?${VOCAL} (?:starts|starting|start|begins|beginning|begin|comes in|come in|kicks in|kick in)` +
  `|(?:he|she|they|someone|the singer) (?:starts|start|begins|begin)(?: to)? (?:singing|sing|talking|talk|speaking|speak|rapping|rap))\\b`;

function words(t: string): string | null {
  const before =
    re(`\\b(?:before|until|till|up to)(?: (?:where|when))? (?:${ONSET}|(?:(?:the|any) )?${VOCAL})`).test(t) ||
    (re(`\\b(?:intro|beginning|opening|instrumental|interlude)\\b`).test(t) && re(`\\b(?:without|no) (?:(?:the|any) )?${VOCAL}`).test(t)) ||
    re(`\\binstrumental (?:intro|beginning|opening)\\b`).test(t) ||
    re(`\\b(?:to|until) (?:the )?(?:start|beginning) of (?:the )?${VOCAL}`).test(t);
  if (before) return 'before';
  const from =
    re(`\\b(?:from|when|where|once|at)(?: (?:where|when))? ${ONSET}`).test(t) ||
    re(`\\b(?:start|starting) (?:at|from) (?:the )?${VOCAL}`).test(t) ||
    re(`\\bfrom (?:the )?(?:start|beginning) of (?:the )?${VOCAL}`).test(t);
  if (from) return 'from';
  const after = re(`\\bafter (?:the )?(?:(?:last|final) )?${VOCAL}`).test(t) || re(`\\b(?:just|only|keep) (?:the )?outro\\b`).test(t);
  return after ? 'after' : null;
}

// ---- Speed ----

function speed(t: string, out: ToolSettings): void {
  const percent = re(`${NUM} ?(?:%|percent) (slower|faster)\\b`).exec(t);
  const times = re(`(?<![a-z0-9.])(\\d+(?:\\.\\d+)?)x\\b`).exec(t) ?? re(`\\bx(\\d+(?:\\.\\d+)?)\\b`).exec(t);
  if (percent) {
    const n = numberValue(percent[1]!) / 100;
    out.speed = percent[2] === 'slower' ? 1 - n : 1 + n;
  } else if (times) out.speed = Number(times[1]);
  else if (/\bhalf[ -]speed\b/.test(t)) out.speed = 0.5;
  else if (/\b(?:double speed|twice as fast)\b/.test(t)) out.speed = 2;
  else if (/\bnightcore\b/.test(t)) out.speed = 1.25;
  else if (/\b(?:slow|slowed|slower|slowing|slow-mo|slowmo|slow motion|daycore|chopped)\b/.test(t)) {
    out.speed = /\b(?:slow-mo|slowmo|slow motion)\b/.test(t) ? 0.5 : 0.8;
  } else if (/\b(?:speed up|speed it up|faster|sped up|sped-up)\b/.test(t)) out.speed = 1.25;
  const pitchFollows = /\b(?:slowed|nightcore|daycore|chopped|deeper|lower the pitch|lower pitch)\b/.test(t) || /\bpitch(?:ed)?[ -]?(?:down|up)\b/.test(t);
  if (pitchFollows) out.pitch = 'follow';
  if (/\bkeep (?:the )?(?:same )?pitch\b|\bsame pitch\b/.test(t)) out.pitch = 'keep';
  if (/\breverb\b/.test(t)) out.reverb = /\b(?:heavy|lots of|a lot of|more|big) reverb\b/.test(t) ? 'heavy' : 'light';
}

// ---- Fades and gaps ----

const MUSIC_WORD = '(?:the )?(?:music|song|soundtrack|track|audio|sound)';

function fades(t: string, out: ToolSettings, names: ('fade_in' | 'fade_out')[]): void {
  if (/\bno fade|\bwithout (?:a )?fade/.test(t)) {
    for (const name of names) out[name] = 0;
    return;
  }
  for (const name of names) {
    const direction = name === 'fade_in' ? 'in' : 'out';
    const length =
      amountOf(re(`\\bfade[sd]?(?: ${MUSIC_WORD})? ${direction}(?: (?:over|of|for|in|lasting))? ${NUM_UNIT}`).exec(t)) ??
      amountOf(re(`${NUM}[ -]?${UNIT}[ -]fade[ -]${direction}\\b`).exec(t));
    if (length !== null) out[name] = length;
    else if (re(`\\bfade[sd]?(?: ${MUSIC_WORD})?(?: in and)? ${direction}\\b`).test(t) || /\bfades\b/.test(t)) out[name] = 1;
  }
}

function gap(t: string, out: ToolSettings): void {
  const n = amountOf(re(`${NUM_UNIT} (?:of )?(?:gap|pause|silence|break)\\b`).exec(t)) ?? amountOf(re(`\\b(?:gap|pause|silence|break) of ${NUM_UNIT}`).exec(t));
  if (n !== null) out.gap = n;
}

// ---- Volume mentions ----

const TARGETS = [
  'voice over',
  'voiceover',
  'narrations',
  'narration',
  'soundtrack',
  'original',
  'footage',
  'speech',
  'music',
  'voice',
  'sound',
  'video',
  'audio',
  'track',
  'clips',
  'clip',
  'song',
];

type Mention = { target: string | null; level: number };

// A level's number never starts a time value: "starts at 0:05" says when, not how loud.
const NOT_A_TIME = `(?![0-9]|\\.[0-9]|:[0-9]|[ -]?(?:${UNIT_WORDS})\\b)`;

function volumeMentions(t: string): Mention[] {
  const mentions: Mention[] = [];
  const phrase = re(`\\b(${TARGETS.join('|')})\\b[^.,;]{0,28}?\\b(?:volume of|at|to|volume) ${NUM}${NOT_A_TIME}( ?(?:%|percent\\b))?`, 'g');
  for (const match of t.matchAll(phrase)) {
    mentions.push({ target: match[1]!, level: Math.min(readLevel(numberValue(match[2]!), Boolean(match[3])), 2) });
  }
  if (mentions.length === 0 && /\b(?:volume|quiet|loud|music|audio|sound|track)/.test(t)) {
    const lone = re(`${NUM} ?(?:%|percent\\b)(?: (?:volume|loud|loudness))?`).exec(t);
    if (lone) mentions.push({ target: null, level: Math.min(readLevel(numberValue(lone[1]!), true), 2) });
  }
  return mentions.map((mention) => ({ ...mention, level: round3(mention.level) }));
}

/** Matches targets to sound tracks: by title word first, else the next unused position. */
function trackMatcher(inputs: readonly StepInput[]) {
  const sounds = inputs.filter((input) => input.kind === 'audio');
  const used = new Set<number>();
  return (target: string | null): number => {
    const word = target?.split(' ')[0];
    let at = word ? sounds.findIndex((sound, i) => !used.has(i) && sound.title.toLowerCase().includes(word)) : -1;
    if (at < 0) for (at = 0; used.has(at); at += 1);
    used.add(at);
    return at;
  };
}

const isPictureTarget = (target: string | null) => target !== null && /video|original|clip|footage/.test(target);

const QUIET_WORDS = '(?:quiet|quietly|quieter|soft|softly|softer|low volume|lower volume|subtle|faint|faintly)';

function addedAudio(t: string, inputs: readonly StepInput[], out: ToolSettings): void {
  const track = trackMatcher(inputs);
  for (const mention of volumeMentions(t)) {
    if (isPictureTarget(mention.target)) {
      out.video_volume = mention.level;
      continue;
    }
    const at = track(mention.target);
    if (at === 0) out.volume = mention.level;
    else if (at === 1) out.volume_2 = mention.level;
  }
  const silenced =
    /\b(?:mute|silence) the (?:video|original|clip)\b/.test(t) ||
    /\b(?:replace|swap|remove|drop|strip|without|no)(?: the)?(?: (?:video's|videos|video|original|existing|current|its))?(?: own)? (?:audio|sound)\b/.test(t) ||
    /\binstead of (?:the )?(?:original|existing|its)\b/.test(t);
  if (silenced) out.video_volume = 0;
  if (out.volume === undefined && re(`\\b${QUIET_WORDS}\\b`).test(t)) out.volume = 0.3;
  const start =
    re(`\\b(?:starts|starting|start|begins|beginning|begin|comes in|come in|kicks in|kick in|enters|enter) (?:at|from|after) (${TIME})`).exec(t) ??
    re(`\\bafter (${TIME})`).exec(t) ??
    re(`(${TIME}) (?:in|into)\\b`).exec(t) ??
    re(`\\bdelay(?:ed)?(?: (?:by|of))? (${TIME})`).exec(t);
  const seconds = timeOf(start, 1);
  if (seconds !== null) out.start = seconds;
  fades(t, out, ['fade_out']);
  if (/\b(?:loop|looped|looping|repeat|repeating)\b/.test(t)) out.loop = true;
}

const MIX_WORD = '(music|song|soundtrack|track|voiceover|voice over|voice|narration|speech|sound)';

function mix(t: string, inputs: readonly StepInput[], out: ToolSettings): void {
  const track = trackMatcher(inputs);
  for (const mention of volumeMentions(t)) {
    const at = track(mention.target);
    if (at < 4) out[`volume_${at + 1}`] = mention.level;
  }
  const named = re(`\\b(?:${MIX_WORD} )?(?:starts|starting|start|begins|beginning|begin|comes in|come in|enters|enter) (?:at|from|after) (${TIME})`).exec(t);
  const plain = named ? null : (re(`\\bafter (${TIME})`).exec(t) ?? re(`\\bdelay(?:ed)?(?: (?:by|of))? (${TIME})`).exec(t));
  const seconds = named ? readSpokenTime(named[2]!) : timeOf(plain, 1);
  if (seconds === null) return;
  const word = named?.[1]?.split(' ')[0];
  const sounds = inputs.filter((input) => input.kind === 'audio');
  const found = word ? sounds.findIndex((sound) => sound.title.toLowerCase().includes(word)) : -1;
  const at = found >= 0 && found < 4 ? found : 1;
  out[`start_${at + 1}`] = seconds;
}

// ---- Shapes ----

const LISTED_SHAPES: [string, number][] = [
  ['16:9', 16 / 9],
  ['9:16', 9 / 16],
  ['1:1', 1],
  ['4:5', 4 / 5],
];

function widthOf(t: string): number | null {
  const width =
    /(?<![0-9])(\d{2,4}) ?(?:px|pixels|pixel)\b(?: wide)?/.exec(t) ??
    /\bwidth(?: (?:of|to|is))? (\d{2,4})(?![0-9])/.exec(t) ??
    /(?<![0-9])(\d{2,4}) wide\b/.exec(t);
  return width ? Number(width[1]) : null;
}

function shape(t: string, out: ToolSettings): void {
  const ratio = [...t.matchAll(/(?<![0-9])(9|16|1|4)(?::|x|×)(16|9|1|5)(?![0-9])/g)]
    .map((match) => `${match[1]}:${match[2]}`)
    .find((text) => LISTED_SHAPES.some(([listed]) => listed === text));
  if (ratio) out.aspect = ratio;
  else if (/\b(?:vertical|portrait|tiktok|reels|reel|shorts|story|stories)\b/.test(t)) out.aspect = '9:16';
  else if (/\b(?:landscape|widescreen|horizontal|youtube)\b/.test(t)) out.aspect = '16:9';
  else if (/\bsquare\b/.test(t)) out.aspect = '1:1';
  const dimensions = /(?<![0-9])(\d{3,4}) ?(?:x|×) ?(\d{3,4})(?![0-9])/.exec(t);
  if (dimensions) {
    const width = Number(dimensions[1]);
    out.width = width;
    const listed = LISTED_SHAPES.find(([, value]) => Math.abs(value - width / Number(dimensions[2])) <= 0.01);
    if (listed) out.aspect = listed[0];
  } else {
    const width = widthOf(t);
    if (width !== null) out.width = width;
  }
  if (
    /\b(?:contain|letterbox|pad|padding|bars|whole (?:image|video|picture|frame)|without cropping|no crop|no cropping|don't crop|dont crop|do not crop|fit inside)\b/.test(
      t,
    )
  ) {
    out.fit = 'contain';
  } else if (/\b(?:crop|cover|fill)\b/.test(t)) out.fit = 'cover';
  if (/\bwhite (?:bars|background|padding|border)\b/.test(t)) out.background = 'white';
  else if (/\btransparent (?:bars|background|padding)\b/.test(t)) out.background = 'transparent';
}

// ---- Film ----

const CLIP_WORD = "(?:clip|video|footage)(?:s'|'s|s’|’s|s|'|’)?";

function film(t: string, out: ToolSettings): void {
  shape(t, out);
  delete out.width;
  delete out.background;
  if (out.aspect !== undefined && !['original', '16:9', '9:16', '1:1'].includes(String(out.aspect))) delete out.aspect;
  for (const mention of volumeMentions(t)) {
    const target = mention.target;
    if (target === null) continue;
    if (['music', 'song', 'soundtrack', 'track'].includes(target)) out.music_volume = mention.level;
    else if (['voiceover', 'voice over', 'voice', 'narration', 'narrations', 'speech'].includes(target)) {
      out.narration_volume = mention.level;
    } else if (isPictureTarget(target)) out.clip_volume = mention.level;
  }
  if (out.music_volume === undefined) {
    const quiet = '(?:quiet|quietly|quieter|soft|softly|softer|low|lower|subtle|faint|faintly|gentle|gently)';
    const quietMusic = re(`\\b${quiet} (?:background )?(?:music|soundtrack|song)\\b`).test(t) || re(`\\b(?:music|soundtrack|song) ${quiet}\\b`).test(t);
    if (quietMusic) out.music_volume = 0.15;
  }
  if (
    /\b(?:mute|silence) the (?:clips|clip|videos|video|footage)\b/.test(t) ||
    re(`\\b(?:without|no|drop|remove|strip|lose|mute)(?: the)? ${CLIP_WORD}(?: own)? (?:sound|audio)\\b`).test(t)
  ) {
    out.clip_volume = 0;
  } else if (re(`\\bkeep the ${CLIP_WORD}(?: own)? (?:sound|audio)\\b`).test(t)) out.clip_volume = 1;
  fades(t, out, ['fade_out']);
  const spoken = '(?:narrations?|voice ?overs?|voices?|speech|lines?)';
  const noHold =
    re(
      `\\b(?:cut|trim|clip|shorten)(?: (?:the|each))? ${spoken}(?: down)? to(?: (?:the|its|their))? (?:clips?|videos?|scenes?|shots?|picture|footage)\\b`,
    ).test(t) || /(?:\bno|\bdon't|\bdont|\bdo not|\bnever|\bwithout) (?:hold|holding)\b/.test(t);
  const hold =
    /\bhold(?: on)?(?: (?:the|each))? (?:last|final|end) frames?\b/.test(t) ||
    /\bhold (?:each|the|every) (?:clips?|scenes?|shots?)\b/.test(t) ||
    /\bfreeze(?: on)?(?: the)? (?:last|final) frames?\b/.test(t) ||
    re(`\\bhold (?:for|until) the ${spoken}\\b`).test(t);
  if (noHold) out.hold = false;
  else if (hold) out.hold = true;
  if (/(?:\bno|\bdon't|\bdont|\bdo not|\bwithout) (?:duck|ducking)\b/.test(t) || /\bkeep the music (?:steady|level|constant)\b/.test(t)) {
    out.duck = false;
  }
}

// ---- Pictures and frames ----

function overlay(t: string, out: ToolSettings): void {
  const vertical = /\b(top|upper|bottom|lower)\b/.exec(t)?.[1];
  const side = /\b(left|right)\b/.exec(t)?.[1];
  const top = vertical === 'top' || vertical === 'upper';
  if (vertical && side) out.position = `${top ? 'top' : 'bottom'}-${side}`;
  else if (/\b(?:center|centre|centered|centred|middle)\b/.test(t)) out.position = 'center';
  else if (vertical) out.position = top ? 'top-right' : 'bottom-right';
  else if (side) out.position = `bottom-${side}`;

  const before = re(`${NUM} ?(%|percent\\b)? ?(opacity|opaque|transparent|transparency)\\b`).exec(t);
  const after = before ? null : re(`\\bopacity(?: (?:of|at|to))? ${NUM} ?(%|percent\\b)?`).exec(t);
  const found = before ?? after;
  if (found) {
    const level = Math.min(readLevel(numberValue(found[1]!), Boolean(found[2])), 1);
    const seeThrough = found[3] === 'transparent' || found[3] === 'transparency';
    out.opacity = round3(seeThrough ? 1 - level : level);
  } else if (/\b(?:semi-transparent|semitransparent|semi transparent|translucent|see-through|see through|seethrough|faint|subtle)\b/.test(t)) {
    out.opacity = 0.5;
  }
  const size =
    re(`${NUM} ?(?:%|percent) of the (?:width|frame|image|video)\\b`).exec(t) ??
    re(`${NUM} ?(?:%|percent) (?:wide|size|width)\\b`).exec(t) ??
    re(`\\bsize(?: (?:of|at|to))? ${NUM}`).exec(t);
  if (size) out.size = Math.min(100, Math.max(1, numberValue(size[1]!)));
  else if (/\b(?:small|tiny|little|discreet)\b/.test(t)) out.size = 12;
  else if (/\b(?:large|big|huge|prominent)\b/.test(t)) out.size = 35;
}

function frameTime(t: string, out: ToolSettings): void {
  if (/\b(?:last|final|end|ending) frame\b|\bat the end\b/.test(t)) out.time = 'last';
  else if (/\b(?:first|opening|start|starting) frame\b|\bat the (?:start|beginning)\b/.test(t)) out.time = 'first';
  else if (/\b(?:middle|half way|halfway)\b/.test(t)) out.time = 'middle';
  else {
    const at =
      timeOf(re(`(?:\\b(?:at|from) |@ ?)(${TIME})`).exec(t), 1) ??
      timeOf(re(`(${TIME}) (?:in|mark)\\b`).exec(t), 1) ??
      (() => {
        const second = re(`\\bat(?: second)? ${NUM}`).exec(t);
        return second ? numberValue(second[1]!) : null;
      })();
    if (at !== null && Number.isFinite(at)) out.time = String(at);
  }
}

// ---- Words on screen ----

const QUOTATION = /["“”]([^"“”]*)["“”]/g;

function quotations(original: string): string[] {
  return [...original.matchAll(QUOTATION)].map((match) => match[1]!);
}

function captions(original: string, t: string, out: ToolSettings): void {
  const quoted = quotations(original)
    .map((text) => text.trim())
    .find((text) => text.length >= 3);
  if (quoted !== undefined) out.text = quoted;
  if (/\b(?:box|boxed|on a box|on a dark box|on a black box|background box|highlight box)\b/.test(t)) out.style = 'boxed';
  if (/\bat the top\b|\btop of the (?:screen|video|frame)\b/.test(t)) out.position = 'top';
  else if (/\bin the middle\b|\bcentred\b|\bcentered\b|\bmiddle of the (?:screen|video|frame)\b/.test(t)) out.position = 'middle';
  if (/\b(?:big|large|bold and big|huge)\b/.test(t)) out.size = 'large';
  else if (/\b(?:small|subtle|little)\b/.test(t)) out.size = 'small';
  const perCaption = /(?<![0-9])(\d{1,2}) (?:words|word) (?:at a time|per caption|each)\b/.exec(t);
  if (perCaption) out.max_words = Number(perCaption[1]);
}

const WEB_ADDRESS = /(?<![a-z0-9.@-])(?:https?:\/\/)?(?:[a-z0-9-]+\.)+[a-z]{2,}(?![a-z0-9-])(?:\/[^\s"“”]*)?/gi;

function titleCard(original: string, t: string, out: ToolSettings): void {
  const quoted: [number, number][] = [];
  const texts: string[] = [];
  for (const match of original.matchAll(QUOTATION)) {
    quoted.push([match.index, match.index + match[0].length]);
    if (match[1]!.length >= 1 && match[1]!.length <= 140) texts.push(match[1]!);
  }
  ['title', 'subtitle', 'footer'].forEach((name, i) => {
    if (texts[i] !== undefined) out[name] = texts[i]!;
  });
  for (const match of original.matchAll(WEB_ADDRESS)) {
    if (quoted.some(([from, to]) => match.index >= from && match.index < to)) continue;
    out.footer = match[0].replace(/\.$/, '');
    break;
  }
  const shaped: ToolSettings = {};
  shape(t, shaped);
  if (shaped.aspect !== undefined && shaped.aspect !== 'original') out.aspect = shaped.aspect;
  if (/\b(?:tiktok|tik tok|reel|reels|short|shorts|stories|story|vertical|portrait)\b/.test(t)) out.aspect = '9:16';
  else if (/\b(?:linkedin|linked in|instagram feed|feed post)\b/.test(t)) out.aspect = '4:5';
  else if (/\byoutube\b(?! shorts?\b)|\blandscape\b|\bwidescreen\b/.test(t)) out.aspect = '16:9';
  if (out.aspect !== undefined) out.size_from = 'aspect';
  const seconds = amountOf(re(NUM_UNIT).exec(t));
  if (seconds !== null) out.seconds = seconds;
}

function platformExport(t: string, out: ToolSettings): void {
  const platforms: [RegExp, string][] = [
    [/\b(?:tiktok|tik tok)\b/, 'tiktok'],
    [/\b(?:reel|reels)\b/, 'reels'],
    [/\b(?:short|shorts|youtube short|youtube shorts)\b/, 'shorts'],
    [/\b(?:linkedin|linked in)\b/, 'linkedin'],
    [/\b(?:instagram feed|feed post)\b/, 'instagram-feed'],
    [/\byoutube\b/, 'youtube'],
    [/\btwitter\b|(?<![a-z0-9.-])x\.com\b|\bfor x\b/, 'x'],
  ];
  const platform = platforms.find(([pattern]) => pattern.test(t));
  if (platform) out.platform = platform[1];
  if (/\b(?:crop|fill the frame|fill the screen|full screen|fullscreen|cover)\b/.test(t)) out.fit = 'cover';
  if (/\bblack bars\b/.test(t)) out.background = 'black';
}

function conversion(t: string, out: ToolSettings): void {
  const format = namedFormat(t);
  if (format) out.format = format;
  else if (/\b(?:extract|rip|pull|get|save)(?: (?:the|its))? (?:audio|sound|music)\b|\baudio only\b/.test(t)) out.format = 'mp3';
  const width = widthOf(t);
  if (width !== null) out.width = width;
  const fps = /(?<![0-9])(\d{1,2}) ?fps\b/.exec(t) ?? /(?<![0-9])(\d{1,2}) frames (?:per|a) second\b/.exec(t);
  if (fps) out.fps = Number(fps[1]);
}

// ---- The tools ----

type Rule = (t: string, out: ToolSettings, original: string, inputs: readonly StepInput[]) => void;

const TOOL_RULES: Readonly<Record<string, Rule>> = {
  'speed-audio': (t, out) => speed(t, out),
  'speed-video': (t, out) => speed(t, out),
  'trim-video': (t, out) => {
    timeRange(t, out);
    const cut = words(t);
    if (cut) out.words = cut;
    if (/\b(?:exact|exactly|precise|precisely|frame accurate|frame-accurate)\b/.test(t)) out.mode = 'exact';
  },
  'trim-audio': (t, out) => {
    timeRange(t, out);
    const cut = words(t);
    if (cut) out.words = cut;
    fades(t, out, ['fade_in', 'fade_out']);
  },
  'join-videos': (t, out) => {
    if (/\b(?:crop|cover|fill)\b/.test(t)) out.fit = 'cover';
  },
  'join-audio': (t, out) => gap(t, out),
  'add-audio': (t, out, _original, inputs) => addedAudio(t, inputs, out),
  'mix-audio': (t, out, _original, inputs) => mix(t, inputs, out),
  'assemble-film': (t, out) => film(t, out),
  'resize-video': (t, out) => {
    shape(t, out);
    if (out.background === 'transparent') delete out.background;
  },
  'resize-image': (t, out) => {
    shape(t, out);
    const format = namedFormat(t);
    if (format === 'png' || format === 'jpg' || format === 'webp') out.format = format;
  },
  'overlay-image': (t, out) => overlay(t, out),
  'extract-frame': (t, out) => {
    frameTime(t, out);
    const format = namedFormat(t);
    if (format === 'png' || format === 'jpg') out.format = format;
  },
  'add-captions': (t, out, original) => captions(original, t, out),
  'title-card': (t, out, original) => titleCard(original, t, out),
  'export-for': (t, out) => platformExport(t, out),
  convert: (t, out) => conversion(t, out),
};

/** The settings a plain-language request gives an on-device tool; only what some rule found. */
export function parseToolSettings(toolId: string, request: string, inputs: readonly StepInput[] = []): ToolSettings {
  const rule = Object.hasOwn(TOOL_RULES, toolId) ? TOOL_RULES[toolId] : undefined;
  if (!rule) return {};
  const out: ToolSettings = {};
  rule(normalise(request), out, request, inputs);
  for (const [name, value] of Object.entries(out)) {
    if (value === undefined || value === null || (typeof value === 'number' && !Number.isFinite(value))) delete out[name];
  }
  return out;
}
