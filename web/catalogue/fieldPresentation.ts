// How a model's settings read in the step settings panel: plain-language labels, help, the control
// to draw and its choices, from built-in rules for well-known names, then the site's help texts,
// then the schema itself. Every text here is plain text for the panel to insert as text.

import { isRecord, ownMember } from '../core/own';
import type { InputField } from '../core/modelCards';

export type FieldControl = 'chips' | 'select' | 'switch' | 'slider' | 'number' | 'seconds' | 'seed' | 'combo' | 'longtext' | 'json' | 'text';

export type FieldChoice = { value: unknown; label: string };

export type FieldPresentation = {
  label: string;
  help: string;
  control: FieldControl;
  choices: FieldChoice[];
  low: string;
  high: string;
  unit: 's' | 'ms';
  shapes: boolean;
  free: boolean;
  advanced: boolean;
  hidden: boolean;
  known: boolean;
};

/** Help for one field as the site serves it. */
export type FieldHelp = {
  label?: string;
  help?: string;
  low?: string;
  high?: string;
  choices?: Record<string, string>;
};

const SHAPE_NAMES: Readonly<Record<string, string>> = {
  '9:16': 'TikTok, Reels, Shorts',
  '16:9': 'YouTube, widescreen',
  '1:1': 'Square post',
  '4:5': 'Instagram feed',
  '3:4': 'Portrait',
  '4:3': 'Classic TV',
  '2:3': 'Tall photo',
  '3:2': 'Photo',
  '21:9': 'Cinema',
  '9:21': 'Very tall',
  '5:4': 'Almost square',
};

const QUALITY_NAMES: Readonly<Record<string, string>> = {
  '480p': 'Draft',
  '512p': 'Draft',
  '540p': 'Draft',
  '720p': 'HD',
  '768p': 'HD',
  '1080p': 'Full HD',
  '1440p': '2K',
  '2160p': '4K',
  '4k': 'Very sharp',
  '1k': 'Standard',
  '2k': 'Sharp',
};

const IMAGE_FORMAT_LABELS: Readonly<Record<string, string>> = {
  jpeg: 'JPEG · smaller file',
  jpg: 'JPEG · smaller file',
  png: 'PNG · best quality',
  webp: 'WebP · small, for the web',
};

const LANGUAGE_CODES = [
  'en',
  'es',
  'fr',
  'de',
  'it',
  'pt',
  'nl',
  'pl',
  'ru',
  'uk',
  'tr',
  'ar',
  'fa',
  'he',
  'hi',
  'bn',
  'ur',
  'ta',
  'te',
  'ml',
  'mr',
  'gu',
  'kn',
  'pa',
  'id',
  'ms',
  'fil',
  'vi',
  'th',
  'zh',
  'ja',
  'ko',
  'sw',
  'yo',
  'ig',
  'ha',
  'am',
  'zu',
  'af',
  'el',
  'cs',
  'sk',
  'hu',
  'ro',
  'bg',
  'hr',
  'sr',
  'sv',
  'no',
  'da',
  'fi',
] as const;

const VOICE_SUGGESTIONS: readonly [string, string][] = [
  ['Rachel', 'calm, young woman, American'],
  ['Aria', 'expressive woman, American'],
  ['Sarah', 'soft woman, American'],
  ['Laura', 'upbeat woman, American'],
  ['Charlotte', 'warm woman, Swedish accent'],
  ['Alice', 'confident woman, British'],
  ['Matilda', 'friendly woman, American'],
  ['Jessica', 'playful young woman, American'],
  ['Lily', 'warm woman, British'],
  ['River', 'relaxed, neutral, American'],
  ['Roger', 'confident man, American'],
  ['Charlie', 'natural man, Australian'],
  ['George', 'warm storyteller, British man'],
  ['Callum', 'intense man, Transatlantic'],
  ['Liam', 'articulate young man, American'],
  ['Will', 'friendly young man, American'],
  ['Eric', 'smooth man, American'],
  ['Chris', 'casual man, American'],
  ['Brian', 'deep narrator, American man'],
  ['Daniel', 'authoritative newsreader, British man'],
  ['Bill', 'trustworthy older man, American'],
];

type SliderWords = { names: string[] | 'strength'; label: string; low: string; high: string; help: string };

export const SLIDER_WORDS: readonly SliderWords[] = [
  {
    names: ['guidance_scale', 'guidance', 'cfg_scale', 'cfg'],
    label: 'Follow the prompt',
    low: 'Freer',
    high: 'Closer to your words',
    help: 'Higher sticks closer to what you wrote; lower gives the model more freedom.',
  },
  {
    names: 'strength',
    label: 'How much to change',
    low: 'Stay close to the original',
    high: 'Change a lot',
    help: 'How far the result may move away from your file.',
  },
  {
    names: ['num_inference_steps', 'steps', 'inference_steps'],
    label: 'Detail passes',
    low: 'Faster',
    high: 'More detail',
    help: 'More passes can add detail but take longer.',
  },
  {
    names: ['stability'],
    label: 'Steadiness',
    low: 'More expressive',
    high: 'Steadier',
    help: 'Lower sounds more emotional and varied; higher sounds calmer and more even.',
  },
  {
    names: ['similarity_boost'],
    label: 'Voice likeness',
    low: 'Looser',
    high: 'Closer to the voice',
    help: 'How closely the speech keeps to the chosen voice.',
  },
  {
    names: ['style'],
    label: 'Style strength',
    low: 'Plain',
    high: 'Stylised',
    help: "How strongly the voice's character comes through.",
  },
  { names: ['speed'], label: 'Speed', low: 'Slower', high: 'Faster', help: 'How fast it is spoken or played.' },
  {
    names: ['temperature'],
    label: 'Variety',
    low: 'Predictable',
    high: 'Varied',
    help: 'Higher gives more surprising results; lower keeps them consistent.',
  },
  {
    names: ['noise', 'denoise'],
    label: 'Noise clean-up',
    low: 'None',
    high: 'Strong',
    help: 'Removes grain and speckle. Leave empty to let the model decide.',
  },
  {
    names: ['compression'],
    label: 'Fix blocky compression',
    low: 'None',
    high: 'Strong',
    help: 'Smooths the blocks and smears left by heavy compression.',
  },
  {
    names: ['halo'],
    label: 'Halo clean-up',
    low: 'None',
    high: 'Strong',
    help: 'Removes bright outlines around edges from over-sharpening.',
  },
  { names: ['grain'], label: 'Film grain', low: 'None', high: 'Heavy', help: 'Adds a film look. Most videos need none.' },
  {
    names: ['recover_detail'],
    label: 'Keep original detail',
    low: 'Smoother',
    high: 'More detail',
    help: 'Higher keeps more of the original texture.',
  },
  {
    names: ['upscale_factor', 'scale', 'upscale'],
    label: 'Enlarge by',
    low: '1×',
    high: '4×',
    help: '2 doubles the width and height. Bigger takes longer and costs more.',
  },
  { names: ['creativity'], label: 'Creativity', low: 'Faithful', high: 'Creative', help: 'Higher lets the model invent more detail.' },
];

/** How options are compared and looked up: a text as is, anything else its JSON text. */
function optionText(value: unknown): string {
  return typeof value === 'string' ? value : (JSON.stringify(value) ?? String(value));
}

export function optionLabel(value: unknown): string {
  if (typeof value !== 'string') return optionText(value);
  const text = value
    .replace(/(\d+)_(\d+)/g, '$1:$2')
    .replace(/_/g, ' ')
    .trim()
    .replace(/\b(hd|sd|uhd)\b/gi, (word) => word.toUpperCase());
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function shapeLabel(ratio: string): string {
  if (ratio === 'auto') return 'Match the input';
  return Object.hasOwn(SHAPE_NAMES, ratio) ? `${ratio} · ${SHAPE_NAMES[ratio]}` : ratio;
}

export function qualityLabel(text: string): string {
  const key = text.toLowerCase();
  return Object.hasOwn(QUALITY_NAMES, key) ? `${QUALITY_NAMES[key]} (${text})` : text;
}

export function audioFormatLabel(text: string): string {
  const match = /^([a-z0-9]+)_(\d+)(?:_(\d+))?$/i.exec(text);
  if (!match) return optionLabel(text);
  const [, codec, rate, bitrate] = match;
  const parts = [codec!.toUpperCase(), `${Number(rate) / 1000} kHz`];
  if (bitrate) parts.push(`${bitrate} kbps`);
  return parts.join(' · ');
}

export function humaniseLabel(label: string): string {
  const text = label
    .replace(/^num /i, 'Number of ')
    .replace(/^enable /i, '')
    .replace(/\bMs\b/, '(milliseconds)')
    .replace(/\bFps\b/, 'frames per second');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The description's first sentence, at most 160 characters. */
export function helpFromDescription(description: string): string {
  const text = description.replace(/`/g, '').replace(/\s+/g, ' ').trim();
  if (text === '') return '';
  const first = /^.*?[.!?](?=\s|$)/.exec(text)?.[0] ?? text;
  return first.length > 160 ? `${first.slice(0, 157).trimEnd()}…` : first;
}

let languages: FieldChoice[] | null = null;

/** The languages offered for a language field, by English name, in the locale's order. */
export function languageChoices(): FieldChoice[] {
  if (!languages) {
    let names: Intl.DisplayNames | null;
    try {
      names = new Intl.DisplayNames(['en'], { type: 'language' });
    } catch {
      names = null;
    }
    languages = LANGUAGE_CODES.map((code) => {
      let name: string;
      try {
        name = names?.of(code) ?? code;
      } catch {
        name = code;
      }
      return { value: code, label: `${name} (${code})` };
    }).sort((a, b) => a.label.localeCompare(b.label));
  }
  return languages.map((choice) => ({ ...choice }));
}

export function lengthText(seconds: number): string {
  if (seconds >= 60 && seconds % 60 === 0) {
    const minutes = seconds / 60;
    return `${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
  }
  return `${Math.round(seconds * 100) / 100} seconds`;
}

type KnownRule = Partial<FieldPresentation>;

const isNumeric = (field: InputField) => field.kind === 'integer' || field.kind === 'number';
const labelled = (field: InputField, label: (option: unknown) => string): FieldChoice[] => field.enum_values.map((value) => ({ value, label: label(value) }));

const LENGTH_PARTS = ['duration', 'length', 'seconds', 'secs'];
const TIME_POINT_PARTS = ['start', 'end', 'offset', 'from', 'to'];

function lengthRule(field: InputField, name: string): KnownRule | null {
  const parts = name.split('_');
  if (!parts.some((part) => LENGTH_PARTS.includes(part))) return null;
  if (/(^|_)(max|min)_length$/.test(name) || name.includes('tokens')) return null;
  const words = parts.some((part) => TIME_POINT_PARTS.includes(part))
    ? { label: humaniseLabel(field.label), help: helpFromDescription(field.description) || 'A time in seconds.' }
    : { label: 'Length', help: 'How long the result is. Longer costs more.' };
  if (field.kind === 'enum') {
    const choices = labelled(field, (option) => {
      const match = /^(\d+(?:\.\d+)?)s?$/.exec(optionText(option));
      return match ? `${match[1]} s` : optionLabel(option);
    });
    return { ...words, control: 'chips', choices };
  }
  if (isNumeric(field)) {
    const ms = name.endsWith('_ms') || /millisecond/i.test(field.description);
    return { ...words, control: 'seconds', unit: ms ? 'ms' : 's' };
  }
  return null;
}

function sliderRule(field: InputField, name: string): KnownRule | null {
  if (!isNumeric(field)) return null;
  const row = SLIDER_WORDS.find((words) => (words.names === 'strength' ? name.endsWith('strength') : words.names.includes(name)));
  if (!row) return null;
  const bounded = field.minimum !== null && field.maximum !== null;
  return { label: row.label, low: row.low, high: row.high, help: row.help, control: bounded ? 'slider' : 'number' };
}

function languageRule(field: InputField): KnownRule {
  const all = languageChoices();
  if (field.kind === 'enum') {
    const choices = labelled(field, (option) => all.find((choice) => choice.value === optionText(option))?.label ?? optionLabel(option));
    return { label: 'Language', help: 'The language to use.', control: 'select', choices };
  }
  return {
    label: 'Language',
    help: 'Type to search. Leave empty to detect it from the text.',
    control: 'combo',
    choices: all,
    free: true,
  };
}

function formatRule(field: InputField, options: string[]): KnownRule {
  const audio = options.some((text) => /^(mp3|pcm|ulaw|opus|wav|flac)_/i.test(text));
  if (audio) {
    return {
      advanced: true,
      label: 'File format',
      help: "Talvo's default plays everywhere; change it only if another app needs a specific format.",
      choices: labelled(field, (option) => audioFormatLabel(optionText(option))),
    };
  }
  return {
    advanced: true,
    label: 'File format',
    help: 'PNG keeps the most quality; JPEG makes a smaller file.',
    choices: labelled(field, (option) => {
      const key = optionText(option).toLowerCase();
      return Object.hasOwn(IMAGE_FORMAT_LABELS, key) ? IMAGE_FORMAT_LABELS[key]! : optionLabel(option);
    }),
  };
}

/** Rules that give only words, by field name. */
const WORDED: readonly [string[], KnownRule][] = [
  [
    ['expand_prompt', 'enhance_prompt', 'prompt_optimizer', 'prompt_expansion', 'auto_fix', 'enable_prompt_expansion', 'magic_prompt'],
    {
      label: 'Let the model improve my prompt',
      help: 'The model may rewrite your words for a better result. Turn off to keep them exactly.',
    },
  ],
  [
    ['generate_audio', 'with_audio', 'enable_audio'],
    { label: 'Make sound with the video', help: 'Adds sound and speech the model makes. Turn off for a silent clip.' },
  ],
  [['force_instrumental', 'instrumental'], { label: 'Instrumental only', help: 'No singing or lyrics.' }],
  [
    ['h264_output'],
    {
      label: 'Most compatible file (H.264)',
      help: "Plays everywhere. Off makes a smaller file some phones and editors can't open.",
    },
  ],
  [['target_fps', 'fps', 'frames_per_second'], { label: 'Frames per second', help: 'Higher makes motion smoother. Leave empty to keep the original.' }],
  [
    ['enable_web_search'],
    {
      label: 'Look things up on the web',
      help: 'Lets the model check real facts and current events while it works.',
      advanced: true,
    },
  ],
  [['timestamps'], { label: 'Word timings', help: 'Also returns when each word is said. Not needed for most uses.', advanced: true }],
];

const SAFETY_TOLERANCE: KnownRule = {
  label: 'Content filter',
  help: "1 blocks the most. Talvo keeps the model's default.",
  advanced: true,
};

const TEXT_NORMALISATION: Readonly<Record<string, string>> = { auto: 'Automatic', on: 'Always', off: 'Never' };

const LATER_WORDED: readonly [string, KnownRule][] = [
  ['negative_prompt', { label: 'Things to avoid', help: 'What you don\'t want to see, like "blurry, text, extra fingers".' }],
  ['limit_generations', { label: 'One result per try', help: 'Keeps the model to a single result each time.', advanced: true }],
  ['loop', { label: 'Loop seamlessly', help: 'The end flows back into the start.' }],
];

/** The built-in rule for a well-known field, or null. */
export function knownFieldPresentation(field: InputField, modelId: string): KnownRule | null {
  const name = field.name.toLowerCase();
  const options = field.enum_values.map(optionText);
  if (name === 'enable_safety_checker' || name === 'sync_mode') return { hidden: true };
  if (name === 'seed') {
    return {
      control: 'seed',
      label: 'Variation',
      help: 'Random gives a fresh result each time. Reuse a number to repeat a result.',
      advanced: true,
    };
  }
  const aspect = name === 'aspect_ratio';
  if (aspect || (name === 'image_size' && options.some((text) => /\d_\d/.test(text)))) {
    return {
      label: 'Shape',
      help: 'The frame shape: 9:16 for TikTok, Reels and Shorts, 16:9 for YouTube, 1:1 for a square post.',
      ...(field.kind === 'enum' ? { control: 'chips' as const } : {}),
      shapes: aspect,
      choices: labelled(field, aspect ? (option) => shapeLabel(optionText(option)) : optionLabel),
    };
  }
  if (['resolution', 'video_resolution', 'output_resolution'].includes(name)) {
    return {
      label: 'Quality',
      help: 'Sharper looks better and can cost more or take longer.',
      choices: labelled(field, (option) => qualityLabel(optionText(option))),
    };
  }
  const length = lengthRule(field, name);
  if (length) return length;
  if (['num_images', 'num_outputs', 'number_of_images', 'n', 'batch_size'].includes(name)) {
    return { label: 'How many', help: 'Each one is charged, so 2 costs twice as much.' };
  }
  const slider = sliderRule(field, name);
  if (slider) return slider;
  if (['language_code', 'language', 'lang', 'target_language', 'source_language'].includes(name)) return languageRule(field);
  if ((name === 'voice' || name === 'voice_name') && field.kind === 'text' && modelId.toLowerCase().includes('elevenlabs')) {
    return {
      label: 'Voice',
      help: 'Type to search the voices, or paste a voice ID from your ElevenLabs library.',
      control: 'combo',
      free: true,
      choices: VOICE_SUGGESTIONS.map(([voice, description]) => ({ value: voice, label: `${voice} · ${description}` })),
    };
  }
  if (name === 'output_format' || name === 'format') return formatRule(field, options);
  if (name === 'safety_tolerance') {
    const last = options.length - 1;
    const choices = field.enum_values.map((value, i) => ({
      value,
      label: i === 0 ? `${options[i]} · strictest` : i === last ? `${options[i]} · most relaxed` : options[i]!,
    }));
    return { ...SAFETY_TOLERANCE, choices };
  }
  const worded = WORDED.find(([names]) => names.includes(name));
  if (worded) return { ...worded[1] };
  if (name === 'apply_text_normalization') {
    return {
      label: 'Read numbers and dates aloud',
      help: "Spells out numbers, dates and symbols so they're read naturally.",
      choices: labelled(field, (option) => {
        const text = optionText(option);
        return Object.hasOwn(TEXT_NORMALISATION, text) ? TEXT_NORMALISATION[text]! : optionLabel(option);
      }),
    };
  }
  const later = LATER_WORDED.find(([known]) => known === name);
  if (later) return { ...later[1] };
  if (field.kind === 'json') return { help: "Talvo fills this in when it's needed. Leave it empty.", advanced: true };
  return null;
}

export function controlFor(field: InputField, choices: readonly FieldChoice[]): FieldControl {
  switch (field.kind) {
    case 'enum':
      return choices.length <= 6 && choices.every((choice) => choice.label.length <= 14) ? 'chips' : 'select';
    case 'boolean':
      return 'switch';
    case 'integer':
    case 'number': {
      const { minimum: low, maximum: high } = field;
      return low !== null && high !== null && high > low && high - low <= 100 ? 'slider' : 'number';
    }
    case 'longtext':
      return 'longtext';
    case 'json':
      return 'json';
    default:
      return 'text';
  }
}

const nonEmpty = (text: string | undefined) => (text ? text : undefined);

/** Everything the panel needs to draw one field. */
export function fieldPresentation(field: InputField, modelId: string, help?: FieldHelp | null): FieldPresentation {
  const rule = knownFieldPresentation(field, modelId);
  let choices = rule?.choices ?? labelled(field, optionLabel);
  const helpChoices = help?.choices;
  if (!rule && helpChoices) {
    choices = choices.map((choice) => {
      const label = ownMember(helpChoices, optionText(choice.value));
      return typeof label === 'string' && label !== '' ? { ...choice, label } : choice;
    });
  }
  return {
    label: rule?.label ?? nonEmpty(help?.label) ?? humaniseLabel(field.label),
    help: rule?.help ?? nonEmpty(help?.help) ?? helpFromDescription(field.description),
    control: rule?.control ?? controlFor(field, choices),
    choices,
    low: rule?.low ?? nonEmpty(help?.low) ?? (field.minimum !== null ? String(field.minimum) : 'Less'),
    high: rule?.high ?? nonEmpty(help?.high) ?? (field.maximum !== null ? String(field.maximum) : 'More'),
    unit: rule?.unit ?? 's',
    shapes: rule?.shapes ?? false,
    free: rule?.free ?? false,
    advanced: rule?.advanced ?? field.advanced,
    hidden: rule?.hidden ?? false,
    known: rule !== null,
  };
}

function numberOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value.trim());
  return NaN;
}

/** A message for a value the user typed, or null when it is fine. */
export function validateField(field: InputField, presentation: FieldPresentation, value: unknown): string | null {
  if (value === null || value === undefined || value === '') return null;
  if (isNumeric(field)) {
    const number = numberOf(value);
    if (!Number.isFinite(number)) return 'Enter a number.';
    if (field.kind === 'integer' && !Number.isInteger(number)) return 'Enter a whole number.';
    const { minimum: low, maximum: high } = field;
    const outside = (low !== null && number < low) || (high !== null && number > high);
    if (outside) {
      const seconds = presentation.control === 'seconds';
      const factor = seconds && presentation.unit === 'ms' ? 1000 : 1;
      const show = (bound: number) => (seconds ? lengthText(bound / factor) : String(bound));
      if (low !== null && high !== null) {
        return seconds ? `Pick a length between ${show(low)} and ${show(high)}.` : `Pick between ${show(low)} and ${show(high)}.`;
      }
      return high !== null ? `At most ${show(high)}.` : `At least ${show(low!)}.`;
    }
  }
  if (field.kind === 'enum') {
    const text = optionText(value);
    if (!field.enum_values.some((option) => optionText(option) === text)) return 'Pick one of the options.';
  }
  return null;
}

/** One help entry as plain texts; anything else the site sent is left out. */
export function readFieldHelp(value: unknown): FieldHelp | null {
  if (!isRecord(value)) return null;
  const entry: FieldHelp = {};
  for (const name of ['label', 'help', 'low', 'high'] as const) {
    const text = ownMember(value, name);
    if (typeof text === 'string') entry[name] = text;
  }
  const choices = ownMember(value, 'choices');
  if (isRecord(choices)) {
    const labels: Record<string, string> = Object.create(null) as Record<string, string>;
    for (const [option, label] of Object.entries(choices)) if (typeof label === 'string') labels[option] = label;
    entry.choices = labels;
  }
  return entry;
}
